/*
 * Runs MoveJob against an emulated server and checks both what went over the wire and what became
 * of the files. One server and account serve every test; init puts Docs/a.txt back and clears the
 * request log before each row, and cleanup removes the folders afterwards. A test starts a job
 * through run, which returns its result as plain values, then looks up the request by the source's
 * path or reads the server's tree directly.
 */
#include "jobs/movejob.h"

#include "accountfixture.h"
#include "jobfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::ServerEmulator;

class TestMoveJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }
    // Decoded on purpose: the job encodes the destination itself, so a path that was already
    // encoded would have its percent signs encoded again. It ends in a slash, which lets the tests
    // append names directly.
    QString davPath() const { return ServerEmulator::davUrl(_url, QStringLiteral("alice")).path(QUrl::FullyDecoded); }

    struct Outcome
    {
        // Number of finished signals, or -1 if runUntilGone reported failure.
        int signals = 0;
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
    };

    // The job is gone once it has run its course, so the slot copies status, error and text while
    // the reply can still be read. Counting the signals lets a test require exactly one.
    Outcome run(MoveJob *job)
    {
        Outcome outcome;
        connect(job, &MoveJob::finishedSignal, job, [job, &outcome] {
            ++outcome.signals;
            outcome.status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            outcome.error = job->reply()->error();
            outcome.errorText = job->errorString();
        });
        if (!JobFixture::runUntilGone(job)) {
            outcome.signals = -1;
        }
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        files().writeFile(QStringLiteral("Docs/a.txt"), "hello");
        // With the log cleared here, a check that one request was sent counts this row's requests
        // alone.
        _server->state().clearRequests();
    }

    void cleanup()
    {
        for (const QString &path : {QStringLiteral("Docs"), QStringLiteral("Moved")}) {
            if (auto *node = files().find(path)) {
                files().remove(node, true);
            }
        }
    }

    void destinationIsPercentEncodedKeepingSlashes_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("encodedEnd");

        QTest::newRow("a plain name stays as it is") << QStringLiteral("Docs/b.txt") << QByteArray("/Docs/b.txt");
        // Left bare, a number sign would start a fragment in a URI and end the path after "my file
        // ".
        QTest::newRow("blanks and a number sign are encoded")
            << QStringLiteral("Docs/my file #2.txt") << QByteArray("/Docs/my%20file%20%232.txt");
        // The sign becomes %25 and the blank %20, so "100% sure" turns into 100%25%20sure.
        QTest::newRow("a percent sign is encoded, not read as an escape")
            << QStringLiteral("Docs/100% sure.txt") << QByteArray("/Docs/100%25%20sure.txt");
        QTest::newRow("letters beyond ASCII are encoded as UTF-8")
            << QStringLiteral("Docs/äöü.txt") << QByteArray("/Docs/%C3%A4%C3%B6%C3%BC.txt");
        QTest::newRow("unreserved marks stay") << QStringLiteral("Docs/a-b_c.d~e.txt") << QByteArray("/Docs/a-b_c.d~e.txt");
    }

    void destinationIsPercentEncodedKeepingSlashes()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, encodedEnd);

        const Outcome outcome = run(new MoveJob(_account, QStringLiteral("Docs/a.txt"), davPath() + target));
        QCOMPARE(outcome.signals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.status, 201);
        QVERIFY(!files().find(QStringLiteral("Docs/a.txt")));
        QCOMPARE(files().find(target)->content, QByteArray("hello"));

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("MOVE"));
        const QByteArray destination = sent.first().header("Destination");
        // The value is an absolute path, not a full URL, and its slashes stay separators; as %2F
        // they would be part of a name.
        QVERIFY2(destination.startsWith('/') && destination.endsWith(encodedEnd), destination.constData());
        QVERIFY(!destination.contains("%2F"));
    }

    void aLineBreakInTheDestinationCannotSplitTheHeader()
    {
        // CR, LF, colon and blank become %0D, %0A, %3A and %20, so the whole text stays within one
        // header value and no second header can begin.
        const Outcome outcome = run(new MoveJob(_account, QStringLiteral("Docs/a.txt"),
            davPath() + QStringLiteral("Docs/b.txt\r\nX-Injected: 1")));
        QCOMPARE(outcome.signals, 1);
        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().header("X-Injected").isEmpty());
        QVERIFY(sent.first().header("Destination").endsWith("/Docs/b.txt%0D%0AX-Injected%3A%201"));
        // The server refuses a name with control characters.
        QCOMPARE(outcome.status, 400);
        QCOMPARE(files().find(QStringLiteral("Docs/a.txt"))->content, QByteArray("hello"));
    }

    void extraHeadersComeAfterTheDestination()
    {
        QUrl url = ServerEmulator::davUrl(_url, QStringLiteral("alice"));
        url.setPath(url.path() + QStringLiteral("Docs/a.txt"));
        // Encoded here because it is passed as a finished header value; the slash is exempted so
        // that it stays a separator.
        const QByteArray override = QUrl::toPercentEncoding(davPath() + QStringLiteral("Docs/chosen.txt"), "/");
        const Outcome outcome = run(new MoveJob(_account, url, davPath() + QStringLiteral("Docs/computed.txt"),
            {{"Destination", override}, {"X-Extra", "yes"}}));
        QCOMPARE(outcome.signals, 1);
        QCOMPARE(outcome.status, 201);
        // The file lands under the name from the extra header, which shows that it replaced the
        // computed Destination.
        QVERIFY(files().find(QStringLiteral("Docs/chosen.txt")));
        QVERIFY(!files().find(QStringLiteral("Docs/computed.txt")));
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs/a.txt")).first().header("X-Extra"), QByteArray("yes"));
    }

    // With the source's ETag, the move goes only while the source still has
    // it: a source replaced or changed since is left where it is.
    void aMoveWithTheSourcesEtagGoesOnlyWhileItHolds_data()
    {
        QTest::addColumn<bool>("changedBefore");
        QTest::addColumn<int>("status");

        QTest::newRow("the source as it was: moved") << false << 201;
        QTest::newRow("the source changed since: refused, left in place") << true << 412;
    }

    void aMoveWithTheSourcesEtagGoesOnlyWhileItHolds()
    {
        QFETCH(bool, changedBefore);
        QFETCH(int, status);

        // Read before the change, since rewriting the file gives it another ETag.
        const QByteArray etag = files().find(QStringLiteral("Docs/a.txt"))->etag;
        if (changedBefore) {
            files().writeFile(QStringLiteral("Docs/a.txt"), "changed");
        }
        auto *job = new MoveJob(_account, QStringLiteral("Docs/a.txt"), davPath() + QStringLiteral("Docs/b.txt"));
        job->setSourceEtag(etag);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.signals, 1);
        QCOMPARE(outcome.status, status);
        // The tree keeps the ETag bare; the header carries it in double quotes.
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs/a.txt")).first().header("If-Match"), '"' + etag + '"');
        // The source is still there exactly when the move was refused.
        QCOMPARE(files().find(QStringLiteral("Docs/a.txt")) != nullptr, changedBefore);
        QCOMPARE(files().find(QStringLiteral("Docs/b.txt")) != nullptr, !changedBefore);
    }

    void aFailedMoveReportsOnceWithItsError()
    {
        // Qt maps a 404 to ContentNotFoundError; the job must still finish through its one signal
        // and offer an error text.
        const Outcome outcome = run(new MoveJob(_account, QStringLiteral("Docs/missing.txt"), davPath() + QStringLiteral("Docs/b.txt")));
        QCOMPARE(outcome.signals, 1);
        QCOMPARE(outcome.status, 404);
        QCOMPARE(outcome.error, QNetworkReply::ContentNotFoundError);
        QVERIFY(!outcome.errorText.isEmpty());
        QVERIFY(!files().find(QStringLiteral("Docs/b.txt")));
    }
};

QTEST_GUILESS_MAIN(TestMoveJob)
#include "tst_movejob.moc"
