/*
 * Checks where a user's local socket endpoint is placed, who may reach it and when a socket file
 * may be replaced. One group feeds makeLocalEndpointDir different runtime and temporary folders
 * and expects a private folder or an empty path. Another starts QLocalServer objects on paths that
 * hold a stale socket, a live server or an ordinary file. The last connects from an unprivileged
 * child process while the parent keeps the server listening. Modes are set with chmod after
 * creation, because the umask would otherwise decide them.
 */
#include "platform/localendpoint.h"

#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FHX;

namespace {

// Uses lstat, so a link is judged by itself and not by its target. The -1 for a missing path
// matches no real mode, and -1 & 077 is 077, so a test for absent group and other bits fails on it
// too.
int mode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// chmod applies the exact bits whatever the umask is, which the folder tests rely on for modes
// such as 0755 and 01777.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// What a server that ended without closing leaves behind: a socket file that
// nobody listens on.
bool leaveStaleSocket(const QString &path)
{
    // Zeroing the structure leaves a terminating zero after the copied path, which therefore has
    // to be shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file. listen is not called, and closing the descriptor does not
    // remove the file, so the path stays behind with nobody answering.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return bound;
}

// Connects as the calling process and says whether the server took it; used
// in the unprivileged child, so it touches nothing of the parent's.
QString connectAs(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return QStringLiteral("no socket in the child");
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    // Saved at once, because the close that follows may overwrite errno.
    const int error = errno;
    ::close(fd);
    // The meaning is turned round here: a connection that succeeds is the failure, and the
    // returned text describes it.
    if (result == 0) {
        return QStringLiteral("another user connected");
    }
    // Only a permission error proves the point. ENOENT or ECONNREFUSED, for example, would mean
    // that the attempt failed before or apart from the access check, so it is reported as a
    // failure.
    if (error != EACCES && error != EPERM) {
        return QStringLiteral("refused for another reason: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    return {};
}

} // namespace

class TestLocalEndpoint : public QObject
{
    Q_OBJECT

private:
    // Each value names one layout that folder() builds. PrivateRuntime has no case in the switch
    // there, since the common setup already produces it.
    enum Place {
        PrivateRuntime,
        NoRuntime,
        RuntimeOpenToOthers,
        TempFolderOfOurs,
        TempFolderTooOpen,
        TempFolderIsALink,
        TempFolderOfAnotherUser,
    };

private Q_SLOTS:
    void folder_data()
    {
        // The expected path is relative to the test's root folder, and an empty one means that no
        // folder may be returned at all.
        QTest::addColumn<int>("place");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a private runtime folder holds the endpoints") << int(PrivateRuntime) << QStringLiteral("xdg/Tessarine");
        QTest::newRow("without a runtime folder a fixed folder of this user in the temporary directory")
            << int(NoRuntime) << QStringLiteral("temp/tessarine-%1").arg(::geteuid());
        QTest::newRow("a runtime folder others can enter is passed over")
            << int(RuntimeOpenToOthers) << QStringLiteral("temp/tessarine-%1").arg(::geteuid());
        QTest::newRow("our private folder left from an earlier run is used again")
            << int(TempFolderOfOurs) << QStringLiteral("temp/tessarine-%1").arg(::geteuid());
        QTest::newRow("a folder under that name that others can enter is refused") << int(TempFolderTooOpen) << QString();
        QTest::newRow("a link under that name is refused") << int(TempFolderIsALink) << QString();
        QTest::newRow("a folder under that name of another user is refused") << int(TempFolderOfAnotherUser) << QString();
    }

    void folder()
    {
        QFETCH(int, place);
        QFETCH(QString, expected);

        QTemporaryDir root;
        const QString xdg = root.path() + QStringLiteral("/xdg");
        const QString temp = root.path() + QStringLiteral("/temp");
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkdir(xdg) && QDir().mkdir(temp) && QDir().mkdir(elsewhere));
        QVERIFY(setMode(xdg, 0700));
        // The same mode as a shared temporary directory: everybody may create entries, but the
        // sticky bit keeps users from removing those of others.
        QVERIFY(setMode(temp, 01777));
        // The name is fixed by the effective user id, for example "tessarine-1000" for user 1000,
        // so the test can occupy it before the call.
        const QString fixed = temp + QStringLiteral("/tessarine-%1").arg(::geteuid());
        QString runtime = xdg;
        switch (place) {
        case NoRuntime:
            runtime.clear();
            break;
        case RuntimeOpenToOthers:
            // The runtime path is still passed on, so its mode alone must make the call fall back
            // to the temporary directory.
            QVERIFY(setMode(xdg, 0755));
            break;
        case TempFolderOfOurs:
            runtime.clear();
            QVERIFY(QDir().mkdir(fixed) && setMode(fixed, 0700));
            break;
        case TempFolderTooOpen:
            runtime.clear();
            QVERIFY(QDir().mkdir(fixed) && setMode(fixed, 0755));
            break;
        case TempFolderIsALink:
            runtime.clear();
            // The link's target is private and belongs to this user, so the link itself is the
            // only ground for refusal.
            QVERIFY(setMode(elsewhere, 0700));
            QVERIFY(QFile::link(elsewhere, fixed));
            break;
        case TempFolderOfAnotherUser: {
            if (!Fixtures::isRoot()) {
                QSKIP("only root can give a folder to another user");
            }
            runtime.clear();
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            // The mode is the accepted 0700, which leaves the owner, changed on the next line, as
            // the only difference from the folder that is used again.
            QVERIFY(QDir().mkdir(fixed) && setMode(fixed, 0700));
            QVERIFY(::chown(QFile::encodeName(fixed).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
            break;
        }
        }

        const QString dir = Platform::makeLocalEndpointDir(runtime, temp);
        // A refused place has no folder to examine, so the case ends once the path is known to be
        // empty.
        if (expected.isEmpty()) {
            QVERIFY2(dir.isEmpty(), qPrintable(dir));
            return;
        }
        QCOMPARE(dir, root.path() + QLatin1Char('/') + expected);
        // Holds for a folder just made as well as for one found, and as lstat is used, a link
        // returned in its place would not pass.
        QCOMPARE(mode(dir), 0700);
        // Every process of the user finds the same folder.
        QCOMPARE(Platform::makeLocalEndpointDir(runtime, temp), dir);
    }

    void pathInTheRuntimeFolder()
    {
        QTemporaryDir xdg;
        QVERIFY(setMode(xdg.path(), 0700));
        // The variable belongs to the whole process. It is put back before the checks, because a
        // failing QCOMPARE or QVERIFY returns at once and would leave the temporary path set for
        // later tests.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg.path()));
        const QString path = Platform::localEndpointPath(QStringLiteral("socket"));
        // A name with a separator would lead out of the endpoint folder into a subfolder, so an
        // empty path is expected for it.
        const QString separated = Platform::localEndpointPath(QStringLiteral("a/b"));
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(path, xdg.path() + QStringLiteral("/Tessarine/socket"));
        QVERIFY(separated.isEmpty());
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0700));
        const QString path = dir.path() + QStringLiteral("/socket");
        QVERIFY(leaveStaleSocket(path));
        QVERIFY(QFileInfo::exists(path));
        // Asked before the server starts: the file exists, but without a listener behind it the
        // endpoint must count as not answering.
        QVERIFY(!Platform::localEndpointAnswers(path));

        QLocalServer server;
        QVERIFY(Platform::listenAtLocalEndpoint(server, path));
        QVERIFY(Platform::localEndpointAnswers(path));
        // No bits for group or others may remain; on Linux, connecting to a socket file needs
        // write permission on it.
        QCOMPARE(mode(path) & 077, 0);

        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(30000));
        // The server learns of the connection through its event loop, which this macro keeps
        // running while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 30000);
    }

    void liveServerIsNotTakenOver()
    {
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0700));
        const QString path = dir.path() + QStringLiteral("/socket");
        QLocalServer first;
        QVERIFY(Platform::listenAtLocalEndpoint(first, path));

        QLocalServer second;
        // The path is held by a listening server, so unlike the stale socket it must not be
        // removed and bound anew.
        QVERIFY(!Platform::listenAtLocalEndpoint(second, path));
        QVERIFY(!second.isListening());

        // The first server still gets the connections.
        QLocalSocket client;
        // Connecting by path shows that the file still leads to the first server; a replaced
        // socket file would send the client elsewhere.
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(30000));
        QTRY_VERIFY_WITH_TIMEOUT(first.hasPendingConnections(), 30000);
    }

    void otherFilesAreLeftAlone()
    {
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0700));
        const QString path = dir.path() + QStringLiteral("/socket");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a socket");
        file.close();

        QLocalServer server;
        // A regular file is neither stale nor live, so listening has to fail, and reading the file
        // again shows that it was not deleted to make room.
        QVERIFY(!Platform::listenAtLocalEndpoint(server, path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a socket"));
    }

    void anotherUserCannotConnect_data()
    {
        QTest::addColumn<bool>("folderOpen");

        QTest::newRow("the private folder keeps another user out") << false;
        QTest::newRow("the socket's own mode keeps another user out of an open folder") << true;
    }

    void anotherUserCannotConnect()
    {
        QFETCH(bool, folderOpen);
        if (!Fixtures::isRoot()) {
            QSKIP("another user is had only by dropping from root");
        }

        // Made where everybody can reach, as the system's temporary directory is.
        QTemporaryDir open;
        QVERIFY(setMode(open.path(), 01777));
        // An empty runtime folder sends the call to the open temporary directory, so the endpoint
        // folder's own mode is what keeps others out.
        const QString dir = Platform::makeLocalEndpointDir(QString(), open.path());
        QVERIFY(!dir.isEmpty());
        if (folderOpen) {
            // With 0755 another user can pass through the folder and reach the socket, which
            // leaves the socket file's mode as the only barrier.
            QVERIFY(setMode(dir, 0755));
        }
        const QString path = dir + QStringLiteral("/socket");
        QLocalServer server;
        QVERIFY(Platform::listenAtLocalEndpoint(server, path));

        // The child hands back an empty text when it was refused for lack of permission, and
        // otherwise a description that becomes the test's message.
        const QString failure = Fixtures::runUnprivileged([path]() { return connectAs(path); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Checked from the server's side as well, so the verdict does not rest on the child's
        // report alone.
        QVERIFY(!server.hasPendingConnections());

        // This user still connects.
        QVERIFY(Platform::localEndpointAnswers(path));
    }
};

QTEST_GUILESS_MAIN(TestLocalEndpoint)
#include "tst_localendpoint.moc"
