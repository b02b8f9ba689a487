/*
 * Checks that soundOutputAvailable() tells a listening sound server from none. The environment is
 * pointed at a temporary runtime folder once, then each row puts nothing, a plain file or a real
 * listening socket at pulse/native, or sets PULSE_SERVER. A scope guard undoes the row's setup,
 * because the folder and the environment are shared by all rows.
 */
#include "platform/soundoutput.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FHX;

namespace {

// A listening Unix socket at `path`, as a sound server keeps one.
int bindSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path has to leave room for the closing zero byte, so a name as long as sun_path is
    // refused too.
    if (fd < 0 || size_t(name.size()) >= sizeof(address.sun_path)) {
        return -1;
    }
    // The terminator is not copied; it comes from the zero-initialised address.
    std::memcpy(address.sun_path, name.constData(), name.size());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must keep it open for as long as the server should seem
    // to listen.
    return fd;
}

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _runtime;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        // Values from the developer's own session would lead the lookup away from the temporary
        // folder.
        qunsetenv("PULSE_SERVER");
        qunsetenv("PULSE_RUNTIME_PATH");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        QVERIFY(QDir(_runtime.path()).mkpath(QStringLiteral("pulse")));
        // A system-wide socket would make the rows that expect no server fail, and the test cannot
        // move it.
        if (QFileInfo::exists(QStringLiteral("/run/pulse/native")) || QFileInfo::exists(QStringLiteral("/var/run/pulse/native"))) {
            QSKIP("A system-wide sound server runs on this machine");
        }
    }

    void theServerIsFoundWhereItListens_data()
    {
        QTest::addColumn<QString>("pulseServer");
        QTest::addColumn<QString>("socketAt");
        QTest::addColumn<bool>("available");

        QTest::newRow("no server anywhere") << QString() << QString() << false;
        QTest::newRow("a plain file where the socket would be is no server") << QString() << QStringLiteral("file") << false;
        QTest::newRow("the socket in the user's runtime folder") << QString() << QStringLiteral("pulse/native") << true;
        QTest::newRow("a server named by the variable") << QStringLiteral("tcp:127.0.0.1:4713") << QString() << true;
    }

    void theServerIsFoundWhereItListens()
    {
        QFETCH(QString, pulseServer);
        QFETCH(QString, socketAt);
        QFETCH(bool, available);

        const QString nativePath = _runtime.filePath(QStringLiteral("pulse/native"));
        int fd = -1;
        // The guard is set before the first QVERIFY, since a failing check returns from the
        // function at once. Closing a Unix socket leaves its name on the disk, so the file is
        // removed separately.
        auto cleanup = qScopeGuard([&] {
            if (fd >= 0) {
                ::close(fd);
            }
            QFile::remove(nativePath);
            qunsetenv("PULSE_SERVER");
        });
        // "file" is a marker for a plain file at the socket's place; other non-empty values are
        // paths below the runtime folder.
        if (socketAt == QLatin1String("file")) {
            QFile file(nativePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (!socketAt.isEmpty()) {
            fd = bindSocket(_runtime.filePath(socketAt));
            QVERIFY(fd >= 0);
        }
        if (!pulseServer.isEmpty()) {
            qputenv("PULSE_SERVER", pulseServer.toUtf8());
        }
        QCOMPARE(Platform::soundOutputAvailable(), available);
    }
};

QTEST_GUILESS_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
