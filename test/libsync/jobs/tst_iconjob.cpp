// Icon downloads against two server emulators over loopback: the account's
// own server and another host (same address, another port).

#include "jobs/iconjob.h"

#include "account/account.h"

#include "accountfixture.h"
#include "peakmemory.h"
#include "scriptedhttpserver.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

// Collects what one job reported. Data and errors are lists, so that a second report, or data as
// well as an error, shows up as a wrong size instead of overwriting the first.
struct IconOutcome
{
    // Whether the job was gone before the wait gave up. It stays apart from the lists because a
    // job can report and still not go away.
    bool ended = false;
    QList<QByteArray> data;
    QList<QNetworkReply::NetworkError> errors;
};

// Runs one job to its end and returns its reports. Nothing here starts the job explicitly:
// creating it and waiting is enough. Both signals are connected before the wait, so no report made
// during it is missed.
IconOutcome runIconJob(const AccountPtr &account, const QUrl &url)
{
    IconOutcome outcome;
    auto *job = new IconJob(account, url);
    // The job is also the context object, so the connection goes away with it. The lambda refers
    // to the local outcome and must not run after this function has returned.
    QObject::connect(job, &IconJob::jobFinished, job, [&outcome](const QByteArray &data) { outcome.data.append(data); });
    QObject::connect(job, &IconJob::error, job, [&outcome](QNetworkReply::NetworkError error) { outcome.errors.append(error); });
    outcome.ended = JobFixture::waitUntilGone(job);
    return outcome;
}

// The paths a server was asked for. The network layer may send a request a
// second time when a kept-alive connection closes under it, so the count of
// requests says nothing about the job.
QSet<QString> requestedPaths(ServerEmulator &server)
{
    // A set folds a repeated request for the same path into one entry, while an unexpected path
    // still makes the comparison fail.
    QSet<QString> paths;
    for (const auto &request : server.state().requests()) {
        paths.insert(request.url.path());
    }
    return paths;
}

// Takes the base by value, so the shared URLs of the test stay unchanged. Scheme, host and port
// are kept and only the path is replaced.
QUrl at(QUrl base, const QString &path)
{
    base.setPath(path);
    return base;
}

} // namespace

// Tests which requests carry the account's credentials, which redirects are followed and what the
// job reports on failure. The two emulators live for the whole run and init() resets them, while
// each test builds its own account through account() and usually runs the job through
// runIconJob().
class TestIconJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    ServerEmulator *_otherServer = nullptr;
    QUrl _url;
    QUrl _otherUrl;
    // The second server's plain HTTP address, which serves as the target of a redirect that leaves
    // https. Its requests land in the same log as those to _otherUrl.
    QUrl _otherHttpUrl;

    AccountPtr account()
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // With both certificates trusted, a request to the second host can fail or succeed only
        // for the reason under test, not for its certificate.
        trustBoth(acc, *_server, *_otherServer);
        return acc;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);

        _otherServer = otherHostServer(this);
        _otherUrl = _otherServer->listen();
        // A server can listen more than once, and each call returns the URL of a new listener.
        // iconsOfAnotherOriginOfTheHostGoWithoutCredentials() uses the same to get a second port
        // on the account's server.
        _otherHttpUrl = _otherServer->listen(Emulator::LoopbackServer::Scheme::Http);
        QVERIFY(_otherUrl.isValid());
        QVERIFY(_otherHttpUrl.isValid());
    }

    void init()
    {
        // Runs before each data row as well. Faults for the same path, such as moved.svg, come
        // back with other targets, so an old one must not remain.
        for (auto *server : {_server, _otherServer}) {
            server->state().clearRequests();
            server->state().faults().clear();
        }
    }

    void iconFromTheAccountsServerCarriesTheCredentials()
    {
        const auto outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/actions/profile.svg")));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.data.size(), 1);
        QVERIFY(outcome.data.first().startsWith("<svg"));

        const auto sent = _server->state().requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        // This is the positive half of the credential tests: it shows that the account does send a
        // Basic header, so its absence elsewhere means something.
        QVERIFY(sent.first().header("Authorization").startsWith("Basic "));
    }

    void iconFromAnotherHostGoesWithoutCredentials()
    {
        const auto outcome = runIconJob(account(), at(_otherUrl, QStringLiteral("/core/img/actions/mail.svg")));
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.data.size(), 1);
        QVERIFY(outcome.data.first().startsWith("<svg"));

        const auto sent = _otherServer->state().requests();
        QCOMPARE(sent.size(), 1);
        // The icon itself arrives, so the job neither refuses foreign hosts nor hands them the
        // password.
        QVERIFY(sent.first().header("Authorization").isEmpty());
    }

    // The account's credentials go to its own origin only: another port of
    // its host, or the same port over another scheme, is another party.
    void iconsOfAnotherOriginOfTheHostGoWithoutCredentials_data()
    {
        QTest::addColumn<bool>("otherPort");
        QTest::newRow("an icon on another port of the account's host") << true;
        QTest::newRow("an icon over plain http on the account's port") << false;
    }

    void iconsOfAnotherOriginOfTheHostGoWithoutCredentials()
    {
        QFETCH(bool, otherPort);

        // A plain HTTP server that answers every path with the same small icon. Only the row with
        // the other scheme sends anything to it.
        Fixtures::ScriptedHttpServer plain([](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{200, "Content-Type: image/svg+xml\r\n",
                Fixtures::ScriptedHttpServer::repeated("<svg/>", {}, 0, {})};
        });
        QVERIFY(plain.url().isValid());
        AccountPtr acc = account();
        QUrl icon;
        if (otherPort) {
            // The new listener has the same host and scheme as the account's URL but another port,
            // so a comparison of host names alone would wrongly send the credentials.
            icon = at(_server->listen(), QStringLiteral("/core/img/actions/mail.svg"));
        } else {
            // An https account on the port where a plain server listens.
            QUrl accountUrl = plain.url();
            // Only the scheme is changed, so the account and the icon share host and port. Nothing
            // speaks TLS on that port, which does no harm because the job fetches only the icon.
            accountUrl.setScheme(QStringLiteral("https"));
            acc->setUrl(accountUrl);
            icon = at(plain.url(), QStringLiteral("/core/img/actions/mail.svg"));
        }
        const auto outcome = runIconJob(acc, icon);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.data.size(), 1);

        if (otherPort) {
            const auto sent = requestsTo(*_server, QStringLiteral("/mail.svg"));
            QCOMPARE(sent.size(), 1);
            // Both listeners write to one log; the port shows that the request came in through the
            // new one and not through the account's own address.
            QCOMPARE(sent.first().url.port(), icon.port());
            QVERIFY(sent.first().header("Authorization").isEmpty());
        } else {
            QCOMPARE(plain.requests().size(), 1);
            // Header names are case-insensitive, so the block is lowercased before the search. On
            // failure the headers that were sent are printed.
            QVERIFY2(!plain.requests().first().headers.toLower().contains("authorization:"), plain.requests().first().headers.constData());
        }
    }

    void redirectBetweenHttpsUrlsIsFollowed()
    {
        // The redirect target is a bare path, so the job has to resolve it against the URL it
        // asked for, and the request stays on the second host.
        _otherServer->addFault(Fault::on("GET", QStringLiteral("/core/img/old.svg")).redirected(QStringLiteral("/core/img/new.svg"), 301));
        const auto outcome = runIconJob(account(), at(_otherUrl, QStringLiteral("/core/img/old.svg")));
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.data.size(), 1);
        QVERIFY(outcome.data.first().startsWith("<svg"));
        QCOMPARE(requestedPaths(*_otherServer), QSet<QString>({QStringLiteral("/core/img/old.svg"), QStringLiteral("/core/img/new.svg")}));
        // The set of paths has no order. The last request shows that the redirect led from the old
        // path to the new one.
        QCOMPARE(_otherServer->state().requests().last().url.path(), QStringLiteral("/core/img/new.svg"));
    }

    void redirectWithinTheAccountsServerIsFollowed()
    {
        // The same redirect as in the test before, but on the account's own server, where the
        // request carries credentials. Staying on that server, it may be followed.
        _server->addFault(Fault::on("GET", QStringLiteral("/core/img/old.svg")).redirected(QStringLiteral("/core/img/new.svg"), 302));
        const auto outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/old.svg")));
        QCOMPARE(outcome.errors.size(), 0);
        QCOMPARE(outcome.data.size(), 1);
        QCOMPARE(requestedPaths(*_server), QSet<QString>({QStringLiteral("/core/img/old.svg"), QStringLiteral("/core/img/new.svg")}));
        QCOMPARE(_server->state().requests().last().url.path(), QStringLiteral("/core/img/new.svg"));
    }

    void credentialedRequestDoesNotFollowToAnotherHost()
    {
        const QUrl target = at(_otherUrl, QStringLiteral("/core/img/elsewhere.svg"));
        _server->addFault(Fault::on("GET", QStringLiteral("/core/img/moved.svg")).redirected(target.toString(), 302));
        const auto outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/moved.svg")));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.data.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
        // The redirect is refused before anything is sent: the second host sees no request at all,
        // not merely one without a password. The job reports one error and no data.
        QVERIFY(_otherServer->state().requests().isEmpty());
    }

    void redirectFromHttpsToHttpIsRefused()
    {
        const QUrl target = at(_otherHttpUrl, QStringLiteral("/core/img/plain.svg"));
        _otherServer->addFault(Fault::on("GET", QStringLiteral("/core/img/secure.svg")).redirected(target.toString(), 302));
        const auto outcome = runIconJob(account(), at(_otherUrl, QStringLiteral("/core/img/secure.svg")));
        QCOMPARE(outcome.data.size(), 0);
        // The exact code matters here: it shows that the step down from https stopped the
        // download, and not a missing icon or a failed connection.
        QCOMPARE(outcome.errors, QList<QNetworkReply::NetworkError>{QNetworkReply::InsecureRedirectError});
        // The https and the http listener share this log, so a single entry, the first request,
        // proves that the plain address was never asked.
        QCOMPARE(_otherServer->state().requests().size(), 1);
    }

    // Redirects the network layer follows by itself (the policy of these
    // requests) lead to web addresses only: never to a local file or inline
    // data, which it would read.
    void redirectToSomethingOtherThanAWebAddressIsRefused_data()
    {
        QTest::addColumn<bool>("accountsServer");
        // Holds only the kind of target, because the path of the local file is not known until the
        // test has made its temporary directory.
        QTest::addColumn<QString>("target");

        QTest::newRow("from the account's server to a local file") << true << "file";
        QTest::newRow("from the account's server to inline data") << true << "data";
        QTest::newRow("from another host to a local file") << false << "file";
        QTest::newRow("from another host to inline data") << false << "data";
    }

    void redirectToSomethingOtherThanAWebAddressIsRefused()
    {
        QFETCH(bool, accountsServer);
        QFETCH(QString, target);

        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        // It looks like a valid icon on purpose: if the redirect were followed, the content would
        // turn up in outcome.data and the check for no data would fail.
        const QByteArray secret = "<svg>a private file</svg>";
        const QString path = outside.filePath(QStringLiteral("private.svg"));
        {
            // The inner block closes the file, and so writes out its content, before the job could
            // read it. The directory lasts until the test function returns.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(secret);
        }
        const QUrl targetUrl = target == QLatin1String("file") ? QUrl::fromLocalFile(path)
                                                               : QUrl(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(secret.toBase64()));
        // Requests to the account's server carry credentials and those to the other host do not;
        // each kind has to refuse such targets, so both are tested.
        ServerEmulator *server = accountsServer ? _server : _otherServer;
        server->addFault(Fault::on("GET", QStringLiteral("/core/img/moved.svg")).redirected(targetUrl.toString(), 302));
        const auto outcome = runIconJob(account(), at(accountsServer ? _url : _otherUrl, QStringLiteral("/core/img/moved.svg")));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.data.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
    }

    void failuresReportTheNetworkError()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("/core/img/gone.svg")).withStatus(404));
        auto outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/gone.svg")));
        QCOMPARE(outcome.data.size(), 0);
        QCOMPARE(outcome.errors, QList<QNetworkReply::NetworkError>{QNetworkReply::ContentNotFoundError});

        // The first fault is still installed, as init() does not run between the two halves. The
        // different paths keep them apart.
        _server->addFault(Fault::on("GET", QStringLiteral("/core/img/cut.svg")).dropped());
        outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/cut.svg")));
        QCOMPARE(outcome.data.size(), 0);
        // Only the number of errors is checked, because the code for a dropped connection is not
        // fixed here, unlike the 404 above.
        QCOMPARE(outcome.errors.size(), 1);
    }

    // However long the server makes the icon, no more than the bound waits
    // in memory: the download ends with an error.
    void anIconThatNeverEndsIsRefused()
    {
        // Sends blanks in pieces of 64 KiB, with the largest possible count, so the body never
        // ends by itself and only the job can stop the download.
        Fixtures::ScriptedHttpServer server([](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{200, "Content-Type: image/svg+xml\r\n",
                Fixtures::ScriptedHttpServer::repeated("<svg>", QByteArray(64 * 1024, ' '), std::numeric_limits<qint64>::max(), {})};
        });
        QVERIFY(server.url().isValid());
        auto acc = makeAccount(*_server, server.url(), QStringLiteral("alice"), QStringLiteral("secret"));
        // 128 MiB, or 134217728 bytes, which is 2048 of the server's pieces. It is an upper limit
        // for the growth of memory, not the exact size at which the job has to give up.
        constexpr qint64 bound = 128 * 1024 * 1024;
        Fixtures::PeakMemory memory(bound);
        IconOutcome outcome;
        auto *job = new IconJob(acc, at(server.url(), QStringLiteral("/core/img/endless.svg")));
        // Becomes null when the job is destroyed, which is how the wait below notices the end
        // without touching a deleted object.
        QPointer<IconJob> alive(job);
        connect(job, &IconJob::jobFinished, this, [&outcome](const QByteArray &data) { outcome.data.append(data); });
        connect(job, &IconJob::error, this, [&outcome](QNetworkReply::NetworkError error) { outcome.errors.append(error); });
        const bool ended = memory.waitFor([&] { return !alive; }, 60000);
        const qint64 growth = memory.growth();
        // If the wait ran out, the job still exists and its lambdas refer to the local outcome,
        // with the test object as context. It has to go before the checks below, since a failing
        // check returns at once. After a normal end the pointer is null and nothing happens.
        delete alive.data();
        // Memory is checked before the end of the job, so that a job that kept on storing data
        // fails with the amount it took.
        QVERIFY2(growth < bound, qPrintable(QStringLiteral("the icon took %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QVERIFY(ended);
        QCOMPARE(outcome.data.size(), 0);
        QCOMPARE(outcome.errors.size(), 1);
    }

    void bytesArePassedUndecoded()
    {
        // The length is given because the first byte is zero and would otherwise end the string at
        // once: 2 bytes, 13 characters of text and the final 0xff make 16.
        const QByteArray notAnImage("\x00\x01 not an icon \xff", 16);
        _server->addFault(Fault::on("GET", QStringLiteral("/core/img/raw.svg")).withStatus(200, notAnImage, "image/svg+xml"));
        const auto outcome = runIconJob(account(), at(_url, QStringLiteral("/core/img/raw.svg")));
        // Comparing the whole list also checks that the data came exactly once. The declared image
        // type must not make the job reject or change the bytes.
        QCOMPARE(outcome.data, QList<QByteArray>{notAnImage});
    }
};

// The tests compare raw bytes and never draw an icon, so an application without a GUI will do.
QTEST_GUILESS_MAIN(TestIconJob)
#include "tst_iconjob.moc"
