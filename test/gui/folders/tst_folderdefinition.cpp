// A sync folder's settings record: what a settings group loads as, what a
// saved record writes, and how aliases become group names and back.

#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

using Values = QMap<QString, QVariant>;

// Every test here is driven by data rows and runs once per row. The loading rows start from raw
// keys, so they pin down the defaults and older keys; the saving rows start from a record and read
// it back through load(), which the loading rows have already tied to plain keys.
class TestFolderDefinition : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    QString settingsFile() const { return _dir.filePath(QStringLiteral("folders.cfg")); }

private Q_SLOTS:
    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("readBack");

        QTest::newRow("slash and colon become tokens and come back")
            << QStringLiteral("a/b:c") << QStringLiteral("a__SLASH__b__COLON__c") << QStringLiteral("a/b:c");
        // The ten tokens stand side by side, so four underscores meet between two of them. Turning
        // the text back relies on each token's own pair of underscores at both ends.
        QTest::newRow("every special character has its token")
            << QStringLiteral("\\?%*|\"<>[]")
            << QStringLiteral("__BSLASH____QMARK____PERCENT____STAR____PIPE____QUOTE____LESS_THAN____GREATER_THAN____"
                              "PAR_OPEN____PAR_CLOSE__")
            << QStringLiteral("\\?%*|\"<>[]");
        // Escaping finds no special character here and leaves the text alone, while unescaping
        // cannot tell it from an escaped star: x__STAR__y goes out unchanged and comes back as
        // x*y.
        QTest::newRow("an alias holding a token text does not come back as it was")
            << QStringLiteral("x__STAR__y") << QStringLiteral("x__STAR__y") << QStringLiteral("x*y");
    }

    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, group);
        QFETCH(QString, readBack);
        // Each direction is compared with its own expected value instead of testing for a round
        // trip, since the last row does not make one.
        QCOMPARE(FolderMan::escapeAlias(alias), group);
        QCOMPARE(FolderMan::unescapeAlias(group), readBack);
    }

    void load_data()
    {
        QTest::addColumn<Values>("stored");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("ignoreHiddenFiles");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgrade");

        QTest::newRow("an empty group loads unpaused, hiding hidden files, without virtual files")
            << Values{} << QStringLiteral("/") << QStringLiteral("/") << false << true << int(Vfs::Off) << false;
        QTest::newRow("a local path without a trailing slash gets one, a target path loses its own")
            << Values{{QStringLiteral("localPath"), QStringLiteral("/home/me/Sync")},
                   {QStringLiteral("targetPath"), QStringLiteral("Photos/")}}
            << QStringLiteral("/home/me/Sync/") << QStringLiteral("/Photos") << false << true << int(Vfs::Off)
            << false;
        // No virtualFilesMode key is stored here. That absence makes the old key count and sets
        // the upgrade flag; the next row stores both keys and gets neither suffix files nor an
        // upgrade.
        QTest::newRow("the old placeholder key alone means suffix files to upgrade")
            << Values{{QStringLiteral("usePlaceholders"), true}, {QStringLiteral("paused"), true},
                   {QStringLiteral("ignoreHiddenFiles"), false}}
            << QStringLiteral("/") << QStringLiteral("/") << true << false << int(Vfs::WithSuffix) << true;
        QTest::newRow("a stored mode wins over the old placeholder key")
            << Values{{QStringLiteral("usePlaceholders"), true}, {QStringLiteral("virtualFilesMode"), QStringLiteral("off")}}
            << QStringLiteral("/") << QStringLiteral("/") << false << true << int(Vfs::Off) << false;
        QTest::newRow("an unknown mode loads as off")
            << Values{{QStringLiteral("virtualFilesMode"), QStringLiteral("xattr")}} << QStringLiteral("/")
            << QStringLiteral("/") << false << true << int(Vfs::Off) << false;
    }

    void load()
    {
        QFETCH(Values, stored);
        QFETCH(QString, localPath);
        QFETCH(QString, targetPath);
        QFETCH(bool, paused);
        QFETCH(bool, ignoreHiddenFiles);
        QFETCH(int, mode);
        QFETCH(bool, upgrade);

        // The file goes before QSettings opens it, so a row sees its own keys alone. The old
        // placeholder row stores paused as true, for one, and the row after it expects false from
        // a missing key.
        QFile::remove(settingsFile());
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("a__SLASH__b"));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        FolderDefinition definition;
        // The keys are read relative to the group opened above; the name passed in supplies only
        // the alias, turned back from a__SLASH__b to a/b.
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("a__SLASH__b"), &definition));
        QCOMPARE(definition.alias, QStringLiteral("a/b"));
        QCOMPARE(definition.localPath, localPath);
        QCOMPARE(definition.targetPath, targetPath);
        QCOMPARE(definition.paused, paused);
        QCOMPARE(definition.ignoreHiddenFiles, ignoreHiddenFiles);
        QCOMPARE(int(definition.virtualFilesMode), mode);
        QCOMPARE(definition.upgradeVfsMode, upgrade);
    }

    void saveWritesEveryStoredValue_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("version");
        QTest::newRow("suffix files are version 2") << int(Vfs::WithSuffix) << 2;
        QTest::newRow("system placeholders are version 3, so older clients skip them") << int(Vfs::WindowsCfApi) << 3;
    }

    void saveWritesEveryStoredValue()
    {
        QFETCH(int, mode);
        QFETCH(int, version);

        QFile::remove(settingsFile());
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Planted beforehand so that its absence after save() proves a removal. The definition
        // below sets no id, and merely skipping the key would leave this one in place.
        settings.setValue(QStringLiteral("navigationPaneClsid"), QUuid::createUuid());
        FolderDefinition definition;
        definition.alias = QStringLiteral("never written");
        definition.localPath = QStringLiteral("/home/me/Sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        definition.targetPath = QStringLiteral("/Photos");
        // ignoreHiddenFiles is left untouched and read back as false further down. A missing key
        // loads as true, so that result also shows that save() writes the flag when it is false.
        definition.paused = true;
        definition.virtualFilesMode = Vfs::Mode(mode);
        FolderDefinition::save(settings, definition);

        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), version);
        // The alias lives in the group's name, which the caller chooses, so a key of its own would
        // be a second and possibly conflicting source.
        QVERIFY(!settings.contains(QStringLiteral("alias")));
        QVERIFY2(!settings.contains(QStringLiteral("navigationPaneClsid")), "a null id removes its key");
        FolderDefinition loaded;
        // No group is open, so both save() and load() work at the top level of the file. The name
        // x becomes the alias and has no bearing on the values compared below.
        FolderDefinition::load(settings, QStringLiteral("x"), &loaded);
        QCOMPARE(loaded.localPath, definition.localPath);
        QCOMPARE(loaded.journalPath, definition.journalPath);
        QCOMPARE(loaded.targetPath, definition.targetPath);
        QCOMPARE(loaded.paused, true);
        QCOMPARE(loaded.ignoreHiddenFiles, false);
        QCOMPARE(int(loaded.virtualFilesMode), mode);
    }
};

QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "tst_folderdefinition.moc"
