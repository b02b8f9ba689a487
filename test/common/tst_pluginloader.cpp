/*
 * Checks how plug-ins for virtual files are found, vetted and turned into Vfs objects. Prebuilt
 * test plug-ins are copied into a temporary folder, and the loader is pointed at it through
 * setVfsPluginFolder. That setting outlives a single call, so a PluginFolder has to stay alive
 * while the loader functions run, and its destructor resets the setting. The log is captured as
 * well, because the return values alone don't tell why a plug-in was refused.
 */
#include "common/vfsoff.h"
#include "common/vfspluginloader.h"

#include "logcapture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// A plug-in folder of the test's own, holding copies of the test plug-ins
// under the names the loader looks for. Every folder has a fresh path, so a
// copy is a library the process has not loaded yet.
class PluginFolder
{
public:
    // _dir is a member, so it is already constructed when this body asks for its path.
    PluginFolder() { setVfsPluginFolder(_dir.path()); }
    // The reset runs before _dir is destroyed, so the loader isn't left pointing at a deleted
    // folder. Don't nest two of these objects: the inner one resets to the default, not to the
    // outer one's path.
    ~PluginFolder() { setVfsPluginFolder(QString()); }

    // Installs the test plug-in variant as the plug-in of that name
    // ("suffix", "cfapi", "xattr").
    bool install(const QString &variant, const QString &pluginName) const
    {
        // QFile::copy doesn't overwrite, so installing a second variant under the same name in one
        // folder returns false.
        return QFile::copy(builtPlugin(variant), filePath(pluginName));
    }

    QString path() const { return _dir.path(); }
    QString filePath(const QString &pluginName) const
    {
        // The file name decides which mode a plug-in serves: "suffix" gives
        // tessarinesync_vfs_suffix plus the library ending set by the build.
        return _dir.filePath(QStringLiteral("tessarinesync_vfs_") + pluginName + QStringLiteral(TST_VFS_PLUGIN_SUFFIX));
    }

    static QString builtPlugin(const QString &variant)
    {
        return QStringLiteral(TST_VFS_PLUGIN_DIR "/tstvfs_") + variant + QStringLiteral(TST_VFS_PLUGIN_SUFFIX);
    }

private:
    QTemporaryDir _dir;
};

// The result is grouped by level, not in the order of logging. Debug messages are left out, so
// they are allowed where this list must be empty.
QStringList loudMessages(const Fixtures::LogCapture &log)
{
    return log.messages(QtInfoMsg) + log.messages(QtWarningMsg) + log.messages(QtCriticalMsg);
}

} // namespace

class TestPluginLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suffixPlugin_data()
    {
        QTest::addColumn<QString>("variant"); // empty: no plug-in file
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("availabilityWarning"); // empty: none
        QTest::addColumn<QString>("creationMessage");

        // Creation reports this same text for the missing plug-in and for the refused ones; the
        // exact reason appears in the warning of the availability check.
        const QString badMetadata = QStringLiteral("Could not load plugin: not existent or bad metadata");
        QTest::newRow("a well-formed plug-in is loaded and makes its backend")
            << "good" << true << "" << "Created VFS instance from plugin \"tessarinesync_vfs_suffix\"";
        QTest::newRow("a missing plug-in only narrows the modes") << "" << false << "" << badMetadata;
        QTest::newRow("another interface id is refused") << "wrongiid" << false << "Plugin has wrong IID" << badMetadata;
        QTest::newRow("another plug-in type is refused") << "wrongtype" << false << "Plugin has wrong type" << badMetadata;
        QTest::newRow("a version differing in the build number alone is refused")
            << "wrongversion" << false << "Plugin has wrong version" << badMetadata;
        QTest::newRow("a library that cannot be loaded is refused") << "unloadable" << false << "Plugin failed to load:" << badMetadata;
        // Here and in the next row the plug-in counts as available although no backend comes out
        // of it, so callers must still check the result of createVfsFromPlugin for null.
        QTest::newRow("a root object that is no factory makes no backend")
            << "notfactory" << true << "" << "does not implement PluginFactory";
        QTest::newRow("a factory that makes no Vfs makes no backend") << "novfs" << true << "" << "does not create a Vfs instance";
    }

    void suffixPlugin()
    {
        QFETCH(QString, variant);
        QFETCH(bool, available);
        QFETCH(QString, availabilityWarning);
        QFETCH(QString, creationMessage);

        PluginFolder folder;
        if (!variant.isEmpty()) {
            QVERIFY(folder.install(variant, QStringLiteral("suffix")));
        }

        {
            // The block ends this capture before the next one starts, which keeps messages of the
            // availability check out of the creation checks.
            Fixtures::LogCapture log;
            QCOMPARE(isVfsPluginAvailable(Vfs::WithSuffix), available);
            const QStringList warnings = log.messages(QtWarningMsg) + log.messages(QtCriticalMsg);
            if (availabilityWarning.isEmpty()) {
                QCOMPARE(warnings, QStringList());
            } else {
                QCOMPARE(warnings.size(), 1);
                // Comparing just the beginning leaves the rest of the message free to vary, as
                // after "Plugin failed to load:".
                QVERIFY2(warnings.first().startsWith(availabilityWarning), qPrintable(warnings.first()));
            }
        }

        Fixtures::LogCapture log;
        const std::unique_ptr<Vfs> vfs = createVfsFromPlugin(Vfs::WithSuffix);
        // "notfactory" and "novfs" pass the availability check and must still give null here.
        QCOMPARE(bool(vfs), variant == QLatin1String("good"));
        QVERIFY2(!log.matching(creationMessage).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        if (vfs) {
            // The unique_ptr owns the object; a QObject parent would delete it a second time.
            QCOMPARE(vfs->parent(), nullptr);
            QCOMPARE(vfs->mode(), Vfs::WithSuffix);
            QCOMPARE(log.messages(QtCriticalMsg), QStringList());
        } else {
            // The reason must be logged as critical exactly once; on success the creation message
            // may have any level but critical.
            QCOMPARE(log.messages(QtCriticalMsg).filter(creationMessage).size(), 1);
        }
    }

    void offNeedsNoPlugin()
    {
        // With an empty folder in place, the object for Off can't come from a plug-in.
        PluginFolder emptyFolder;
        Fixtures::LogCapture log;
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        const auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        QCOMPARE(vfs->parent(), nullptr);
        QCOMPARE(loudMessages(log), QStringList());
    }

    void unknownModeIsQuietlyUnavailable()
    {
        PluginFolder folder;
        // A working plug-in is present, so mode 42 isn't turned down merely because the folder is
        // empty. Unlike a missing suffix plug-in, it must leave no message at all.
        QVERIFY(folder.install(QStringLiteral("good"), QStringLiteral("suffix")));
        Fixtures::LogCapture log;
        QVERIFY(!isVfsPluginAvailable(static_cast<Vfs::Mode>(42)));
        QVERIFY(!createVfsFromPlugin(static_cast<Vfs::Mode>(42)));
        QCOMPARE(log.messages(), QStringList());
    }

    void bestAvailableVfsMode_data()
    {
        // The rows fix the order of preference: cfapi, then suffix, then xattr, then off. "suffix"
        // is listed before "cfapi" and "xattr" before "suffix", so taking the first one installed
        // would fail.
        QTest::addColumn<QStringList>("installed"); // plug-in names with a good plug-in
        QTest::addColumn<int>("mode");

        QTest::newRow("without plug-ins only off is left") << QStringList{} << int(Vfs::Off);
        QTest::newRow("the suffix plug-in alone gives suffix files") << QStringList{"suffix"} << int(Vfs::WithSuffix);
        QTest::newRow("cloud files are preferred to suffix files") << QStringList{"suffix", "cfapi"} << int(Vfs::WindowsCfApi);
        QTest::newRow("an xattr plug-in comes last") << QStringList{"xattr", "suffix"} << int(Vfs::WithSuffix);
        QTest::newRow("an xattr plug-in alone is taken") << QStringList{"xattr"} << int(Vfs::XAttr);
    }

    void bestAvailableVfsMode()
    {
        QFETCH(QStringList, installed);
        QFETCH(int, mode);

        PluginFolder folder;
        for (const auto &name : std::as_const(installed)) {
            // The same "good" library is copied under each name, so the file name alone makes the
            // difference between the modes.
            QVERIFY(folder.install(QStringLiteral("good"), name));
        }
        QCOMPARE(int(FHX::bestAvailableVfsMode()), mode);
    }

    void pluginsOutsideThePluginFolderAreIgnored()
    {
        // Qt's own search would find this copy through the library paths,
        // which the environment can extend.
        QTemporaryDir elsewhere;
        QVERIFY(QFile::copy(PluginFolder::builtPlugin(QStringLiteral("good")),
            elsewhere.filePath(QStringLiteral("tessarinesync_vfs_suffix" TST_VFS_PLUGIN_SUFFIX))));
        QCoreApplication::addLibraryPath(elsewhere.path());
        // Guards run even when a QVERIFY returns early, and in reverse order: the working
        // directory is restored first, then the library path goes, and last the folder itself is
        // deleted.
        const auto cleanup = qScopeGuard([&elsewhere] {
            QCoreApplication::removeLibraryPath(elsewhere.path());
        });
        const QString workingDirectory = QDir::currentPath();
        // From here a search by relative file name would find the copy too, not just one through
        // the library paths.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        const auto restore = qScopeGuard([&workingDirectory] {
            QDir::setCurrent(workingDirectory);
        });

        PluginFolder emptyFolder;
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QCOMPARE(FHX::bestAvailableVfsMode(), Vfs::Off);
    }

    void pluginFolderIsBesideTheBaseLibrary()
    {
        setVfsPluginFolder(QString());
        QCOMPARE(vfsPluginFolder(), QFileInfo(QStringLiteral(TST_INSTALLED_PLUGIN_DIR)).absoluteFilePath());

        // The folder is not created here: the path comes back as it was set.
        setVfsPluginFolder(QStringLiteral("/tmp/plugins-for-a-test"));
        QCOMPARE(vfsPluginFolder(), QStringLiteral("/tmp/plugins-for-a-test"));
        setVfsPluginFolder(QString());
    }
};

// The generated main creates a QCoreApplication without a GUI. The moc output is included below
// because a class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestPluginLoader)
#include "tst_pluginloader.moc"
