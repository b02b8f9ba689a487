// Showing a file in the file manager: a stand-in file manager owns
// "org.freedesktop.FileManager1" on the test's private session bus, in a
// thread of its own so that it answers while the caller waits.

#include "integration/revealinfilemanager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");

// The class info sets the D-Bus interface under which the slots are exported. Without it Qt would
// derive an interface name from the class, and calls addressed to the real name would not match.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Returns a copy made under the lock, since a slot may append from the service thread at the
    // same time.
    QStringList calls() const
    {
        QMutexLocker lock(&_mutex);
        return _calls;
    }

public Q_SLOTS:
    // Name and parameters are the D-Bus signature, a list of strings and a string, so renaming a
    // slot or changing its parameters makes the caller's request fail.
    void ShowItems(const QStringList &uris, const QString &startupId) { record(QStringLiteral("ShowItems"), uris, startupId); }
    void ShowFolders(const QStringList &uris, const QString &startupId) { record(QStringLiteral("ShowFolders"), uris, startupId); }
    void ShowItemProperties(const QStringList &uris, const QString &startupId)
    {
        record(QStringLiteral("ShowItemProperties"), uris, startupId);
    }

private:
    // Writes a call as one line, such as "ShowItems uri1,uri2", which the tests compare as a
    // whole. The startup id is dropped and therefore not checked.
    void record(const QString &method, const QStringList &uris, const QString &)
    {
        QMutexLocker lock(&_mutex);
        _calls.append(method + QLatin1Char(' ') + uris.join(QLatin1Char(',')));
    }

    mutable QMutex _mutex;
    QStringList _calls;
};

// Catches what would go to the desktop's handler of local folders.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Found by its name: setUrlHandler is given the text "open", so this must stay a slot and both
    // names must change together.
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TestRevealInFileManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QThread _serviceThread;
    FakeFileManager *_fileManager = nullptr;
    OpenedUrls _opened;
    // A named connection of its own, so the service is a different bus client from the shared
    // session connection.
    QString _connectionName = QStringLiteral("fake-file-manager");

    void startService()
    {
        _fileManager = new FakeFileManager;
        // Moved before it is registered, so that calls are delivered in the service thread. In the
        // test's thread they would wait for an event loop that is blocked during the call.
        _fileManager->moveToThread(&_serviceThread);
        _serviceThread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connectionName);
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), _fileManager,
            QDBusConnection::ExportAllSlots));
        // The name is claimed last; a caller who finds it on the bus will then also find the
        // object.
        QVERIFY(bus.registerService(service));
    }

    void stopService()
    {
        QDBusConnection bus(_connectionName);
        bus.unregisterService(service);
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(_connectionName);
        _serviceThread.quit();
        // The object may be deleted from this thread only once its own thread has ended, hence the
        // wait before the delete.
        _serviceThread.wait();
        delete _fileManager;
        _fileManager = nullptr;
    }

    // Resolves symbolic links, including any in the temporary folder's own path. The path must
    // exist, since canonicalFilePath is empty otherwise.
    QString uri(const QString &path) const
    {
        return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()).toString(QUrl::FullyEncoded);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test function, as none of them can work without a bus.
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a session bus (run inside dbus-run-session)");
        }
        QVERIFY(_dir.isValid());
        QVERIFY(QDir(_dir.path()).mkpath(QStringLiteral("Sync/Sub folder")));
        // Quotes, a space and $(x) would be altered or run if the name went through a shell
        // command, so they show that it travels as plain data.
        QFile file(_dir.filePath(QStringLiteral("Sync/Sub folder/it's \"quoted\" $(x).txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("Sync/Sub folder")), _dir.filePath(QStringLiteral("link"))));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_opened, "open");
    }

    // The handler points to a member of this object, so it is taken back before that member goes.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Runs before each data row, so an address caught in one row cannot count in the next.
    void init() { _opened.urls.clear(); }

    void asksTheFileManager_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a folder is opened itself")
            << QStringLiteral("Sync/Sub folder") << QStringLiteral("ShowFolders %1").arg(uri(_dir.filePath(QStringLiteral("Sync/Sub folder"))));
        const QString file = QStringLiteral("Sync/Sub folder/it's \"quoted\" $(x).txt");
        QTest::newRow("a file is shown in its folder, its name passed as data")
            << file << QStringLiteral("ShowItems %1").arg(uri(_dir.filePath(file)));
        QTest::newRow("a symbolic link is shown as its target")
            << QStringLiteral("link") << QStringLiteral("ShowFolders %1").arg(uri(_dir.filePath(QStringLiteral("Sync/Sub folder"))));
    }

    void asksTheFileManager()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        startService();
        revealInFileManager(_dir.filePath(path));
        // Read without polling, so the request must have been handled by the time
        // revealInFileManager returns. The copy has to be taken before stopService deletes the
        // recorder.
        const QStringList calls = _fileManager->calls();
        stopService();
        // Compares the whole list, so a second request would fail the test as well as a wrong one.
        QCOMPARE(calls, QStringList{expected});
        QVERIFY(_opened.urls.isEmpty());
    }

    void opensTheFolderWithoutAFileManager_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("opened");
        QTest::newRow("a folder opens itself") << QStringLiteral("Sync/Sub folder") << QStringLiteral("Sync/Sub folder");
        QTest::newRow("a file opens its folder")
            << QStringLiteral("Sync/Sub folder/it's \"quoted\" $(x).txt") << QStringLiteral("Sync/Sub folder");
    }

    void opensTheFolderWithoutAFileManager()
    {
        QFETCH(QString, path);
        QFETCH(QString, opened);
        // A file manager already running on this bus would take the request, and the handler would
        // see nothing.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service));
        revealInFileManager(_dir.filePath(path));
        // Exactly one address is expected. For the file with the quotes it is that of "Sync/Sub
        // folder", not of the file.
        QCOMPARE(_opened.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(_dir.filePath(opened)).canonicalFilePath())});
    }

    // The service runs here so that a request for the missing file would be seen; both recorders
    // have to stay empty.
    void showsNothingForAMissingPath()
    {
        startService();
        revealInFileManager(_dir.filePath(QStringLiteral("Sync/missing.txt")));
        const QStringList calls = _fileManager->calls();
        stopService();
        QVERIFY(calls.isEmpty());
        QVERIFY(_opened.urls.isEmpty());
    }
};

// QDesktopServices belongs to Qt Gui, so this test needs the GUI application that the guiless
// variant would not create.
QTEST_MAIN(TestRevealInFileManager)
#include "tst_revealinfilemanager.moc"
