// The side-pane entries of the sync folders: the registry store in a
// temporary folder, the desktop's bookmark files in temporary XDG folders.

#include "integration/navigationpanehelper.h"

#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "platform/registry.h"
#include "platform/sidebarplaces.h"

#include "accountfixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

using namespace FHX;
using Platform::RegistryValueType;

namespace {

// Runs NavigationPaneHelper against real Folder objects and compares what it leaves in the
// registry store and in the two bookmark files with literal text. The setup has to redirect the
// XDG variables, the registry folder and the config directory before anything else, since the
// account, the folders and the helper all come after it. addFolder then puts each folder into
// _folders, which owns it, and into the host's list, through which the helper gets to see it. The
// one test function plants foreign and leftover entries, switches the feature on, checks the
// result, and switches it off again. Registry entries appear and vanish some time after the call,
// so the test polls for them.
class TestHost : public QObject, public FolderHost
{
public:
    QList<Folder *> list;

    void scheduleFolder(Folder *) override { }
    void scheduleFolderNow(Folder *) override { }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return list; }
};

// Below this key an entry is a subkey named after its CLSID, which is what hasEntry looks for.
// Below newStartPanelKey the CLSID is the name of a value instead, so there valueOf does the
// checking.
const QString nameSpaceKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
const QString newStartPanelKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");

// A file that is missing or cannot be opened reads as empty text, so a comparison with non-empty
// text fails rather than stops.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The parent folders are made first because the temporary XDG folders start out without them.
// QVERIFY returns from this helper alone; the failure is recorded, but the calling test runs on.
void writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Fully encoded, so a space in the path becomes %20. That matters in the GTK file, where the first
// plain space on a line separates the address from the title.
QString uri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Value type and data as text, "" when missing.
QString valueOf(const QString &key, const QString &name)
{
    // A key that cannot be opened and a value that cannot be read both end as empty text, so the
    // caller cannot tell them apart.
    Platform::RegistryKey opened;
    if (Platform::openRegistryKey(Platform::RegistryKey::currentUser(), key, Platform::RegistryAccess::Read, &opened)
        != Platform::RegistryStatus::Ok) {
        return {};
    }
    Platform::RegistryValue value;
    if (Platform::readRegistryValue(opened, name, &value) != Platform::RegistryStatus::Ok) {
        return {};
    }
    if (Platform::isRegistryStringType(value.type)) {
        QString text = Platform::registryTextFromData(value.data);
        // Registry strings may be stored with their closing NUL. One is cut off, so that data with
        // and without it compares equal.
        if (text.endsWith(QChar(0))) {
            text.chop(1);
        }
        // The text goes in last, so a percent sign in it, as in %systemroot%, is not taken for a
        // place marker. A string of type 1 holding Docs becomes "1 Docs".
        return QStringLiteral("%1 %2").arg(static_cast<int>(value.type)).arg(text);
    }
    // Starts at zero and takes at most four bytes, so shorter data leaves the remaining bytes zero
    // and longer data is not read past the number.
    quint32 number = 0;
    memcpy(&number, value.data.constData(), qMin<size_t>(sizeof(number), value.data.size()));
    // Lower-case hexadecimal without padding: type 4 with the number 65 gives "4 0x41".
    return QStringLiteral("%1 0x%2").arg(static_cast<int>(value.type)).arg(number, 0, 16);
}

} // namespace

class TestNavigationPaneHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    AccountPtr _account;
    AccountStatePtr _state;
    TestHost _host;
    // Owns the folders, while the host's list has bare pointers to the same objects. Declared
    // after the account, its state and the host, so it is also destroyed before them.
    std::vector<std::unique_ptr<Folder>> _folders;
    QString _gtk;
    QString _kde;

    // The alias names the local directory and ends the journal's name, so "a" and "b" share
    // neither. The returned pointer is borrowed and stays good until cleanupTestCase clears
    // _folders.
    Folder *addFolder(const QString &alias, const QString &remotePath)
    {
        const QString local = _dir.filePath(QStringLiteral("local/") + alias);
        QDir().mkpath(local);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = remotePath;
        definition.journalPath = definition.defaultJournalPath(_account) + alias;
        _folders.push_back(std::make_unique<Folder>(definition, _state.data(), createVfsFromPlugin(Vfs::Off), &_host));
        _host.list.append(_folders.back().get());
        return _folders.back().get();
    }

    // Reads the id the definition has at this moment. Switching the feature off resets it, so a
    // caller who needs the id afterwards has to keep a copy.
    static QString clsidOf(const Folder *folder) { return folder->definition().navigationPaneClsid.toString(QUuid::WithBraces); }

    static bool hasEntry(const QString &clsid)
    {
        return Utility::registryKeyExists(Platform::RegistryKey::currentUser(), nameSpaceKey + QLatin1Char('\\') + clsid);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Both variables must be set before the bookmark paths are asked for below, as those are
        // expected to lie under them.
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        Platform::setRegistryFolder(_dir.filePath(QStringLiteral("registry")));
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf"))));
        _gtk = Platform::gtkBookmarksFile();
        _kde = Platform::kdePlacesFile();
        // A path outside the temporary folder would mean the test is about to rewrite the real
        // bookmarks of whoever runs it. A failure here makes Qt Test skip the test functions.
        QVERIFY(_gtk.startsWith(_dir.path()));
        QVERIFY(_kde.startsWith(_dir.path()));

        // Nothing listens there: the account's checks fail at once.
        _account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:9")),
            .credentials = new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
            .davUser = QStringLiteral("alice")});
        _state = AccountStatePtr(new AccountState(_account));
    }

    void cleanupTestCase()
    {
        // The bare pointers go first, so the host never lists a destroyed folder. The folders then
        // go while the account state and the host they were built with still exist.
        _host.list.clear();
        _folders.clear();
        Platform::setRegistryFolder(QString());
    }

    // One long sequence, because each stage needs the state left by the one before: planted
    // entries, switching on, checking, switching off. Whatever was planted as foreign or as the
    // user's own must come through both switches.
    void keepsOneEntryPerFolderAndRemovesOnlyItsOwn()
    {
        const auto hkcu = Platform::RegistryKey::currentUser();
        // Another program's entry, and one an earlier run of ours left.
        const QString foreign = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
        const QString stale = QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
        Utility::registrySetKeyValue(hkcu, nameSpaceKey + QLatin1Char('\\') + foreign, QStringLiteral("ApplicationName"),
            RegistryValueType::String, QStringLiteral("OtherApp"));
        // The unnamed value is the entry's title. Together with the target path set below it gives
        // the pair "/old/place" and "Old place", which is exactly what the leftover bookmark lines
        // carry.
        Utility::registrySetKeyValue(hkcu, nameSpaceKey + QLatin1Char('\\') + stale, QString(), RegistryValueType::String,
            QStringLiteral("Old place"));
        Utility::registrySetKeyValue(hkcu, nameSpaceKey + QLatin1Char('\\') + stale, QStringLiteral("ApplicationName"),
            RegistryValueType::String, QStringLiteral("Stratovel"));
        Utility::registrySetKeyValue(hkcu, QStringLiteral("Software\\Classes\\CLSID\\") + stale + QStringLiteral("\\Instance\\InitPropertyBag"),
            QStringLiteral("TargetFolderPath"), RegistryValueType::String, QStringLiteral("/old/place"));
        // The user's own places, one of them with the same folder under another name.
        const QString userLines = QStringLiteral("file:///home/user/Music Music\nfile:///old/place My own name\n");
        // The leftover line stands between lines of the user, so removing it must take out one
        // line and keep the order of the rest. The line "My own name" has the same address and
        // must stay, so the address alone does not decide.
        writeText(_gtk, userLines + QStringLiteral("file:///old/place Old place\nfile:///home/user/Work\n"));
        // The separator and the Home bookmark are there to show that rewriting the XML keeps
        // elements that belong to others.
        writeText(_kde, QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
            "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
            " <bookmark href=\"file:///home/user\"><title>Home</title></bookmark>\n"
            " <separator/>\n"
            " <bookmark href=\"file:///old/place\"><title>Old place</title></bookmark>\n"
            "</xbel>\n"));

        // Stored before the helper is built, because the helper is expected to report the setting
        // right after construction.
        ConfigFile().setShowInExplorerNavigationPane(true);
        // Alias and server path differ on purpose: the titles expected below are "Docs" and
        // "Photos", so they come from the server path and not from "a" and "b".
        Folder *docs = addFolder(QStringLiteral("a"), QStringLiteral("/Docs"));
        Folder *photos = addFolder(QStringLiteral("b"), QStringLiteral("/Photos"));
        NavigationPaneHelper helper(&_host);
        QVERIFY(helper.showInExplorerNavigationPane());
        QVERIFY(!docs->definition().navigationPaneClsid.isNull());
        QVERIFY(docs->definition().navigationPaneClsid != photos->definition().navigationPaneClsid);
        // The ids are there as soon as the helper is built, but the registry entries follow later,
        // so this runs the event loop for up to 30 seconds until both exist.
        QTRY_VERIFY_WITH_TIMEOUT(hasEntry(clsidOf(docs)) && hasEntry(clsidOf(photos)), 30000);

        // Kept as text because the definition no longer has this id once the feature is switched
        // off, while the last checks still need it.
        const QString clsid = clsidOf(docs);
        const QString docsPath = QDir::toNativeSeparators(docs->cleanPath());
        // The same values are expected in both class trees, the plain one and the one for 32-bit
        // programs on 64-bit Windows.
        for (const QString &base : {QStringLiteral("Software\\Classes\\CLSID\\"), QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\")}) {
            const QString key = base + clsid;
            QCOMPARE(valueOf(key, QString()), QStringLiteral("1 Docs"));
            QCOMPARE(valueOf(key + QStringLiteral("\\DefaultIcon"), QString()),
                QStringLiteral("1 ") + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
            QCOMPARE(valueOf(key, QStringLiteral("System.IsPinnedToNameSpaceTree")), QStringLiteral("4 0x1"));
            QCOMPARE(valueOf(key, QStringLiteral("SortOrderIndex")), QStringLiteral("4 0x41"));
            // Type 2 is the expandable string, so the variable must be stored as written and not
            // already replaced by a path.
            QCOMPARE(valueOf(key + QStringLiteral("\\InProcServer32"), QString()),
                QStringLiteral("2 %systemroot%\\system32\\shell32.dll"));
            QCOMPARE(valueOf(key + QStringLiteral("\\Instance"), QStringLiteral("CLSID")),
                QStringLiteral("1 {0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
            QCOMPARE(valueOf(key + QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("Attributes")), QStringLiteral("4 0x11"));
            QCOMPARE(valueOf(key + QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("TargetFolderPath")),
                QStringLiteral("1 ") + docsPath);
            QCOMPARE(valueOf(key + QStringLiteral("\\ShellFolder"), QStringLiteral("FolderValueFlags")), QStringLiteral("4 0x28"));
            // The top bit is set, so this number does not fit a signed 32-bit integer; valueOf
            // reads it unsigned.
            QCOMPARE(valueOf(key + QStringLiteral("\\ShellFolder"), QStringLiteral("Attributes")), QStringLiteral("4 0xf080004d"));
        }
        QCOMPARE(valueOf(nameSpaceKey + QLatin1Char('\\') + clsid, QString()), QStringLiteral("1 Docs"));
        QCOMPARE(valueOf(nameSpaceKey + QLatin1Char('\\') + clsid, QStringLiteral("ApplicationName")), QStringLiteral("1 Tessarine"));
        QCOMPARE(valueOf(newStartPanelKey, clsid), QStringLiteral("4 0x1"));

        // Ours from before is gone, the other program's stays.
        QVERIFY(!hasEntry(stale));
        QVERIFY(hasEntry(foreign));

        // The desktop's places: the user's stay where they were, ours follow.
        const QString ours = uri(docs->cleanPath()) + QStringLiteral(" Docs\n") + uri(photos->cleanPath()) + QStringLiteral(" Photos\n");
        // Compares the whole file, which fixes the order too: three user lines as before, then
        // Docs and Photos in the order of the host's list.
        QCOMPARE(readText(_gtk), userLines + QStringLiteral("file:///home/user/Work\n") + ours);
        const QString kde = readText(_kde);
        QVERIFY(kde.contains(QStringLiteral("<title>Home</title>")));
        QVERIFY(kde.contains(QStringLiteral("<separator/>")));
        QVERIFY(!kde.contains(QStringLiteral("Old place")));
        QVERIFY(kde.contains(QStringLiteral("href=\"%1\"").arg(uri(docs->cleanPath()))));
        QVERIFY(kde.contains(QStringLiteral("<title>Photos</title>")));
        QVERIFY(kde.indexOf(QStringLiteral("Home")) < kde.indexOf(QStringLiteral("Photos")));
        // The checks above look for pieces of text only. Reading to the end shows that the file is
        // still well-formed XML; atEnd also turns true on an error, so the error is asked for
        // after the loop.
        QXmlStreamReader reader(kde);
        while (!reader.atEnd()) {
            reader.readNext();
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + QLatin1Char('\n') + kde));

        // Switched off: every entry of ours goes, nothing else.
        helper.setShowInExplorerNavigationPane(false);
        // The id is reset within the call, whereas the registry entry may go later and is polled
        // for.
        QVERIFY(docs->definition().navigationPaneClsid.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!hasEntry(clsid), 30000);
        QVERIFY(!hasEntry(clsidOf(photos)));
        // Empty text stands for a missing value here, so the value named after the CLSID has to go
        // along with the entry.
        QVERIFY(valueOf(newStartPanelKey, clsid).isEmpty());
        QVERIFY(hasEntry(foreign));
        // The leftover line does not come back, and the user's three lines are exactly as they
        // were.
        QCOMPARE(readText(_gtk), userLines + QStringLiteral("file:///home/user/Work\n"));
        QVERIFY(!readText(_kde).contains(QStringLiteral("Photos")));
        QVERIFY(readText(_kde).contains(QStringLiteral("<title>Home</title>")));
    }
};

// No display is needed, but a core application is: the polling runs its event loop and the icon
// check asks for the program's path.
QTEST_GUILESS_MAIN(TestNavigationPaneHelper)
#include "tst_navigationpanehelper.moc"
