// The tray window's image providers, asked as the QML engine asks them: from
// a thread of their own, against accounts on the server emulator over
// loopback HTTPS. Avatars (placeholders, downloads through an account, the
// accounts' own), theme icons in a chosen colour, and the tray provider's
// candidates: server images recoloured or stretched, the next candidate after
// an empty answer, file and resource icons, and URLs of other servers refused.

#include "trayfixture.h"
#include "userfixture.h"

#include "account/account.h"

#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/systray.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"

#include "imagehandler.h"
#include "logcapture.h"
#include "serverfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QIcon>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextureFactory>
#include <QtWidgets/QFileIconProvider>

#include <algorithm>
#include <atomic>

using namespace FHX;

namespace {

// A thread with an event loop of its own, as the QML engine's image reader
// has. Responses are made, read and deleted there.
class ImageThread
{
public:
    // An object can only be pushed to another thread from the one it lives in, so the context
    // moves from here. Its calls run once the thread's event loop is up; a call posted earlier
    // waits in the queue.
    ImageThread()
        : _context(new QObject)
    {
        _context->moveToThread(&_thread);
        _thread.start();
    }

    // The context is deleted on its own thread while the event loop still runs. After quit() that
    // blocking call would have nobody to serve it and would never return. wait() comes last
    // because a QThread must not be destroyed while it is running.
    ~ImageThread()
    {
        run([this] { delete _context; });
        _thread.quit();
        _thread.wait();
    }

    // Runs the function on the image thread and returns only when it is done, so the callers'
    // lambdas may capture locals by reference. Calling it from the image thread itself would
    // deadlock.
    template<typename Function>
    void run(Function function)
    {
        QMetaObject::invokeMethod(_context, function, Qt::BlockingQueuedConnection);
    }

    struct Answer
    {
        // False when the wait ran out; the image is read all the same.
        bool finished = false;
        // How often the finished signal came up to the moment the picture was read. The tests
        // expect exactly 1.
        int finishes = 0;
        // Stays null when the response hands out no texture factory.
        QImage image;
    };

    // The response's picture once it has finished.
    Answer ask(QQuickAsyncImageProvider *provider, const QString &id, const QSize &requestedSize)
    {
        QQuickImageResponse *response = nullptr;
        // Counted up by the signal and read by the waiting test thread, hence atomic. The slot
        // holds a share of its own, so the counter lives as long as the connection does.
        auto finishes = std::make_shared<std::atomic<int>>(0);
        run([&] {
            response = provider->requestImageResponse(id, requestedSize);
            // Connected in the same task that makes the response, so a signal sent from a later
            // event on this thread cannot slip by before the connection exists.
            QObject::connect(response, &QQuickImageResponse::finished, response, [finishes] { ++*finishes; });
        });
        Answer answer;
        // The wait keeps the test thread's events running, so work that depends on this thread can
        // go on while the image thread is busy.
        answer.finished = QTest::qWaitFor([&] { return *finishes > 0; }, 30000);
        run([&] {
            // Read again in a task of its own, so a second signal that arrived after the first one
            // is counted too.
            answer.finishes = *finishes;
            // The caller owns the factory that textureFactory() returns; it may be null, and then
            // the answer keeps its null image.
            std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
            if (factory) {
                answer.image = factory->image();
            }
            // Deleted only after the factory has been read, and on the image thread like
            // everything else done to the response.
            delete response;
        });
        return answer;
    }

    // A response the engine drops before it has finished.
    void askAndDrop(QQuickAsyncImageProvider *provider, const QString &id, const QSize &requestedSize)
    {
        // Request and deletion share one task, so no event queued for the image thread can run
        // between them: whatever is reported that way comes after the response is gone.
        run([&] { delete provider->requestImageResponse(id, requestedSize); });
    }

private:
    QThread _thread;
    // Owned by this class although it lives on the other thread; the destructor deletes it there.
    QObject *_context;
};

// Every pixel that shows anything has exactly this colour (alpha aside).
bool visiblePixelsAre(const QImage &image, const QColor &color, int *maxAlpha)
{
    *maxAlpha = 0;
    // This format keeps colour apart from alpha: a half-transparent red edge pixel reads as red
    // 255 with alpha 128, so smoothed edges pass the exact comparison.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            // A fully transparent pixel shows no colour, so it is not compared. A picture with
            // nothing in it therefore returns true with a maxAlpha of 0, which is why callers also
            // check that maxAlpha is 255.
            if (pixel.alpha() == 0) {
                continue;
            }
            *maxAlpha = qMax(*maxAlpha, pixel.alpha());
            if (pixel.red() != color.red() || pixel.green() != color.green() || pixel.blue() != color.blue()) {
                return false;
            }
        }
    }
    return true;
}

// The colour the emulator paints a user's avatar in, taken from a picture of one pixel. The tests
// compare it with the centre of larger avatars, where the cut to a circle takes nothing away.
QColor avatarColor(const QString &user)
{
    return QImage::fromData(Emulator::ImageHandler::avatarPng(user, 1)).pixelColor(0, 0);
}

} // namespace

// The cases share the servers, the accounts and one image thread. Requests stay recorded from one
// case to the next, so each case that counts them takes the count or the list's length first and
// looks only at what came after. The providers are asked directly through the thread, except in
// the engine case, where QML image items ask.
class TestImageProviders : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    // A second server, its files below "/cloud", where carol has her account.
    std::unique_ptr<Emulator::ServerEmulator> _cloud;
    // The second server's address without "/cloud". Rows use it both to build addresses inside
    // carol's account and to build addresses beside it.
    QUrl _cloudRoot;
    // The first server on a second port: another origin with the same
    // certificate, its requests recorded with the others.
    QUrl _sideDoor;
    QTemporaryDir _localFiles;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // Made last in initTestCase() and ended before the accounts go, so no task can run against
    // accounts that are already gone.
    std::unique_ptr<ImageThread> _thread;
    // A member and not a local of its test because Systray is handed the bare pointer; the engine
    // stays alive until cleanupTestCase().
    std::unique_ptr<QQmlApplicationEngine> _engine;
    ImageProvider _avatars;
    Ui::SvgImageProvider _svgImages;
    TrayImageProvider _trayImages;

    // Rows append paths that begin with a slash, so an address ending in one would give "//apps"
    // and no longer match what the server is asked for.
    static QString withoutTrailingSlash(const QUrl &url)
    {
        QString text = url.toString();
        while (text.endsWith(QLatin1Char('/'))) {
            text.chop(1);
        }
        return text;
    }

    // Fills the placeholders of a test row with the addresses, names and ids of this run. It needs
    // everything initTestCase() sets up, whichever placeholders the id contains.
    QString expand(QString id) const
    {
        const QString own = withoutTrailingSlash(_setup.url);
        const QString other = withoutTrailingSlash(_cloudRoot);
        // Looked up for every id, even one without "{preview}", so alice's file must exist before
        // the first call.
        const qint64 fileId = _setup.server->user(QStringLiteral("alice"))->files().find(QStringLiteral("pictures/a.jpg"))->fileId;
        id.replace(QLatin1String("{preview}"),
            own + QStringLiteral("/index.php/core/preview?fileId=%1&x=60&y=20&a=true").arg(fileId));
        id.replace(QLatin1String("{own}"), own);
        id.replace(QLatin1String("{ownAuthority}"), _setup.url.authority());
        id.replace(QLatin1String("{sideDoor}"), _sideDoor.authority());
        // "{cloud}y" turns into an address ending in "/cloudy": its text begins with the account's
        // address, yet its path is not below the account's path.
        id.replace(QLatin1String("{cloud}"), other + QStringLiteral("/cloud"));
        id.replace(QLatin1String("{other}"), other);
        // The avatar provider finds an account by this display name.
        id.replace(QLatin1String("{alice}"), _alice->account()->displayName());
        // An absolute path, so on Unix ":/fileicon{file}" gets its separating slash from the path
        // itself.
        id.replace(QLatin1String("{file}"), _localFiles.filePath(QStringLiteral("notes.txt")));
        return id;
    }

    // The requests both servers have answered so far whose path contains
    // one of these texts.
    int requestsTo(const QStringList &pathParts)
    {
        // A request adds 1 at most, even when its path contains several of the texts, because
        // any_of yields a single true or false.
        int count = 0;
        for (Emulator::ServerEmulator *server : {_setup.server, _cloud.get()}) {
            for (const Emulator::RecordedRequest &request : server->state().requests()) {
                // Compared in encoded form: a "%2F" sent inside a segment stays apart from a real
                // slash.
                const QString path = request.url.path(QUrl::FullyEncoded);
                count += std::any_of(pathParts.begin(), pathParts.end(), [&](const QString &part) { return path.contains(part); });
            }
        }
        return count;
    }

    // What the tray provider may ask for. (The accounts themselves fetch
    // their own avatars now and then.)
    int imageRequests() { return requestsTo({QStringLiteral("/img/"), QStringLiteral("/preview")}); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        _bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(_alice && _bob);
        _sideDoor = _setup.server->listen(Emulator::LoopbackServer::Scheme::Https);
        QVERIFY(_sideDoor.isValid());
        // The file whose id expand() puts into the "{preview}" address.
        _setup.server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("pictures/a.jpg"), "a picture");

        // Over plain HTTP: a second self-signed certificate with the same
        // name as the first would not be told apart from it.
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("carol"), "secret", QStringLiteral("Carol")}};
        options.scheme = Emulator::LoopbackServer::Scheme::Http;
        _cloud = ServerFixture::startServer(options, &_cloudRoot);
        QVERIFY(_cloud);
        // Set before carol's account is added, because that account connects to the address with
        // "/cloud" at its end.
        _cloud->state().setBasePath(QStringLiteral("/cloud"));
        QUrl cloudUrl = _cloudRoot;
        cloudUrl.setPath(QStringLiteral("/cloud"));
        AccountState *carol = TrayFixture::addAccount(*_cloud, cloudUrl, QStringLiteral("carol"));
        // The rows that use "{cloud}" need an account that is connected, not merely added.
        QVERIFY(QTest::qWaitFor([carol] { return carol->isConnected(); }, 60000));

        // Made now, the user list starts with the three accounts.
        QCOMPARE(UserModel::instance()->rowCount(), 3);

        QVERIFY(_localFiles.isValid());
        // The tray provider is asked for the system icon of this file.
        QVERIFY(UserFixture::writeFile(_localFiles.filePath(QStringLiteral("notes.txt")), "notes"));
        _thread = std::make_unique<ImageThread>();
    }

    // The engine and the image thread end first, since both may still have requests under way that
    // use the accounts and the server held by the setup.
    void cleanupTestCase()
    {
        _engine.reset();
        _thread.reset();
        _setup.reset();
    }

    // Runs after each row, so an answer forged for one row, or a delayed one that was never used
    // up, does not reach the next.
    void cleanup() { _setup.server->state().faults().clear(); }

    void thePlaceholderAvatarIsDrawnAt128_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QColor>("color");

        QTest::newRow("the white one for dark backgrounds") << QStringLiteral("fallbackWhite") << QSize(40, 40) << QColor(Qt::white);
        QTest::newRow("the black one for light backgrounds") << QStringLiteral("fallbackBlack") << QSize(40, 40) << QColor(Qt::black);
        // QSize() is the invalid size of -1 by -1, as an image item without a source size may pass
        // it on.
        QTest::newRow("whatever the requested size") << QStringLiteral("fallbackWhite") << QSize() << QColor(Qt::white);
    }

    void thePlaceholderAvatarIsDrawnAt128()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(QColor, color);

        const auto answer = _thread->ask(&_avatars, id, requestedSize);
        QVERIFY(answer.finished);
        QCOMPARE(answer.finishes, 1);
        // The requested 40 by 40 has no influence: the placeholder comes at 128 in each row.
        QCOMPARE(answer.image.size(), QSize(128, 128));
        int maxAlpha = 0;
        QVERIFY(visiblePixelsAre(answer.image, color, &maxAlpha));
        QCOMPARE(maxAlpha, 255);
        // The head, not the corners.
        QCOMPARE(answer.image.pixelColor(64, 40).alpha(), 255);
        QCOMPARE(answer.image.pixelColor(0, 0).alpha(), 0);
    }

    void aUsersAvatarIsDownloadedThroughTheNamedAccount_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("askedPath");

        // The account part is what picks the login for the download; the size of the request picks
        // the file name, with 64 standing in for a width below 1.
        QTest::newRow("a width of 0 downloads at 64") << QStringLiteral("user-id=bob/local-account:{alice}") << QSize(0, 0) << 64
                                                      << QString() << QStringLiteral("/remote.php/dav/avatars/bob/64.png");
        QTest::newRow("40 by 40 downloads at 40") << QStringLiteral("user-id=bob/local-account:{alice}") << QSize(40, 40) << 40
                                                  << QString() << QStringLiteral("/remote.php/dav/avatars/bob/40.png");
        // A width of 0 in a row means that a null picture is expected. Here no request may go out
        // either, as the empty path says.
        QTest::newRow("an account name no account has") << QStringLiteral("user-id=bob/local-account:nobody@nowhere") << QSize(40, 40)
                                                        << 0 << QStringLiteral("Invalid account: \"nobody@nowhere\"") << QString();
        // Without the account part, what is left of the id, "bob", is taken as the account's name,
        // and the message shows it.
        QTest::newRow("no account part, and the rest names no account")
            << QStringLiteral("user-id=bob") << QSize(40, 40) << 0 << QStringLiteral("Invalid account: \"bob\"") << QString();
        QTest::newRow("the server has no avatar for that user")
            << QStringLiteral("user-id=nobody/local-account:{alice}") << QSize(40, 40) << 0 << QString()
            << QStringLiteral("/remote.php/dav/avatars/nobody/40.png");
        // Sent unencoded, "carol/../bob" would resolve to bob's avatar. Encoded as
        // "carol%2F..%2Fbob" it is a single odd user name, for which the server has no picture.
        QTest::newRow("a user id with slashes stays one path segment")
            << QStringLiteral("user-id=carol/../bob/local-account:{alice}") << QSize(40, 40) << 0 << QString()
            << QStringLiteral("/remote.php/dav/avatars/carol%2F..%2Fbob/40.png");
    }

    void aUsersAvatarIsDownloadedThroughTheNamedAccount()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(int, width);
        QFETCH(QString, logged);
        QFETCH(QString, askedPath);

        Fixtures::LogCapture log;
        // Position in the server's list of requests; only entries from here on belong to this row.
        const int before = int(_setup.server->state().requests().size());
        const auto answer = _thread->ask(&_avatars, expand(id), requestedSize);
        QVERIFY(answer.finished);
        QCOMPARE(answer.finishes, 1);

        // The accounts' own avatar fetches are at 128.
        const QString sizeSuffix = QStringLiteral("/%1.png").arg(requestedSize.width() >= 1 ? requestedSize.width() : 64);
        QStringList asked;
        const auto &requests = _setup.server->state().requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            // The encoded path is needed here: a decoded one would turn "%2F" into a slash and
            // hide whether the user id stayed one segment.
            const QString path = requests.at(i).url.path(QUrl::FullyEncoded);
            if (path.contains(QLatin1String("/avatars/")) && path.endsWith(sizeSuffix)) {
                asked.append(path);
            }
        }
        // Compares the whole list, so a second download or one for another user fails the row, as
        // does any download where none is expected.
        QCOMPARE(asked, askedPath.isEmpty() ? QStringList() : QStringList{askedPath});
        QCOMPARE(log.matching(QStringLiteral("Invalid account:")), logged.isEmpty() ? QStringList() : QStringList{logged});

        if (width == 0) {
            QVERIFY(answer.image.isNull());
            return;
        }
        // Bob's avatar, cut to a circle.
        QCOMPARE(answer.image.size(), QSize(width, width));
        QCOMPARE(answer.image.pixelColor(width / 2, width / 2), avatarColor(QStringLiteral("bob")));
        // A transparent corner beside a coloured centre shows the circle.
        QCOMPARE(answer.image.pixelColor(0, 0).alpha(), 0);
    }

    void aResponseDroppedBeforeItsDownloadReportsGetsNothing()
    {
        // The answer is held back for 300 ms, so the response is deleted while its download is
        // still under way. Only the first match is delayed; the request at the end is answered at
        // once.
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/avatars/bob/48.png")).withDelay(300).once());
        // No other case asks for 48 pixels and the accounts' own fetches are at 128, so this path
        // counts only the downloads made here.
        const QStringList path{QStringLiteral("/avatars/bob/48.png")};
        const int before = requestsTo(path);
        _thread->askAndDrop(&_avatars, expand(QStringLiteral("user-id=bob/local-account:{alice}")), QSize(48, 48));
        // The download still happens; its report goes nowhere.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(path) > before; }, 30000));
        // Gives the delayed report time to arrive after its response is gone. A crash would show
        // here or in the request that follows.
        QTest::qWait(100);
        // And the next request is served as usual.
        const auto answer = _thread->ask(&_avatars, expand(QStringLiteral("user-id=bob/local-account:{alice}")), QSize(48, 48));
        QVERIFY(answer.finished);
        QCOMPARE(answer.image.size(), QSize(48, 48));
    }

    void anAccountsOwnAvatarIsServedByItsId_data()
    {
        QTest::addColumn<bool>("bobsId");
        QTest::addColumn<QString>("otherId");

        QTest::newRow("the listed account with that id") << true << QString();
        QTest::newRow("an id no listed account has") << false << QStringLiteral("7");
        QTest::newRow("an account without an avatar") << false << QStringLiteral("{aliceId}");
    }

    void anAccountsOwnAvatarIsServedByItsId()
    {
        QFETCH(bool, bobsId);
        QFETCH(QString, otherId);

        // Set by hand at 96 pixels, a size that differs from the requested 40, so the answer shows
        // which of the two counts.
        _bob->account()->setAvatar(QImage::fromData(Emulator::ImageHandler::avatarPng(QStringLiteral("bob"), 96)));
        // A null image is how an account without an avatar looks, whatever it may have fetched
        // before.
        _alice->account()->setAvatar(QImage());
        // replace() changes the string in place, so it works on a copy of the row's value.
        const QString id = bobsId ? _bob->account()->id() : QString(otherId).replace(QLatin1String("{aliceId}"), _alice->account()->id());
        const auto answer = _thread->ask(&_avatars, id, QSize(40, 40));
        QVERIFY(answer.finished);
        QCOMPARE(answer.finishes, 1);
        if (!bobsId) {
            QVERIFY(answer.image.isNull());
            return;
        }
        // The picture keeps the 96 pixels the account holds; the requested 40 by 40 does not scale
        // it.
        QCOMPARE(answer.image.size(), QSize(96, 96));
        QCOMPARE(answer.image.pixelColor(48, 48), avatarColor(QStringLiteral("bob")));
        QCOMPARE(answer.image.pixelColor(0, 0).alpha(), 0);
    }

    void aThemeIconIsDrawnInTheColourOfItsId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("sizeBehindPointer");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("logged");

        QTest::newRow("no colour draws it in opaque black")
            << QStringLiteral("more.svg") << QSize(0, 0) << QSize(24, 24) << QSize(24, 24) << QColor(Qt::black) << QString();
        QTest::newRow("a colour name") << QStringLiteral("more.svg/red") << QSize(0, 0) << QSize(32, 32) << QSize(32, 32)
                                       << QColor(Qt::red) << QString();
        QTest::newRow("a hexadecimal colour") << QStringLiteral("more.svg/#2040ff") << QSize(0, 0) << QSize(32, 32) << QSize(32, 32)
                                              << QColor(0x20, 0x40, 0xff) << QString();
        QTest::newRow("further pieces are ignored") << QStringLiteral("more.svg/red/blue") << QSize(0, 0) << QSize(16, 16)
                                                    << QSize(16, 16) << QColor(Qt::red) << QString();
        // Both the size behind the pointer and the requested one are -1 by -1 here, which leaves
        // only the provider's own default.
        QTest::newRow("no requested size and an unusable size behind the pointer give 64 by 64")
            << QStringLiteral("more.svg/red") << QSize(-1, -1) << QSize() << QSize(64, 64) << QColor(Qt::red) << QString();
        QTest::newRow("a colour name no colour has") << QStringLiteral("more.svg/nosuchcolour") << QSize(0, 0) << QSize(32, 32)
                                                     << QSize() << QColor() << QStringLiteral("Image id is incorrect!");
        // Splitting "//" at its slashes leaves no icon name at all, and this ends with the same
        // message as an unknown colour.
        QTest::newRow("only slashes") << QStringLiteral("//") << QSize(0, 0) << QSize(32, 32) << QSize() << QColor()
                                      << QStringLiteral("Image id is incorrect!");
        QTest::newRow("an icon the theme does not have") << QStringLiteral("no-such-icon.svg/red") << QSize(0, 0) << QSize(32, 32)
                                                         << QSize() << QColor() << QStringLiteral("Failed to find base SVG file for");
    }

    void aThemeIconIsDrawnInTheColourOfItsId()
    {
        QFETCH(QString, id);
        QFETCH(QSize, sizeBehindPointer);
        QFETCH(QSize, requestedSize);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, color);
        QFETCH(QString, logged);

        Fixtures::LogCapture log;
        QImage image;
        // Passed by pointer and possibly written to by the provider, so it is a copy of the row's
        // value.
        QSize size = sizeBehindPointer;
        // This provider answers within the call, so there is no finished signal to wait for; run()
        // returns with the picture already in place.
        _thread->run([&] { image = _svgImages.requestImage(id, &size, requestedSize); });
        if (!logged.isEmpty()) {
            QCOMPARE(log.matching(logged).size(), 1);
        }
        // Rows with an invalid expected size are those whose id yields no picture.
        if (!expectedSize.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), expectedSize);
        int maxAlpha = 0;
        QVERIFY(visiblePixelsAre(image, color, &maxAlpha));
        // A picture with nothing visible in it would pass the colour check; full opacity somewhere
        // proves that the icon was drawn.
        QCOMPARE(maxAlpha, 255);
    }

    void theTrayProviderServesTheFirstCandidateThatYieldsAPicture_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requestedSize");
        QTest::addColumn<QSize>("expectedSize");
        // Every visible pixel in this colour; invalid: the picture keeps
        // the colours it has.
        QTest::addColumn<QColor>("color");
        // How many image requests both servers may see for the row. It tells a candidate that was
        // refused, 0, from one that was asked for and gave nothing.
        QTest::addColumn<int>("requests");

        QTest::newRow("a server SVG with a colour comes in that colour")
            << QStringLiteral("{own}/apps/files/img/app.svg/red") << QSize(48, 48) << QSize(48, 48) << QColor(Qt::red) << 1;
        QTest::newRow("a server SVG without a colour keeps its own")
            << QStringLiteral("{own}/apps/files/img/app.svg") << QSize(48, 48) << QSize(48, 48) << QColor() << 1;
        QTest::newRow("a file-type icon of the theming app in a colour")
            << QStringLiteral("{own}/index.php/apps/theming/img/core/filetypes/text.svg/white") << QSize(24, 24) << QSize(24, 24)
            << QColor(Qt::white) << 1;
        // The answer "[]" costs a request of its own: one for the first candidate and one for the
        // second make 2.
        QTest::newRow("after an answer of [] the next candidate")
            << QStringLiteral("{own}/apps/brackets/img/app.svg;{own}/apps/files/img/app.svg/red") << QSize(32, 32) << QSize(32, 32)
            << QColor(Qt::red) << 2;
        QTest::newRow("after an empty answer the next candidate")
            << QStringLiteral("{own}/apps/empty/img/app.svg;{own}/apps/files/img/app.png") << QSize(32, 32) << QSize(32, 32)
            << QColor() << 2;
        // With the candidates used up, the response still finishes, with a null picture.
        QTest::newRow("every candidate answers []")
            << QStringLiteral("{own}/apps/brackets/img/app.svg;{own}/apps/empty/img/app.svg") << QSize(32, 32) << QSize() << QColor() << 2;
        // 20 by 48 is not square on purpose: a picture scaled with its proportions kept could not
        // fill both sides.
        QTest::newRow("a PNG app icon is stretched to the requested size")
            << QStringLiteral("{own}/apps/files/img/app.png") << QSize(20, 48) << QSize(20, 48) << QColor() << 1;
        // The address asks the server for 60 by 20, three times as wide as high, and the picture
        // still comes out at 30 by 30.
        QTest::newRow("a preview is stretched, its aspect ratio dropped")
            << QStringLiteral("{preview}") << QSize(30, 30) << QSize(30, 30) << QColor() << 1;
        // Unlike an empty answer or "[]", a page that cannot be read as an image ends the search:
        // the good second candidate is not asked for, so there is 1 request and not 2.
        QTest::newRow("a page that is no image ends with an empty picture")
            << QStringLiteral("{own}/index.php/apps/theming/img/core/filetypes/nosuchtype.svg;{own}/apps/files/img/app.png")
            << QSize(32, 32) << QSize() << QColor() << 1;
        QTest::newRow("an image of the account below its path")
            << QStringLiteral("{cloud}/apps/files/img/app.svg/red") << QSize(16, 16) << QSize(16, 16) << QColor(Qt::red) << 1;
        QTest::newRow("the system icon of a local file")
            << QStringLiteral(":/fileicon{file}") << QSize(32, 32) << QSize(32, 32) << QColor() << 0;
        QTest::newRow("an icon of the client's resources")
            << QStringLiteral(":/client/theme/more.svg") << QSize(24, 24) << QSize(24, 24) << QColor() << 0;
        // No request goes out although a usable server image follows.
        QTest::newRow("a missing resource icon ends the search")
            << QStringLiteral(":/client/theme/no-such-icon.svg;{own}/apps/files/img/app.svg") << QSize(24, 24) << QSize() << QColor() << 0;
        // The endless answer has to be cut off by the client; otherwise the response would not
        // finish within the 30 seconds ask() waits.
        QTest::newRow("an image that never ends is dropped for the next candidate")
            << QStringLiteral("{own}/apps/endless/img/app.svg;{own}/apps/files/img/app.svg") << QSize(16, 16) << QSize(16, 16)
            << QColor() << 2;
        QTest::newRow("an empty id") << QString() << QSize(24, 24) << QSize() << QColor() << 0;
        QTest::newRow("an id of slashes only") << QStringLiteral("///") << QSize(24, 24) << QSize() << QColor() << 0;

        // The image request goes out with the account's credentials: only to
        // the account's own server, below its path.
        QTest::newRow("another server is refused, later candidates too")
            << QStringLiteral("{other}/apps/files/img/app.svg;{own}/apps/files/img/app.svg") << QSize(16, 16) << QSize()
            << QColor() << 0;
        QTest::newRow("the account's address followed by a user part names another host")
            << QStringLiteral("{own}@{sideDoor}/apps/files/img/app.svg") << QSize(16, 16) << QSize() << QColor() << 0;
        // Same host and same certificate, so the port is the only thing that tells this address
        // from the account's.
        QTest::newRow("the account's host on another port is refused")
            << QStringLiteral("https://{sideDoor}/apps/files/img/app.svg") << QSize(16, 16) << QSize() << QColor() << 0;
        // Comparing only the beginning of the text would let "/cloudy" pass as lying below
        // "/cloud".
        QTest::newRow("a path beside the account's path is refused")
            << QStringLiteral("{cloud}y/apps/files/img/app.svg") << QSize(16, 16) << QSize() << QColor() << 0;
        // "%2e%2e" decodes to "..", so "/cloud/%2e%2e/apps" means "/apps", outside the account's
        // path, although the text begins with it.
        QTest::newRow("an encoded step up out of the account's path is refused")
            << QStringLiteral("{cloud}/%2e%2e/apps/files/img/app.svg") << QSize(16, 16) << QSize() << QColor() << 0;
        // Host and port are the account's own; only the scheme differs, and over plain HTTP the
        // credentials would travel unencrypted.
        QTest::newRow("another scheme is refused")
            << QStringLiteral("http://{ownAuthority}/apps/files/img/app.svg") << QSize(16, 16) << QSize() << QColor() << 0;
        QTest::newRow("a relative address is refused") << QStringLiteral("/apps/files/img/app.svg") << QSize(16, 16) << QSize()
                                                       << QColor() << 0;
    }

    void theTrayProviderServesTheFirstCandidateThatYieldsAPicture()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requestedSize);
        QFETCH(QSize, expectedSize);
        QFETCH(QColor, color);
        QFETCH(int, requests);

        // The forged answers are set for each row and match by path, so they do nothing in rows
        // that do not ask for those apps.
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/apps/brackets/img/app.svg")).withStatus(200, "[]", "application/json"));
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/apps/empty/img/app.svg")).withStatus(200, QByteArray(), "image/svg+xml"));
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/apps/endless/img/app.svg")).withStatus(200, QByteArray(), "image/svg+xml").withEndlessBody());
        // Taken just before the asking, so requests of earlier rows drop out of the difference.
        const int before = imageRequests();

        const auto answer = _thread->ask(&_trayImages, expand(id), requestedSize);
        QVERIFY(answer.finished);
        QCOMPARE(answer.finishes, 1);
        // For the refused addresses this is the check that matters: a null picture alone would not
        // show whether a request, and the credentials with it, had gone out.
        QCOMPARE(imageRequests() - before, requests);
        if (!expectedSize.isValid()) {
            QVERIFY(answer.image.isNull());
            return;
        }
        QCOMPARE(answer.image.size(), expectedSize);
        // An invalid colour means the picture keeps its own colours, and only its size is checked.
        if (color.isValid()) {
            int maxAlpha = 0;
            QVERIFY(visiblePixelsAre(answer.image, color, &maxAlpha));
            QCOMPARE(maxAlpha, 255);
        }
    }

    // The tray window's engine has the three providers, and its image
    // reader gets their pictures.
    void theTrayEngineServesTheProvidersPictures()
    {
        _engine = std::make_unique<QQmlApplicationEngine>();
        Systray::instance()->setTrayEngine(_engine.get());
        QQmlComponent component(Systray::instance()->trayEngine());
        // The images start without a source, so nothing loads until the loop below sets one.
        // "avatar" has no sourceSize and must come at the provider's own 128 by 128.
        component.setData("import QtQuick\n"
                          "Item {\n"
                          "    Image { objectName: 'avatar'; asynchronous: true }\n"
                          "    Image { objectName: 'icon'; asynchronous: true; sourceSize: Qt.size(24, 24) }\n"
                          "    Image { objectName: 'app'; asynchronous: true; sourceSize: Qt.size(20, 48) }\n"
                          "}\n",
            QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        const struct
        {
            const char *name;
            QString source;
            QSize size;
        } images[] = {
            {"avatar", QStringLiteral("image://avatars/fallbackWhite"), QSize(128, 128)},
            {"icon", QStringLiteral("image://svgimage-custom-color/more.svg/red"), QSize(24, 24)},
            {"app", expand(QStringLiteral("image://tray-image-provider/{own}/apps/files/img/app.png")), QSize(20, 48)},
        };
        for (const auto &image : images) {
            // findChild() matches the objectName given in the QML text above.
            auto *item = root->findChild<QQuickItem *>(QString::fromLatin1(image.name));
            QVERIFY(item);
            item->setProperty("source", QUrl(image.source));
            // Image.Ready
            QTRY_COMPARE_WITH_TIMEOUT(item->property("status").toInt(), 1, 30000);
            // The implicit size of an image item comes from the picture it loaded; it is a real
            // number, hence the rounding.
            QCOMPARE(QSize(qRound(item->implicitWidth()), qRound(item->implicitHeight())), image.size);
        }
    }

    // The pictures themselves, where they come from elsewhere.
    void theTrayProvidersPicturesAreTheSourcesOwn()
    {
        // The app icon's two shapes in their own colours: the circle in the
        // middle, the page around it.
        const auto svg = _thread->ask(&_trayImages, expand(QStringLiteral("{own}/apps/files/img/app.svg")), QSize(48, 48));
        // Read from the SVG text at its natural 16 by 16, while the provider drew it at 48 by 48,
        // three times as large. Pixel (8, 8) here covers 24 to 26 there in both directions, with
        // (25, 25) in the middle; pixel (8, 2) covers rows 6 to 8, with (25, 7) in the middle.
        const QImage served = QImage::fromData(Emulator::ImageHandler::appIconSvg(QStringLiteral("files")), "SVG");
        QCOMPARE(served.size(), QSize(16, 16));
        // If both points had the same colour, the two comparisons below could not tell a
        // recoloured picture from the original.
        QVERIFY(served.pixelColor(8, 8) != served.pixelColor(8, 2));
        QCOMPARE(svg.image.pixelColor(25, 25), served.pixelColor(8, 8));
        QCOMPARE(svg.image.pixelColor(25, 7), served.pixelColor(8, 2));

        const auto png = _thread->ask(&_trayImages, expand(QStringLiteral("{own}/apps/files/img/app.png")), QSize(20, 48));
        // (10, 24) is the centre of the 20 by 48 picture, away from edges where stretching could
        // blend colours.
        QCOMPARE(png.image.pixelColor(10, 24), QImage::fromData(Emulator::ImageHandler::appIconPng(QStringLiteral("files"))).pixelColor(0, 0));

        const QString file = _localFiles.filePath(QStringLiteral("notes.txt"));
        const auto fileIcon = _thread->ask(&_trayImages, QStringLiteral(":/fileicon") + file, QSize(32, 32));
        // The expected picture is made here the direct way and compared pixel by pixel, so the
        // provider may neither recolour nor rescale it.
        QCOMPARE(fileIcon.image, QFileIconProvider().icon(QFileInfo(file)).pixmap(QSize(32, 32)).toImage());

        const auto resource = _thread->ask(&_trayImages, QStringLiteral(":/client/theme/more.svg"), QSize(24, 24));
        QCOMPARE(resource.image, QIcon(QStringLiteral(":/client/theme/more.svg")).pixmap(QSize(24, 24)).toImage());
    }
};

// The macro creates the application object before the test object. Icons and pixmaps need it, and
// the providers are members of the test object.
QTEST_MAIN(TestImageProviders)
#include "tst_imageproviders.moc"
