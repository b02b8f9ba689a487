// Avatar downloads against the server emulator over loopback HTTPS, and the
// circular crop.

#include "jobs/avatarjob.h"

#include "accountfixture.h"
#include "jobfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Lets a Fault travel inside a QVariant, which the Fault column of noAvatar_data() and the QFETCH
// in noAvatar() rely on. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

class TestAvatarJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    ServerEmulator *_otherServer = nullptr;
    QUrl _url;
    QUrl _otherUrl;

    // Builds a new account for each call, so no test inherits another's settings. The default
    // version selects the WebDAV avatar path; requestAndImage() passes older or empty versions to
    // get the other one.
    AccountPtr account(const QString &serverVersion = QStringLiteral("30.0.5"))
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        QSslConfiguration configuration = trusting(_server->certificate());
        // The second host is trusted too, so that a redirect to it is judged by how credentials
        // are handled and does not end early in a certificate error.
        configuration.addCaCertificate(_otherServer->certificate());
        setUpAccount(acc, {.sslConfiguration = configuration, .serverVersion = serverVersion});
        return acc;
    }

    // Runs the job; the image it reported, and whether it reported once.
    static QImage runAvatarJob(AvatarJob *job, bool *reportedOnce)
    {
        // The spy has to exist before the job runs. It keeps copies of the signal's arguments, so
        // the image can still be read once the job is gone.
        QSignalSpy pixmap(job, &AvatarJob::avatarPixmap);
        const bool ended = JobFixture::runUntilGone(job);
        *reportedOnce = ended && pixmap.size() == 1;
        // A job that never reported and one that reported a null image both give a null image
        // here; only reportedOnce tells them apart, so callers check it first.
        return pixmap.isEmpty() ? QImage() : pixmap.first().first().value<QImage>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When a check in initTestCase() fails, Qt Test runs none of the test functions, so the
        // others use both servers without testing for null.
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        // The last row of requestAndImage_data() needs this user to exist: it expects a real 32 by
        // 32 picture, not just a well-formed request.
        QVERIFY(_server->addUser(QStringLiteral("bob smith@example.org"), "secret"));

        _otherServer = otherHostServer(this);
        QVERIFY(_otherServer->addUser(QStringLiteral("alice"), "other"));
        _otherUrl = _otherServer->listen();
        QVERIFY(_otherUrl.isValid());
    }

    // Runs before each test function and each data row. Without it, the checks for exactly one
    // request would count earlier traffic, and a fault on the avatar path would spoil the rows
    // after it.
    void init()
    {
        for (auto *server : {_server, _otherServer}) {
            server->state().clearRequests();
            server->state().faults().clear();
        }
    }

    void requestAndImage_data()
    {
        // The rows pin the version boundary from both sides: 9.1.0 still uses the old path, 10.0.0
        // the WebDAV one, and an empty version counts as old.
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("path");

        QTest::newRow("a 9.1.0 server has the old path") << QStringLiteral("9.1.0") << QStringLiteral("alice") << 128
                                                          << QStringLiteral("/index.php/avatar/alice/128");
        QTest::newRow("an unknown version has the old path") << QString() << QStringLiteral("alice") << 64
                                                              << QStringLiteral("/index.php/avatar/alice/64");
        QTest::newRow("a 10.0.0 server has the WebDAV path") << QStringLiteral("10.0.0") << QStringLiteral("alice") << 128
                                                              << QStringLiteral("/remote.php/dav/avatars/alice/128.png");
        QTest::newRow("a user id with a blank and an at sign is one segment")
            << QStringLiteral("30.0.5") << QStringLiteral("bob smith@example.org") << 32 << QStringLiteral("/remote.php/dav/avatars/bob%20smith%40example.org/32.png");
    }

    void requestAndImage()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, userId);
        QFETCH(int, size);
        QFETCH(QString, path);

        bool once = false;
        const QImage image = runAvatarJob(new AvatarJob(account(serverVersion), userId, size), &once);
        QVERIFY(once);
        // The size is tested twice, in the path and in the picture: 128 must end the path as 128
        // or 128.png and come back as 128 by 128 pixels.
        QCOMPARE(image.size(), QSize(size, size));

        const auto sent = _server->state().requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        // The encoded form is compared because the decoded one would turn %2F back into a slash
        // and hide a user id that had split into several segments.
        QCOMPARE(sent.first().url.path(QUrl::FullyEncoded), path);
        QVERIFY(!sent.first().url.hasQuery());
    }

    void userIdCannotLeaveItsSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("path");

        // The dots may stay as they are: with its slashes encoded, the whole id is one segment
        // that is longer than "..", so nothing resolves it upwards.
        QTest::newRow("a slash is encoded") << QStringLiteral("../../remote.php/dav/files/alice/secret.txt")
                                            << QStringLiteral("/remote.php/dav/avatars/..%2F..%2Fremote.php%2Fdav%2Ffiles%2Falice%2Fsecret.txt/64.png");
        // Left bare, the question mark would end the path after "eve" and start a query, and the
        // hash would start a fragment.
        QTest::newRow("a question mark and a hash are encoded") << QStringLiteral("eve?x=1#y")
                                                                << QStringLiteral("/remote.php/dav/avatars/eve%3Fx%3D1%23y/64.png");
    }

    void userIdCannotLeaveItsSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QString, path);

        bool once = false;
        const QImage image = runAvatarJob(new AvatarJob(account(), userId, 64), &once);
        QVERIFY(once);
        // The server has no user of this name, so there is no image, but the request is still
        // sent. That differs from dotSegmentsAreNoUserIds(), where nothing may go out.
        QVERIFY(image.isNull());
        const auto sent = _server->state().requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().url.path(QUrl::FullyEncoded), path);
        QVERIFY(!sent.first().url.hasQuery());
        QVERIFY(!sent.first().url.hasFragment());
    }

    // Percent-encoding cannot help with these ids, since a dot is an unreserved character. With
    // "..", /remote.php/dav/avatars/../64.png would resolve to /remote.php/dav/64.png, and an
    // empty id would leave an empty segment.
    void dotSegmentsAreNoUserIds_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("empty") << QString();
    }

    void dotSegmentsAreNoUserIds()
    {
        QFETCH(QString, userId);
        bool once = false;
        const QImage image = runAvatarJob(new AvatarJob(account(), userId, 64), &once);
        QVERIFY(once);
        QVERIFY(image.isNull());
        // The job still reports once, with a null image, but it must do so without asking the
        // server.
        QVERIFY(_server->state().requests().isEmpty());
    }

    void noAvatar_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<Fault>("fault");

        const QString path = QStringLiteral("/remote.php/dav/avatars/*");
        QTest::newRow("an unknown user") << QStringLiteral("nobody") << Fault();
        // Status 200 and an image type are not enough: an empty body must also count as no avatar.
        QTest::newRow("an empty 200") << QStringLiteral("alice") << Fault::on("GET", path).withStatus(200, QByteArray(), "image/png");
        QTest::newRow("text instead of an image") << QStringLiteral("alice") << Fault::on("GET", path).withStatus(200, "no avatar here", "text/plain");
        QTest::newRow("a forbidden avatar") << QStringLiteral("alice") << Fault::on("GET", path).withStatus(403);
        QTest::newRow("a dropped connection") << QStringLiteral("alice") << Fault::on("GET", path).dropped();
    }

    void noAvatar()
    {
        QFETCH(QString, userId);
        QFETCH(Fault, fault);

        // The row for the unknown user needs no fault, as the server's own answer is what it
        // tests. A fault without a path marks that case and is not installed.
        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }
        bool once = false;
        const QImage image = runAvatarJob(new AvatarJob(account(), userId, 64), &once);
        QVERIFY(once);
        QVERIFY(image.isNull());
    }

    void timeOutGivesNoAvatar()
    {
        // The delay is far longer than the job's timeout of 300, so the answer cannot arrive first
        // and the null image must come from the timeout.
        _server->addFault(Fault::on("GET", QStringLiteral("/remote.php/dav/avatars/*")).withDelay(5000));
        auto *job = new AvatarJob(account(), QStringLiteral("alice"), 64);
        job->setTimeout(300);
        bool once = false;
        QVERIFY(runAvatarJob(job, &once).isNull());
        QVERIFY(once);
    }

    void credentialsStayWithTheAccountsHost()
    {
        // The avatar moved to another host: the image comes from there, the
        // password does not go there.
        QUrl target = _otherUrl;
        target.setPath(QStringLiteral("/index.php/avatar/alice/64"));
        _server->addFault(Fault::on("GET", QStringLiteral("/remote.php/dav/avatars/*")).redirected(target.toString(), 302));
        // The lambda is called on the spot and returns a 64 by 64 PNG built in memory. The size
        // check below thus passes only if the picture from the second host was decoded.
        _otherServer->addFault(Fault::on("GET", QStringLiteral("/index.php/avatar/*")).withStatus(200, [] {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(Qt::red);
            image.save(&buffer, "PNG");
            return png;
        }(), "image/png"));

        bool once = false;
        const QImage image = runAvatarJob(new AvatarJob(account(), QStringLiteral("alice"), 64), &once);
        QVERIFY(once);
        QCOMPARE(image.size(), QSize(64, 64));
        // Shows that the job did send credentials to its own host; otherwise the missing header on
        // the second host would prove nothing.
        QVERIFY(!_server->state().requests().first().header("Authorization").isEmpty());
        const auto foreign = _otherServer->state().requests();
        QCOMPARE(foreign.size(), 1);
        QVERIFY(foreign.first().header("Authorization").isEmpty());
    }

    void circularAvatar_data()
    {
        QTest::addColumn<QSize>("inputSize");
        QTest::newRow("a square picture") << QSize(64, 64);
        QTest::newRow("a wide picture shows its left square") << QSize(96, 64);
        QTest::newRow("a flat picture leaves the lower half empty") << QSize(64, 32);
    }

    void circularAvatar()
    {
        QFETCH(QSize, inputSize);

        QImage input(inputSize, QImage::Format_RGB32);
        input.fill(Qt::blue);
        const QImage circle = AvatarJob::makeCircularAvatar(input);

        // The width alone sets the diameter: 64 by 32 gives a 64 by 64 result, and 96 by 64 gives
        // 96 by 96.
        const int d = inputSize.width();
        QCOMPARE(circle.size(), QSize(d, d));
        // The input format has no alpha channel, so the result needs another one to hold
        // transparent corners.
        QCOMPARE(circle.format(), QImage::Format_ARGB32);
        // The corners are cut away; the middle of the top half is the picture.
        for (const QPoint corner : {QPoint(0, 0), QPoint(d - 1, 0), QPoint(0, d - 1), QPoint(d - 1, d - 1)}) {
            QCOMPARE(qAlpha(circle.pixel(corner)), 0);
        }
        // Samples the middle column about halfway down the picture, where neither the circle's
        // edge nor the picture's edge can blend the colour: (32, 33) for 64 by 64, (48, 33) for 96
        // by 64, (32, 17) for 64 by 32.
        QCOMPARE(circle.pixel(d / 2, qMin(d, inputSize.height()) / 2 + 1), QColor(Qt::blue).rgba());
        const int belowPicture = inputSize.height() + 2;
        // Only pictures lower than they are wide get here: 64 by 32 tests row 34, 96 by 64 row 66,
        // while a square one gives 66, past its last row. The point lies inside the circle, so it
        // is transparent because no picture covers it, not because of the crop.
        if (belowPicture < d) {
            QCOMPARE(qAlpha(circle.pixel(d / 2, belowPicture)), 0);
        }
    }

    void circularAvatarOfNothingIsNothing()
    {
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }
};

// A core application is enough, since QImage, unlike QPixmap, works without a GUI application.
QTEST_GUILESS_MAIN(TestAvatarJob)
#include "tst_avatarjob.moc"
