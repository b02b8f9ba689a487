// The socket API's server end to end: its socket and who may reach it, the
// line protocol with malformed and oversized input, folder registration and
// the status of files while a folder syncs against the server emulator.

#include "socketapifixture.h"

#include "folders/folderman.h"
#include "platform/localendpoint.h"

#include "logcapture.h"
#include "peakmemory.h"
#include "unprivileged.h"

#include <QtWidgets/QApplication>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FHX;
using namespace SocketApiFixture;

class TestSocketApi : public QObject
{
    Q_OBJECT

private:
    Setup _setup;
    std::unique_ptr<SocketApi> _api;
    std::unique_ptr<Folder> _folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _api = std::make_unique<SocketApi>(_setup.host.get());
        QVERIFY(!_api->serverPath().isEmpty());
        _folder = _setup.makeFolder(_api.get());
        QVERIFY(_folder->canSync());
    }

    void cleanupTestCase()
    {
        _setup.dropFolder(_folder);
        _api.reset();
    }

    void socketIsPrivateToTheUser()
    {
        const QString path = _api->serverPath();
        QCOMPARE(path, _setup.runtimeDir.path() + QStringLiteral("/Tessarine/socket"));
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 077), 0);

        if (!Fixtures::isRoot()) {
            QSKIP("another user is had only by dropping from root");
        }
        // Even with the folder open to everybody, the socket itself refuses.
        const QString folder = QFileInfo(path).path();
        QVERIFY(::chmod(QFile::encodeName(_setup.runtimeDir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QString failure = Fixtures::runUnprivileged([path]() -> QString {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray encoded = QFile::encodeName(path);
            std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
            const int error = errno;
            ::close(fd);
            if (result == 0) {
                return QStringLiteral("the user nobody connected");
            }
            return error == EACCES ? QString() : QStringLiteral("refused for another reason: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
        });
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(_setup.runtimeDir.path()).constData(), 0700) == 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void staleSocketOfAnEndedProgramIsReplaced()
    {
        // A second server on the same name while the first one lives does
        // not take the socket over...
        const QString name = QStringLiteral("socket-stale-test");
        auto first = std::make_unique<SocketApi>(_setup.host.get(), name);
        const QString path = first->serverPath();
        QVERIFY(!path.isEmpty());
        SocketApi second(_setup.host.get(), name);
        QVERIFY(second.serverPath().isEmpty());
        Client toFirst(path);
        QVERIFY(toFirst.connected);
        QVERIFY(toFirst.roundTrip());

        // ...but once the first ended and left its socket file behind, the
        // next program listens there again.
        first.reset();
        QVERIFY(leaveSocketFile(path));
        SocketApi third(_setup.host.get(), name);
        QCOMPARE(third.serverPath(), path);
        Client toThird(path);
        QVERIFY(toThird.connected);
        QVERIFY(toThird.roundTrip());
    }

    void malformedInputIsAnsweredAndTheConnectionGoesOn_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");

        const QString notFound = QStringLiteral("ERROR:Function %1 not found");
        QTest::newRow("an empty line names the empty command")
            << QByteArray("\n") << QStringList{notFound.arg(QStringLiteral("command_(QString,SocketListener*)"))};
        QTest::newRow("an unknown verb is named with its argument list")
            << QByteArray("FOO:bar\n") << QStringList{notFound.arg(QStringLiteral("command_FOO(QString,SocketListener*)"))};
        QTest::newRow("verbs are read in any case and lines may end in CR LF")
            << QByteArray("version:Anything\r\n") << QStringList{Client::versionLine()};
        QTest::newRow("an asynchronous request is refused with its job")
            << QByteArray("ASYNC_FOO:7|{}\n")
            << QStringList{notFound.arg(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)")),
                   QStringLiteral("REJECT|7|command not found")};
        QTest::newRow("an asynchronous request without \"|\" has the wrong argument count, and later lines are still read")
            << QByteArray("ASYNC_FOO:7\n")
            << QStringList{notFound.arg(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)")),
                   QStringLiteral("ERROR:argument count is wrong")};
        QTest::newRow("a \"|\" inside the JSON text makes three parts")
            << QByteArray("ASYNC_FOO:7|{\"a\":\"x|y\"}\n")
            << QStringList{notFound.arg(QStringLiteral("command_ASYNC_FOO(QSharedPointer<SocketApiJob>)")),
                   QStringLiteral("ERROR:argument count is wrong")};
        QTest::newRow("bytes that are no UTF-8 are refused, not guessed at")
            << QByteArray("RETRIEVE_FILE_STATUS:%F/a\xff\xfe.txt\n") << QStringList{QStringLiteral("ERROR:Line is not valid UTF-8")};
        QTest::newRow("a NUL would cut the path short and is refused")
            << QByteArray("DELETE_ITEM:%F/keep.txt\0/x\n", 27) << QStringList{QStringLiteral("ERROR:Line holds a NUL character")};
        QTest::newRow("a path outside every folder has no status")
            << QByteArray("RETRIEVE_FILE_STATUS:/nowhere/a.txt\n") << QStringList{QStringLiteral("STATUS:NOP:/nowhere/a.txt")};
        QTest::newRow("a command on a path outside every folder does nothing")
            << QByteArray("DELETE_ITEM:/nowhere/a.txt\n") << QStringList{};
        QTest::newRow("a path that climbs with \"..\" is refused for a command")
            << QByteArray("DELETE_ITEM:%F/sub/../keep.txt\n") << QStringList{QStringLiteral("ERROR:Paths with \"..\" are refused")};
        QTest::newRow("a line over the cap gets one error and is skipped to its end")
            << (QByteArray("RETRIEVE_FILE_STATUS:") + QByteArray(SocketListener::maxLineLength, 'a') + "\n")
            << QStringList{QStringLiteral("ERROR:Line too long")};
        QTest::newRow("a line exactly at the cap is still read")
            << (QByteArray("FOO:") + QByteArray(SocketListener::maxLineLength - 4, 'a') + "\n")
            << QStringList{notFound.arg(QStringLiteral("command_FOO(QString,SocketListener*)"))};
    }

    void malformedInputIsAnsweredAndTheConnectionGoesOn()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);

        QVERIFY(writeFile(_folder->path() + QStringLiteral("keep.txt"), "kept"));
        Client client(_api->serverPath());
        QVERIFY(client.connected);
        QVERIFY(client.roundTrip());

        input.replace("%F", _folder->cleanPath().toUtf8());
        client.send(input + "VERSION\n");
        // Everything up to the answer of the VERSION sent last.
        const qsizetype versions = expected.count(Client::versionLine()) + 1;
        QVERIFY(QTest::qWaitFor([&] { return client.lines.count(Client::versionLine()) >= versions; }, 60000));
        const QStringList before = client.lines.mid(0, client.lines.lastIndexOf(Client::versionLine()));
        client.lines.remove(0, before.size() + 1);
        QCOMPARE(before, expected);
        QCOMPARE(readFile(_folder->path() + QStringLiteral("keep.txt")), QByteArray("kept"));
        QVERIFY(client.lines.isEmpty());
    }

    void longLineInPiecesGetsOneError()
    {
        Client client(_api->serverPath());
        QVERIFY(client.connected);
        QVERIFY(client.roundTrip());
        // A client that writes and writes without ending its line costs the
        // program no more than the cap.
        const QByteArray piece(256 * 1024, 'x');
        for (int i = 0; i < 12; ++i) {
            client.send(piece);
        }
        client.send("\nVERSION\n");
        QStringList before;
        QVERIFY(client.waitFor(Client::versionLine(), &before));
        QCOMPARE(before, QStringList{QStringLiteral("ERROR:Line too long")});
    }

    void requestsSplitAndJoinedAreAnsweredInOrder()
    {
        Client client(_api->serverPath());
        QVERIFY(client.connected);
        QVERIFY(client.roundTrip());
        const QString root = _folder->cleanPath();
        client.send("RETRIEVE_FILE_STATUS:/nowhere/1\nRETRIEVE_FOLDER_STATUS:/nowhere/2\nRETRIEVE_FILE");
        QVERIFY(client.waitFor(QStringLiteral("STATUS:NOP:/nowhere/2")));
        client.send("_STATUS:/nowhere/3\n");
        QStringList before;
        QVERIFY(client.waitFor(QStringLiteral("STATUS:NOP:/nowhere/3"), &before));
        QVERIFY(before.isEmpty());
    }

    // A client that sends and never reads: its answers wait in the program.
    // Neither the program's event loop nor its memory is at its mercy.
    void aClientThatNeverReadsNeitherStallsTheProgramNorGrowsIt()
    {
        Fixtures::LogCapture log;
        const int silent = connectRaw(_api->serverPath());
        QVERIFY(silent >= 0);
        Client other(_api->serverPath());
        QVERIFY(other.connected);
        QVERIFY(other.roundTrip());

        // About a megabyte of answers fills what the system holds for the
        // client; then twenty menus, whose first line is the one that was
        // waited for. The activity request at the end shows when the
        // program got through them all.
        QVERIFY(writeFile(_folder->path() + QStringLiteral("menu.txt"), "m"));
        QByteArray batch = QByteArray("GET_STRINGS\n").repeated(3000);
        batch += QStringLiteral("GET_MENU_ITEMS:%1menu.txt\n").arg(_folder->path()).toUtf8().repeated(20);
        batch += QStringLiteral("ACTIVITY:%1menu.txt\n").arg(_folder->path()).toUtf8();
        QSignalSpy activity(_api.get(), &SocketApi::fileActivityCommandReceived);
        QElapsedTimer handling;
        handling.start();
        QVERIFY(sendAll(silent, batch));
        QVERIFY(activity.wait(60000));
        // A wait of even one second per menu would take twice this.
        QVERIFY2(handling.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(handling.elapsed())));
        QVERIFY(other.roundTrip());
        QVERIFY(log.matching(QStringLiteral("Disconnecting a client")).isEmpty());

        // Asked for many more answers than the bound holds, the program
        // hangs up on it, says so once, and serves the others as before.
        sendAll(silent, QByteArray("GET_STRINGS\n").repeated(48000));
        QVERIFY(QTest::qWaitFor([silent] { return hungUp(silent); }, 60000));
        ::close(silent);
        const QStringList lines = log.matching(QStringLiteral("Disconnecting a client that does not read its answers:"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(other.roundTrip());
    }

    // Local clients that connect and never end their line: the program
    // serves only so many at once and holds only so much of their unfinished
    // input together, so 900 of them cannot make it hold ever more; the
    // clients it serves are still answered.
    void manyClientsHoldingUnfinishedLinesCostABoundedAmount()
    {
        Fixtures::LogCapture log;
        Client first(_api->serverPath());
        QVERIFY(first.connected);
        QVERIFY(first.roundTrip());

        // Generous: what the bounds let wait is a few tens of MiB. Each
        // client held up to a MiB before.
        constexpr qint64 bound = 160 * 1024 * 1024;
        Fixtures::PeakMemory memory(bound);
        const QByteArray unfinished = "RETRIEVE_FILE_STATUS:" + QByteArray(SocketListener::maxLineLength - 64, 'a');
        QList<int> clients;
        const auto closeAll = qScopeGuard([&clients] {
            for (const int fd : std::as_const(clients)) {
                ::close(fd);
            }
        });
        int hungUpOn = 0;
        for (int i = 0; i < 900 && !memory.exceeded(); ++i) {
            int fd = -1;
            QVERIFY(QTest::qWaitFor([&] { return (fd = connectRaw(_api->serverPath())) >= 0; }, 30000));
            clients.append(fd);
            if (!sendAll(fd, unfinished)) {
                ++hungUpOn;
            }
        }
        const qint64 growth = memory.growth();
        QVERIFY2(growth <= bound, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QVERIFY(hungUpOn >= 900 - SocketApi::maxConnections);
        // The clients served hold more unfinished input together than the
        // program keeps: the lines that came last were refused, though each
        // is shorter than a line may be.
        QVERIFY(QTest::qWaitFor([&] {
            int refusedLines = 0;
            for (const int fd : std::as_const(clients)) {
                char answer[4096];
                const ssize_t length = ::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT | MSG_PEEK);
                if (length > 0 && QByteArray(answer, length).contains("ERROR:Line too long")) {
                    ++refusedLines;
                }
            }
            return refusedLines > 0;
        }, 10000));
        QVERIFY(!log.matching(QStringLiteral("Refusing a connection: already")).isEmpty());
        QVERIFY(first.roundTrip());

        // Once they are gone, a new client is served again.
        for (const int fd : std::as_const(clients)) {
            ::close(fd);
        }
        clients.clear();
        QTRY_VERIFY_WITH_TIMEOUT(log.matching(QStringLiteral("Lost connection")).size() >= 900 - hungUpOn, 30000);
        Client later(_api->serverPath());
        QVERIFY(later.connected);
        QVERIFY(later.roundTrip());
    }

    // The bound on clients is exact: the 64th is served, the 65th refused,
    // and once one of them leaves the next is served again.
    void servesSixtyFourClientsAtOnce()
    {
        constexpr int served = 64;
        Fixtures::LogCapture log;
        SocketApi api(_setup.host.get(), QStringLiteral("socket-bound-test"));
        const QString path = api.serverPath();
        QVERIFY(!path.isEmpty());
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 1; i <= served; ++i) {
            clients.push_back(std::make_unique<Client>(path));
            QVERIFY2(clients.back()->connected && clients.back()->roundTrip(), qPrintable(QStringLiteral("client %1 was not served").arg(i)));
        }

        Client refused(path);
        QTRY_COMPARE_WITH_TIMEOUT(refused.socket.state(), QLocalSocket::UnconnectedState, 30000);
        QVERIFY(refused.lines.isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Refusing a connection: already 64 clients are connected")).size(), 1);
        // The ones served still are.
        QVERIFY(clients.front()->roundTrip());
        QVERIFY(clients.back()->roundTrip());

        // Served once the server has seen one of them leave.
        clients.front().reset();
        bool nextServed = false;
        for (int attempt = 0; attempt < 100 && !nextServed; ++attempt) {
            Client next(path);
            next.send("VERSION\n");
            nextServed = QTest::qWaitFor([&] {
                return next.lines.contains(Client::versionLine()) || next.socket.state() == QLocalSocket::UnconnectedState;
            }, 30000) && next.lines.contains(Client::versionLine());
        }
        QVERIFY(nextServed);
    }

    void newClientHearsOfEveryFolderThatCanSync()
    {
        auto paused = _setup.makeFolder(_api.get(), Vfs::Off, true);
        Client client(_api->serverPath());
        QVERIFY(client.connected);
        QStringList before;
        QVERIFY(client.roundTrip(&before));
        QCOMPARE(before, QStringList{QStringLiteral("REGISTER_PATH:") + _folder->cleanPath()});

        // Registering twice announces once; unregistering what was never
        // registered says nothing.
        _api->slotRegisterPath(_folder->alias());
        _api->slotRegisterPath(_folder->alias());
        _api->slotUnregisterPath(paused->alias());
        _api->slotUnregisterPath(_folder->alias());
        QVERIFY(client.roundTrip(&before));
        QCOMPARE(before, (QStringList{QStringLiteral("REGISTER_PATH:") + _folder->cleanPath(),
                             QStringLiteral("UNREGISTER_PATH:") + _folder->cleanPath()}));
        _setup.dropFolder(paused);
    }

    void statusIsAnsweredAndPushedWhileTheFolderSyncs()
    {
        auto folder = _setup.makeFolder(_api.get());
        _setup.remote().writeFile(_setup.remoteName(folder.get(), QStringLiteral("docs/a.txt")), "a");
        _setup.remote().writeFile(_setup.remoteName(folder.get(), QStringLiteral("other/c.txt")), "c");
        QVERIFY(_setup.sync(folder.get()));
        const QString root = folder->cleanPath();

        Client watching(_api->serverPath());
        Client elsewhere(_api->serverPath());
        QVERIFY(watching.connected && elsewhere.connected);
        QVERIFY(watching.roundTrip() && elsewhere.roundTrip());

        // The answer echoes the path as asked, and the client's directory is
        // remembered for pushes.
        const QString asked = root + QStringLiteral("/docs/./a.txt");
        watching.send(QStringLiteral("RETRIEVE_FILE_STATUS:%1\n").arg(asked).toUtf8());
        QVERIFY(watching.waitFor(QStringLiteral("STATUS:OK:") + asked));
        watching.send(QStringLiteral("RETRIEVE_FOLDER_STATUS:%1\n").arg(root).toUtf8());
        QVERIFY(watching.waitFor(QStringLiteral("STATUS:OK:") + root));
        watching.send(QStringLiteral("RETRIEVE_FILE_STATUS:%1/docs/new.txt\n").arg(root).toUtf8());
        QVERIFY(watching.waitFor(QStringLiteral("STATUS:NOP:") + root + QStringLiteral("/docs/new.txt")));

        // A file arriving in that directory is pushed while it syncs and
        // when it is done; a directory the client never looked at is not.
        const size_t docs = qHash(root + QStringLiteral("/docs"), 0);
        const size_t other = qHash(root + QStringLiteral("/other"), 0);
        const bool otherCollides = ((other & 1023) == (docs & 1023) || (other & 1023) == ((docs >> 16) & 1023)
            || (other & 1023) == ((qHash(root, 0)) & 1023));
        _setup.remote().writeFile(_setup.remoteName(folder.get(), QStringLiteral("docs/b.txt")), "b");
        _setup.remote().writeFile(_setup.remoteName(folder.get(), QStringLiteral("other/d.txt")), "d");
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        _setup.host->scheduleFolder(folder.get());
        QVERIFY(watching.waitFor(QStringLiteral("STATUS:SYNC:") + root + QStringLiteral("/docs/b.txt")));
        QVERIFY(watching.waitFor(QStringLiteral("STATUS:OK:") + root + QStringLiteral("/docs/b.txt")));
        QVERIFY(finished.wait(60000) || finished.count() == 1);
        // When the folder settles, the root's status comes first, then the
        // request to redraw, to every client.
        QVERIFY(watching.waitFor(QStringLiteral("UPDATE_VIEW:") + root));
        QVERIFY(elsewhere.waitFor(QStringLiteral("UPDATE_VIEW:") + root));
        QStringList before;
        QVERIFY(watching.roundTrip(&before));
        if (!otherCollides) {
            for (const QString &line : std::as_const(before)) {
                QVERIFY2(!line.contains(QStringLiteral("/other/")), qPrintable(line));
            }
        }
        QVERIFY(elsewhere.roundTrip(&before));
        for (const QString &line : std::as_const(before)) {
            QVERIFY2(!line.startsWith(QStringLiteral("STATUS:")), qPrintable(line));
        }

        // A client that left is no longer written to.
        watching.socket.disconnectFromServer();
        QTRY_VERIFY_WITH_TIMEOUT(watching.socket.state() == QLocalSocket::UnconnectedState, 30000);
        _api->broadcastMessage(QStringLiteral("UPDATE_VIEW:") + root);
        QVERIFY(elsewhere.waitFor(QStringLiteral("UPDATE_VIEW:") + root));
        _setup.dropFolder(folder);
    }

    void pathsMapToTheirFolderByOneCut_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<QString>("folderRelative");
        QTest::addColumn<QString>("serverRelative");

        QTest::newRow("the folder root has an empty relative path") << QString() << true << QString() << QStringLiteral("/f%1");
        QTest::newRow("a file below") << QStringLiteral("/a/b.txt") << true << QStringLiteral("a/b.txt") << QStringLiteral("/f%1/a/b.txt");
        QTest::newRow("the root's text again inside the folder stays")
            << QStringLiteral("/%R/x.txt") << true << QStringLiteral("%R/x.txt") << QStringLiteral("/f%1/%R/x.txt");
        QTest::newRow("a placeholder's server name has no suffix")
            << QStringLiteral("/p.txt.tessarine") << true << QStringLiteral("p.txt.tessarine") << QStringLiteral("/f%1/p.txt");
        QTest::newRow("a sibling whose name starts like the folder is outside")
            << QStringLiteral("X/a.txt") << false << QString() << QString();
        QTest::newRow("another letter case is another folder on this file system")
            << QStringLiteral("%U/a.txt") << false << QString() << QString();
    }

    void pathsMapToTheirFolderByOneCut()
    {
        QFETCH(QString, relative);
        QFETCH(bool, inFolder);
        QFETCH(QString, folderRelative);
        QFETCH(QString, serverRelative);

        const QString root = _folder->cleanPath();
        const QString number = _folder->alias().mid(1);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%R"), root.mid(1)).replace(QStringLiteral("%1"), number);
        };
        QString path = root + fill(relative);
        if (relative.startsWith(QStringLiteral("%U"))) {
            path = root.left(root.size() - 3) + root.right(3).toUpper() + relative.mid(2);
        }
        const auto data = SocketApi::FileData::get(_setup.host.get(), path);
        QCOMPARE(data.folder != nullptr, inFolder);
        QCOMPARE(data.folderRelativePath, fill(folderRelative));
        QCOMPARE(data.serverRelativePath, fill(serverRelative));
    }

    // Last: the folder manager's own socket API takes the program's socket name.
    void folderManagerServesItsFoldersOnTheSocket()
    {
        _setup.dropFolder(_folder);
        _api.reset();

        FolderMan manager;
        QVERIFY(manager.socketApi());
        const QString path = manager.socketApi()->serverPath();
        QCOMPARE(path, _setup.runtimeDir.path() + QStringLiteral("/Tessarine/socket"));

        const QString name = QStringLiteral("managed");
        _setup.remote().mkdir(name);
        QVERIFY(QDir(_setup.localRoot.path()).mkpath(name));
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_setup.localRoot.filePath(name));
        definition.targetPath = QLatin1Char('/') + name;
        Folder *folder = manager.addFolder(_setup.state.data(), definition);
        QVERIFY(folder);
        const QString root = folder->cleanPath();

        Client client(path);
        QVERIFY(client.connected);
        QStringList before;
        QVERIFY(client.roundTrip(&before));
        QVERIFY2(before.contains(QStringLiteral("REGISTER_PATH:") + root), qPrintable(before.join(QLatin1Char('|'))));

        // Asked about before it exists, a file's status is pushed once the
        // manager's run brought it.
        client.send(QStringLiteral("RETRIEVE_FILE_STATUS:%1/x.txt\n").arg(root).toUtf8());
        QVERIFY(client.waitFor(QStringLiteral("STATUS:NOP:%1/x.txt").arg(root)));
        _setup.remote().writeFile(name + QStringLiteral("/x.txt"), "x");
        manager.scheduleFolder(folder);
        QVERIFY(client.waitFor(QStringLiteral("STATUS:OK:%1/x.txt").arg(root)));
        QVERIFY(client.waitFor(QStringLiteral("UPDATE_VIEW:") + root));
    }

private:
    // A client of the socket's own, below Qt: it reads only when told to.
    static int connectRaw(const QString &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }

    // Writes everything, letting the program read meanwhile; false when the
    // program closed the connection first.
    static bool sendAll(int fd, const QByteArray &bytes)
    {
        qsizetype sent = 0;
        QDeadlineTimer deadline(120000);
        while (sent < bytes.size() && !deadline.hasExpired()) {
            const ssize_t result = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (result > 0) {
                sent += result;
            } else if (result < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                QTest::qWait(5);
            }
        }
        return sent == bytes.size();
    }

    static bool hungUp(int fd)
    {
        pollfd entry{fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLRDHUP));
    }

    static bool leaveSocketFile(const QString &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        return bound;
    }
};

QTEST_MAIN(TestSocketApi)
#include "tst_socketapi.moc"
