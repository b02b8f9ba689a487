// One sync folder end to end: a real local folder and journal, its engine
// talking to the server emulator over loopback HTTPS, the watcher on the
// folder, the settings file, and the plug-ins for virtual files: suffix files,
// and on-demand files served to other programs through the layer's mount.

#include "folders/folder.h"

#include "account/account.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "folders/folderhost.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "platform/dirchanges.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "dialogs/vfsdownloaderrordialog.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

using namespace FHX;

namespace {

// Starts a queued folder as the folder manager would: one run at a time, a
// request during a run runs after it, a paused folder not at all.
class TestHost : public QObject, public FolderHost
{
public:
    QList<Folder *> list;
    int scheduled = 0;
    int scheduledNow = 0;

    void track(Folder *folder)
    {
        list.append(folder);
        connect(folder, &Folder::syncFinished, this, [this, folder] {
            _running = false;
            if (_pending) {
                _pending = false;
                scheduleFolder(folder);
            }
        });
    }

    void scheduleFolder(Folder *folder) override
    {
        ++scheduled;
        if (folder->syncPaused()) {
            return;
        }
        if (_running) {
            _pending = true;
            return;
        }
        _running = true;
        QMetaObject::invokeMethod(folder, [folder] { folder->startSync(); }, Qt::QueuedConnection);
    }
    void scheduleFolderNow(Folder *folder) override
    {
        ++scheduledNow;
        scheduleFolder(folder);
    }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return list; }

    bool _running = false;
    bool _pending = false;
};

int maxQueuedEvents()
{
    QFile setting(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt() : 0;
}

using Fixtures::readFile;

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The file's state as the client's own placeholder operations read it.
bool isDehydrated(const QString &path)
{
    const auto state = Platform::readPlaceholderState(path);
    return state && state->dehydrated;
}

// Whether a file system is mounted exactly at `path`.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted) {
            return true;
        }
    }
    return false;
}

// The entries below `root`, folders with a trailing "/", sorted.
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries.append(QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries;
}

// `program` run on the file in another process, while the event loop keeps
// running for the folder that answers its request; its output, empty when it
// failed.
QByteArray runInAnotherProcess(const QString &program, const QString &path)
{
    QProcess reader;
    reader.start(program, {path});
    if (!reader.waitForStarted(30000)) {
        return {};
    }
    QSignalSpy finished(&reader, &QProcess::finished);
    if (!finished.wait(120000) && reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished(30000);
        return {};
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        qWarning() << program << "failed:" << reader.readAllStandardError();
        return {};
    }
    return reader.readAllStandardOutput();
}

// `cat` of the file in another process; empty when it failed.
QByteArray readInAnotherProcess(const QString &path)
{
    return runInAnotherProcess(QStringLiteral("cat"), path);
}

} // namespace

class TestFolder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    QTemporaryDir _emptyPluginDir;
    QTemporaryDir _registry;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    AccountStatePtr _state;
    std::unique_ptr<TestHost> _host;
    int _serial = 0;

    Emulator::FileTree &remote() { return _server->user(QStringLiteral("alice"))->files(); }

    // A folder on a fresh local directory and a fresh server folder.
    std::unique_ptr<Folder> makeFolder(Vfs::Mode mode = Vfs::Off, bool paused = false)
    {
        ++_serial;
        const QString name = QStringLiteral("f%1").arg(_serial);
        remote().mkdir(name);
        QDir(_localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = QLatin1Char('/') + name;
        definition.journalPath = definition.defaultJournalPath(_account);
        definition.virtualFilesMode = mode;
        definition.paused = paused;
        auto folder = std::make_unique<Folder>(definition, _state.data(), createVfsFromPlugin(mode), _host.get());
        _host->track(folder.get());
        return folder;
    }

    // One whole run, started as the folder manager starts it.
    bool sync(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _host->scheduleFolder(folder);
        return finished.wait(60000);
    }

    QString remoteName(Folder *folder, const QString &file) const
    {
        return folder->remotePath().mid(1) + QLatin1Char('/') + file;
    }

    // Empty while the server has no such file.
    QByteArray remoteContent(Folder *folder, const QString &file)
    {
        const auto *node = remote().find(remoteName(folder, file));
        return node ? remote().content(node) : QByteArray();
    }

    QSettings settings() const { return QSettings(ConfigFile().configFile(), QSettings::IniFormat); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid() && _registry.isValid());
        // Sync roots of on-demand folders are registered in a store of the test's own.
        Platform::setRegistryFolder(_registry.path());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Files ending in ".ignored" are never synced.
        writeFile(_confDir.filePath(QStringLiteral("sync-exclude.lst")), "*.ignored\n");
        // Runs that delete everything ask first.
        ConfigFile().setPromptDeleteFiles(true);
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // Account states check the server from the process's default TLS set-up.
        ConnectionFixture::trustEverywhere(_server->certificate());
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _state = AccountStatePtr(new AccountState(_account));
    }

    void init() { _host = std::make_unique<TestHost>(); }

    void cleanupTestCase() { setVfsPluginFolder(QString()); }

    void syncsWatchedLocalEditsAndServerEdits()
    {
        auto folder = makeFolder();
        remote().writeFile(remoteName(folder.get(), QStringLiteral("a.txt")), "one");

        folder->registerFolderWatcher();
        QVERIFY(folder->folderWatcher());
        QSignalSpy reported(folder->folderWatcher(), &FolderWatcher::pathChanged);
        const QString testFile = folder->path() + QStringLiteral(".stratovelsync.log");
        QTRY_VERIFY_WITH_TIMEOUT(reported.contains(QVariantList{testFile}), 30000);

        QVERIFY(sync(folder.get()));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("one"));
        const QByteArray syncedEtag = folder->lastEtag();
        QVERIFY(!syncedEtag.isEmpty());

        // A local edit reaches the server through the watcher alone, once the
        // run's own writes no longer count as the run's.
        const QString edited = folder->path() + QStringLiteral("a.txt");
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncEngine().wasFileTouched(edited), 30000);
        writeFile(folder->path() + QStringLiteral("a.txt"), "two, edited locally");
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), QStringLiteral("a.txt")),
            QByteArray("two, edited locally"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!_host->_running, 60000);

        // The root ETag the last run saw queues nothing; a changed one does.
        const int before = _host->scheduled;
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, folder->lastEtag()),
            Q_ARG(QDateTime, QDateTime::currentDateTimeUtc()));
        QCOMPARE(_host->scheduled, before);

        remote().writeFile(remoteName(folder.get(), QStringLiteral("a.txt")), "three, edited on the server");
        const QByteArray serverEtag = remote().find(folder->remotePath().mid(1))->etag;
        QVERIFY(serverEtag != folder->lastEtag());
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        QMetaObject::invokeMethod(folder.get(), "etagRetrieved", Q_ARG(QByteArray, serverEtag),
            Q_ARG(QDateTime, QDateTime::currentDateTimeUtc()));
        QCOMPARE(_host->scheduled, before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("a.txt")),
            QByteArray("three, edited on the server"), 60000);
    }

    void aNewNameThatCannotBeSyncedStartsASync()
    {
        // The sync tells the user of the name and offers to rename the file;
        // without it the file would wait, unmentioned, for the next sync.
        auto folder = makeFolder();
        const QString name = QStringLiteral("plan: draft.txt");
        writeFile(folder->path() + name, "the plan");
        const int before = _host->scheduled;
        folder->slotWatchedPathChanged(QString(folder->path() + name), Folder::ChangeReason::Other);
        QTRY_COMPARE_WITH_TIMEOUT(_host->scheduled, before + 1, 30000);
    }

    void changesLostInAnOverflowAreFoundByReadingTheWholeFolder()
    {
        const int queueLimit = maxQueuedEvents();
        if (queueLimit <= 0 || queueLimit > 4'000'000) {
            QSKIP("the kernel's queue limit is unknown or too large to fill here");
        }
        const auto release = qScopeGuard([] { Platform::DirectoryChanges::holdReadsForTesting(false); });
        auto folder = makeFolder();
        remote().writeFile(remoteName(folder.get(), QStringLiteral("sub/old.txt")), "old");
        folder->registerFolderWatcher();
        FolderWatcher *watcher = folder->folderWatcher();
        QVERIFY(watcher);
        QSignalSpy lost(watcher, &FolderWatcher::lostChanges);
        QSignalSpy reported(watcher, &FolderWatcher::pathChanged);
        QTRY_VERIFY_WITH_TIMEOUT(reported.contains(QVariantList{QString(folder->path() + QStringLiteral(".stratovelsync.log"))}), 30000);
        QVERIFY(sync(folder.get()));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("sub/old.txt")));

        // While the watcher is trusted, a run reads only what it reported.
        writeFile(folder->path() + QStringLiteral("before.txt"), "before");
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), QStringLiteral("before.txt")), QByteArray("before"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!_host->_running, 60000);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);

        // More changes than the kernel queues while nobody reads; the files
        // made after that, one of them deep in the tree, are heard of by nobody.
        Platform::DirectoryChanges::holdReadsForTesting(true);
        QFile first(folder->path() + QStringLiteral("first.bin"));
        QFile second(folder->path() + QStringLiteral("second.bin"));
        QVERIFY(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (int i = 0; i < queueLimit / 2 + 100; ++i) {
            QCOMPARE(first.write("1", 1), 1);
            QCOMPARE(second.write("2", 1), 1);
        }
        first.close();
        second.close();
        QStringList unheard;
        for (int i = 0; i < 20; ++i) {
            unheard << QStringLiteral("sub/lost %1.txt").arg(i) << QStringLiteral("lost %1.txt").arg(i);
        }
        for (const QString &name : std::as_const(unheard)) {
            writeFile(folder->path() + name, name.toUtf8());
        }
        const int lostBefore = lost.count();
        const qsizetype reportsBefore = reported.count();
        QList<LocalDiscoveryEnums::LocalDiscoveryStyle> styles;
        QObject listening;
        connect(folder.get(), &Folder::syncFinished, &listening,
            [&styles, &folder] { styles.append(folder->syncEngine().lastLocalDiscoveryStyle()); });
        Platform::DirectoryChanges::holdReadsForTesting(false);

        // The watcher owns up to the loss and names the whole folder.
        QTRY_VERIFY_WITH_TIMEOUT(lost.count() > lostBefore, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(reported.mid(reportsBefore).contains(QVariantList{QVariant(folder->path())}), 60000);
        // The next run reads the whole folder, and every file reaches the server.
        for (const QString &name : std::as_const(unheard)) {
            QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), name), name.toUtf8(), 120000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), QStringLiteral("first.bin")),
            QByteArray(queueLimit / 2 + 100, '1'), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), QStringLiteral("second.bin")),
            QByteArray(queueLimit / 2 + 100, '2'), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!_host->_running, 60000);
        QVERIFY(styles.contains(LocalDiscoveryEnums::FilesystemOnly));
        QCOMPARE(remoteContent(folder.get(), QStringLiteral("sub/old.txt")), QByteArray("old"));
    }

    void ignoredPathIsPinnedExcludedOnlyWhenItExists()
    {
        auto folder = makeFolder(Vfs::WithSuffix);
        QVERIFY(folder->hasVfs());
        // The working directory holds an item of the same relative name, so
        // a test against it would wrongly find the item.
        const QString name = QStringLiteral("gone.ignored");
        QDir::setCurrent(_localRoot.path());
        writeFile(_localRoot.filePath(name), "decoy");

        folder->slotWatchedPathChanged(QString(folder->path() + name), Folder::ChangeReason::Other);
        const auto absent = folder->vfs().pinState(name);
        QVERIFY(absent);
        QVERIFY(*absent != PinState::Excluded);

        writeFile(folder->path() + name, "here");
        folder->slotWatchedPathChanged(QString(folder->path() + name), Folder::ChangeReason::Other);
        const auto present = folder->vfs().pinState(name);
        QVERIFY(present);
        QCOMPARE(*present, PinState::Excluded);
    }

    void pauseIsSavedAndSurvivesReloading()
    {
        auto folder = makeFolder();
        QSignalSpy pausedChanged(folder.get(), &Folder::syncPausedChanged);
        folder->setSyncPaused(true);
        folder->setSyncPaused(true);
        QCOMPARE(pausedChanged.count(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Paused);

        auto stored = settings();
        stored.beginGroup(QStringLiteral("Accounts/%1/Folders/%2").arg(_account->id(), FolderMan::escapeAlias(folder->alias())));
        FolderDefinition loaded;
        FolderDefinition::load(stored, FolderMan::escapeAlias(folder->alias()), &loaded);
        QVERIFY(loaded.paused);
        QCOMPARE(loaded.localPath, folder->definition().localPath);

        const QString alias = folder->alias();
        folder.reset();
        _host->list.clear();
        Folder reloaded(loaded, _state.data(), createVfsFromPlugin(Vfs::Off), _host.get());
        QCOMPARE(reloaded.alias(), alias);
        QVERIFY(reloaded.syncPaused());
        QCOMPARE(reloaded.syncResult().status(), SyncResult::Paused);
        QVERIFY(!reloaded.canSync());
    }

    void termsOfServiceKeepTheUsersPause_data()
    {
        QTest::addColumn<bool>("pausedByUser");
        QTest::newRow("a folder the user paused stays paused after the terms are settled") << true;
        QTest::newRow("a folder paused only for the terms resumes after they are settled") << false;
    }

    void termsOfServiceKeepTheUsersPause()
    {
        QFETCH(bool, pausedByUser);
        auto folder = makeFolder(Vfs::Off, pausedByUser);
        Q_EMIT _state->stateChanged(AccountState::NeedToSignTermsOfService);
        QVERIFY(folder->syncPaused());
        Q_EMIT _state->stateChanged(AccountState::Connected);
        QCOMPARE(folder->syncPaused(), pausedByUser);
    }

    void switchingToSuffixFilesAndHydratingOne()
    {
        auto folder = makeFolder();
        remote().writeFile(remoteName(folder.get(), QStringLiteral("big.bin")), "content on the server");
        QVERIFY(sync(folder.get()));
        QCOMPARE(readFile(folder->path() + QStringLiteral("big.bin")), QByteArray("content on the server"));

        // The switch takes the best plug-in there is; a plug-in folder
        // holding only the suffix plug-in makes that one the best.
        QTemporaryDir onlySuffix;
        QVERIFY(onlySuffix.isValid());
        const QDir plugins(vfsPluginFolder());
        for (const QString &name : plugins.entryList({QStringLiteral("*suffix*")}, QDir::Files)) {
            QVERIFY(QFile::link(plugins.filePath(name), onlySuffix.filePath(name)));
        }
        setVfsPluginFolder(onlySuffix.path());
        const auto restorePlugins = qScopeGuard([] { setVfsPluginFolder(QString()); });
        const Vfs::Mode mode = bestAvailableVfsMode();
        QCOMPARE(mode, Vfs::WithSuffix);
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->definition().virtualFilesMode, mode);
        QVERIFY(folder->virtualFilesEnabled());
        folder->setRootPinState(PinState::OnlineOnly);
        {
            auto stored = settings();
            const QString group = QStringLiteral("Accounts/%1/%3/%2/virtualFilesMode")
                                      .arg(_account->id(), FolderMan::escapeAlias(folder->alias()));
            QCOMPARE(stored.value(group.arg(QStringLiteral("FoldersWithPlaceholders"))).toString(), Vfs::modeToString(mode));
            QVERIFY(!stored.contains(group.arg(QStringLiteral("Folders"))));
        }

        // A new server file arrives as a placeholder, and opening it fetches it.
        remote().writeFile(remoteName(folder.get(), QStringLiteral("new.txt")), "fetched on demand");
        QVERIFY(sync(folder.get()));
        const QString suffix = folder->vfs().fileSuffix();
        QVERIFY(folder->vfs().isDehydratedPlaceholder(folder->path() + QStringLiteral("new.txt") + suffix));
        if (!suffix.isEmpty()) {
            QVERIFY(!QFile::exists(folder->path() + QStringLiteral("new.txt")));
        }

        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        folder->implicitlyHydrateFile(QStringLiteral("new.txt") + suffix);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("new.txt")), QByteArray("fetched on demand"), 60000);

        // Switching back to whole files leaves the folder on the "off" backend.
        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(folder->hasVfs());
    }

    // A folder of whole files switched to on-demand files: online only at the
    // root, its files give their content back and new ones arrive as
    // placeholders that another program's read fills; switched back, every
    // file is whole again after the next run.
    void switchingToOnDemandFilesAndReadingOne()
    {
        auto folder = makeFolder();
        remote().writeFile(remoteName(folder.get(), QStringLiteral("kept.bin")), "whole before the switch");
        QVERIFY(sync(folder.get()));
        const QString kept = folder->path() + QStringLiteral("kept.bin");
        const QString fresh = folder->path() + QStringLiteral("new.txt");
        QCOMPARE(readFile(kept), QByteArray("whole before the switch"));

        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WindowsCfApi);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY2(folder->syncResult().status() != SyncResult::SetupError, qPrintable(folder->syncResult().errorString()));
        folder->setRootPinState(PinState::OnlineOnly);
        for (const QString &path : {QString(), QStringLiteral("kept.bin")}) {
            const auto pin = folder->vfs().pinState(path);
            QVERIFY(pin);
            QCOMPARE(*pin, PinState::OnlineOnly);
        }

        remote().writeFile(remoteName(folder.get(), QStringLiteral("new.txt")), "fetched on demand");
        QVERIFY(sync(folder.get()));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(isDehydrated(kept));
        QVERIFY(isDehydrated(fresh));
        QCOMPARE(QFileInfo(fresh).size(), qint64(17));
        QCOMPARE(*folder->vfs().availability(QString(), Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::OnlineOnly);

        QCOMPARE(readInAnotherProcess(fresh), QByteArray("fetched on demand"));
        QVERIFY(!isDehydrated(fresh));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("new.txt"), &record));
        QCOMPARE(record._type, ItemTypeFile);

        // Always local at the root: the next run fetches what is online only.
        folder->setRootPinState(PinState::AlwaysLocal);
        QVERIFY(sync(folder.get()));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(!isDehydrated(kept));
        QCOMPARE(readFile(kept), QByteArray("whole before the switch"));

        folder->setRootPinState(PinState::OnlineOnly);
        QVERIFY(sync(folder.get()));
        QVERIFY(isDehydrated(kept));
        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(sync(folder.get()));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(readFile(kept), QByteArray("whole before the switch"));
        QCOMPARE(readFile(fresh), QByteArray("fetched on demand"));
    }

    // Another program's read of an on-demand file that the server refuses:
    // the read fails, the folder's result turns to an error that names the
    // codes, and a download error window of its own opens for each failure.
    void aFailedOnDemandDownloadOpensTheDownloadErrorDialog()
    {
        auto folder = makeFolder(Vfs::WindowsCfApi);
        QVERIFY(folder->virtualFilesEnabled());
        folder->setRootPinState(PinState::OnlineOnly);
        remote().writeFile(remoteName(folder.get(), QStringLiteral("plan.txt")), "the plan");
        remote().writeFile(remoteName(folder.get(), QStringLiteral("notes.txt")), "the notes");
        QVERIFY(sync(folder.get()));
        const QString plan = folder->path() + QStringLiteral("plan.txt");
        const QString notes = folder->path() + QStringLiteral("notes.txt");
        QVERIFY(isDehydrated(plan) && isDehydrated(notes));

        const auto openDialogs = [] {
            QList<VfsDownloadErrorDialog *> dialogs;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<VfsDownloadErrorDialog *>(widget);
                if (dialog && dialog->isVisible()) {
                    dialogs.append(dialog);
                }
            }
            return dialogs;
        };
        QVERIFY(openDialogs().isEmpty());

        // The result as the folder's own handler left it.
        QList<SyncResult::Status> statusAtFailure;
        connect(&folder->vfs(), &Vfs::failureHydrating, this,
            [&statusAtFailure, &folder] { statusAtFailure.append(folder->syncResult().status()); });

        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/plan.txt")).withStatus(500).once());
        QCOMPARE(readInAnotherProcess(plan), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 1, 30000);
        QCOMPARE(statusAtFailure, QList<SyncResult::Status>{SyncResult::Error});
        QPointer<VfsDownloadErrorDialog> first = openDialogs().first();
        QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!first->parentWidget());
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("Error downloading plan.txt"));
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(),
            QStringLiteral("plan.txt could not be downloaded."));
        const QString details = first->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->text();
        QVERIFY2(details.startsWith(QStringLiteral("Virtual file download failed with code \"%1\", status \"500\" and error message \"")
                                        .arg(int(QNetworkReply::InternalServerError))),
            qPrintable(details));
        QVERIFY(folder->syncResult().errorStrings().contains(details));
        QVERIFY(isDehydrated(plan));

        // A second failure opens a second window.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/notes.txt")).withStatus(404).once());
        QCOMPARE(readInAnotherProcess(notes), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 2, 30000);
        QCOMPARE(statusAtFailure.size(), 2);
        QPointer<VfsDownloadErrorDialog> second = openDialogs().first() == first ? openDialogs().last() : openDialogs().first();
        QCOMPARE(second->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("Error downloading notes.txt"));

        // OK closes and frees one; the other stays.
        first->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
        QVERIFY(second && second->isVisible());
        delete second;

        // Once the server answers, the read gets the file and no window opens.
        _account->networkAccessManager()->clearConnectionCache();
        QCOMPARE(readInAnotherProcess(plan), QByteArray("the plan"));
        QVERIFY(openDialogs().isEmpty());
    }

    // Deleting an on-demand folder, as quitting the program does, takes its
    // mount away at once although the journal is open under it, and what the
    // journal recorded last (a file another program opened, the entries of a
    // folder it listed) is on the disk.
    void deletingAnOnDemandFolderUnmountsAtOnce()
    {
        auto folder = makeFolder(Vfs::WindowsCfApi);
        QVERIFY(folder->virtualFilesEnabled());
        folder->setRootPinState(PinState::OnlineOnly);
        remote().writeFile(remoteName(folder.get(), QStringLiteral("report.txt")), "the report");
        remote().writeFile(remoteName(folder.get(), QStringLiteral("Listed/b.txt")), "b");
        QVERIFY(sync(folder.get()));
        const QString root = folder->path();
        QVERIFY(isDehydrated(root + QStringLiteral("report.txt")));
        QCOMPARE(readInAnotherProcess(root + QStringLiteral("report.txt")), QByteArray("the report"));
        QTRY_VERIFY_WITH_TIMEOUT(!folder->vfs().isHydrating(), 30000);
        QCOMPARE(runInAnotherProcess(QStringLiteral("ls"), root + QStringLiteral("Listed")), QByteArray("b.txt\n"));
        const QString journalPath = folder->journalDb().databaseFilePath();
        QVERIFY(isMounted(root));
        QElapsedTimer deleting;
        deleting.start();
        folder.reset();
        const qint64 elapsed = deleting.elapsed();
        qInfo() << "The folder was deleted in" << elapsed << "ms";
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY(!isMounted(root));

        SyncJournalDb journal(journalPath);
        const auto typeOf = [&journal](const QByteArray &path) {
            SyncJournalFileRecord record;
            return journal.getFileRecord(path, &record) && record.isValid() ? int(record._type) : -1;
        };
        QCOMPARE(typeOf("report.txt"), int(ItemTypeFile));
        QCOMPARE(typeOf("Listed"), int(ItemTypeDirectory));
        QCOMPARE(typeOf("Listed/b.txt"), int(ItemTypeVirtualFile));
        QCOMPARE(readFile(root + QStringLiteral("report.txt")), QByteArray("the report"));
    }

    // Removing an on-demand folder's sync connection leaves the files that
    // are on the disk and takes away what only the server holds: a file
    // another program opened stays whole and readable, placeholders go, and
    // so do folders that were never listed or held nothing but placeholders.
    void removingAnOnDemandFolderKeepsWhatIsOnTheDisk()
    {
        auto folder = makeFolder(Vfs::WindowsCfApi);
        QVERIFY(folder->virtualFilesEnabled());
        folder->setRootPinState(PinState::OnlineOnly);
        const QStringList remoteFiles = {QStringLiteral("opened.txt"), QStringLiteral("online.txt"), QStringLiteral("Unlisted/a.txt"),
            QStringLiteral("Listed/b.txt"), QStringLiteral("Mixed/read.txt"), QStringLiteral("Mixed/online.txt")};
        for (const QString &file : remoteFiles) {
            remote().writeFile(remoteName(folder.get(), file), "content of " + file.toUtf8());
        }
        QVERIFY(sync(folder.get()));
        const QString root = folder->path();
        writeFile(root + QStringLiteral("mine.txt"), "made here");
        {
            // Old enough that the run takes it as finished.
            QFile mine(root + QStringLiteral("mine.txt"));
            QVERIFY(mine.open(QIODevice::ReadWrite));
            QVERIFY(mine.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        QVERIFY(sync(folder.get()));
        QCOMPARE(remoteContent(folder.get(), QStringLiteral("mine.txt")), QByteArray("made here"));

        // Another program lists two folders and opens three files.
        QVERIFY(!runInAnotherProcess(QStringLiteral("ls"), root + QStringLiteral("Listed")).isEmpty());
        QVERIFY(!runInAnotherProcess(QStringLiteral("ls"), root + QStringLiteral("Mixed")).isEmpty());
        for (const QString &file : {QStringLiteral("opened.txt"), QStringLiteral("Mixed/read.txt")}) {
            QCOMPARE(readInAnotherProcess(root + file), "content of " + file.toUtf8());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!folder->vfs().isHydrating(), 30000);
        QVERIFY(isDehydrated(root + QStringLiteral("online.txt")));
        QVERIFY(isDehydrated(root + QStringLiteral("Listed/b.txt")));

        // Removed as the folder manager removes it.
        folder->wipeForRemoval();
        folder.reset();
        QVERIFY(!isMounted(root));

        QCOMPARE(entriesBelow(root),
            QStringList({QStringLiteral("Mixed/"), QStringLiteral("Mixed/read.txt"), QStringLiteral("mine.txt"), QStringLiteral("opened.txt")}));
        for (const QString &file : {QStringLiteral("opened.txt"), QStringLiteral("Mixed/read.txt")}) {
            QCOMPARE(readFile(root + file), "content of " + file.toUtf8());
            QVERIFY(QFileInfo(root + file).permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner));
            // A plain file again: nothing tells a later folder it was a placeholder.
            QCOMPARE(Platform::readPlaceholderState(root + file).error().code, Platform::notAPlaceholderError);
        }
        QCOMPARE(readFile(root + QStringLiteral("mine.txt")), QByteArray("made here"));
    }

    void missingPluginNeverLeavesTheFolderWithoutBackend()
    {
        auto folder = makeFolder();
        setVfsPluginFolder(_emptyPluginDir.path());
        folder->setVirtualFilesEnabled(true);
        const bool available = isVfsPluginAvailable(Vfs::WithSuffix);
        setVfsPluginFolder(QString());
        if (available) {
            QSKIP("the suffix plug-in stays loaded once a test found it");
        }
        QVERIFY(folder->hasVfs());
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);

        // A folder handed no backend at all is set up on "off" and stays out of sync.
        FolderDefinition definition = folder->definition();
        definition.alias = QStringLiteral("no backend");
        definition.virtualFilesMode = Vfs::WithSuffix;
        Folder withoutBackend(definition, _state.data(), nullptr, _host.get());
        QVERIFY(withoutBackend.hasVfs());
        QCOMPARE(withoutBackend.syncResult().status(), SyncResult::SetupError);
    }

    void massDeletionQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("filesKept");
        QTest::newRow("Proceed with Deletion deletes the local files") << QStringLiteral("Proceed with Deletion") << false;
        QTest::newRow("restoring puts the files back on the server") << QStringLiteral("Restore Files to Server") << true;
        QTest::newRow("closing the box without a choice keeps the files") << QString() << true;
    }

    void massDeletionQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, filesKept);

        auto folder = makeFolder();
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            remote().writeFile(remoteName(folder.get(), QString::fromLatin1(name)), name);
        }
        QVERIFY(sync(folder.get()));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("c.txt")));

        // Everything goes on the server.
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            remote().remove(remote().find(remoteName(folder.get(), QString::fromLatin1(name))), true);
        }

        QString seenText;
        QTimer answering;
        connect(&answering, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible()) {
                    continue;
                }
                answering.stop();
                seenText = box->windowTitle();
                if (answer.isEmpty()) {
                    box->reject();
                    return;
                }
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == answer) {
                        button->click();
                    }
                }
            }
        });
        answering.start(20);

        QVERIFY(sync(folder.get()));
        QCOMPARE(seenText, QStringLiteral("Remove all files?"));
        QVERIFY(!folder->syncPaused());
        if (!filesKept) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder->path() + QStringLiteral("c.txt")), 30000);
            return;
        }
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("c.txt")));
        // The run that follows starts from scratch and uploads the files again.
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(folder.get(), QStringLiteral("c.txt")),
            QByteArray("c.txt"), 60000);
    }

    void encryptedFoldersAreBlacklistedAndRecorded()
    {
        auto folder = makeFolder();
        auto &journal = folder->journalDb();
        const auto addDirectory = [&journal](const QString &path, bool encrypted) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = ItemTypeDirectory;
            record._fileId = path.toUtf8() + "-id";
            record._etag = "etag";
            record._encryptionStatus = encrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted
                                                 : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
            QVERIFY(journal.setFileRecord(record));
        };
        addDirectory(QStringLiteral("A"), true);
        addDirectory(QStringLiteral("A/B"), true);
        addDirectory(QStringLiteral("Plain"), false);

        const auto list = [&journal](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            QStringList entries = journal.getSelectiveSyncList(type, &ok);
            entries.sort();
            return entries;
        };

        folder->removeLocalE2eFiles();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList{QStringLiteral("A/")});
        QCOMPARE(list(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList{QStringLiteral("A/")});
        QCOMPARE(_host->scheduledNow, 1);

        // A second clean-up adds its folder to the record, keeping the first.
        addDirectory(QStringLiteral("C"), true);
        folder->removeLocalE2eFiles();
        const QStringList both{QStringLiteral("A/"), QStringLiteral("C/")};
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), both);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), both);

        // Nothing new: nothing is scheduled, and the record stays.
        const int scheduledBefore = _host->scheduledNow;
        folder->removeLocalE2eFiles();
        QCOMPARE(_host->scheduledNow, scheduledBefore);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), both);
    }

    void lockHandlersDoNotOutliveTheirAnswer()
    {
        _account->setCapabilities(
            QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        auto folder = makeFolder();
        remote().writeFile(remoteName(folder.get(), QStringLiteral("one.odt")), "first");
        remote().writeFile(remoteName(folder.get(), QStringLiteral("two.odt")), "second");
        QVERIFY(sync(folder.get()));

        // Two documents opened in one batch: two lock requests, each answered.
        QSignalSpy answered(_account.data(), &Account::lockFileSuccess);
        folder->slotLockedFilesFound({folder->path() + QStringLiteral("one.odt"), folder->path() + QStringLiteral("two.odt")});
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 2, 30000);
        QVERIFY(remote().find(remoteName(folder.get(), QStringLiteral("one.odt")))->lock.locked);
        QVERIFY(remote().find(remoteName(folder.get(), QStringLiteral("two.odt")))->lock.locked);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy() && !_host->_running, 60000);

        // A later lock answer of the account (here one for no document of
        // this folder) finds no handler of those two left to start a run.
        QSignalSpy started(folder.get(), &Folder::syncStarted);
        Q_EMIT _account->lockFileSuccess();
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        _account->setCapabilities(QVariantMap());
    }

    void caseClashAcceptance_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a file in the folder is removed") << QStringLiteral("Clash.txt") << true;
        QTest::newRow("a path climbing out of the folder is refused") << QStringLiteral("../outside.txt") << false;
        QTest::newRow("an absolute path is refused") << QStringLiteral("/outside.txt") << false;
        QTest::newRow("the folder itself is refused") << QStringLiteral(".") << false;
    }

    void caseClashAcceptance()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, accepted);
        auto folder = makeFolder();
        const QString inside = folder->path() + QStringLiteral("Clash.txt");
        const QString outside = QDir::cleanPath(folder->path() + QStringLiteral("../outside.txt"));
        writeFile(inside, "inside");
        writeFile(outside, "outside");

        QCOMPARE(folder->acceptCaseClashConflictFileName(relativePath), accepted);
        QCOMPARE(QFile::exists(inside), !accepted);
        QVERIFY(QFile::exists(outside));
        QVERIFY(QDir(folder->path()).exists());
    }
};

QTEST_MAIN(TestFolder)
#include "tst_folder.moc"
