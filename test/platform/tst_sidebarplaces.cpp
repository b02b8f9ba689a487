// The desktop's side-pane places in temporary XDG folders.

#include "platform/sidebarplaces.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using Platform::SidebarPlace;

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    // A file that is missing or cannot be opened gives a null string. QCOMPARE takes that as equal
    // to an empty one, so a comparison with empty text would not prove that the file exists.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString &path, const QString &text)
{
    // The folders that init() puts into the environment do not exist yet, so the parents must be
    // made before the file can be opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

} // namespace

class TestSidebarPlaces : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

private Q_SLOTS:
    void init()
    {
        // Runs before each test function and each data row, so no bookmarks carry over. Assigning
        // the new pointer deletes the folder of the run before.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        qputenv("XDG_CONFIG_HOME", _dir->filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir->filePath(QStringLiteral("data")).toLocal8Bit());
    }

    void gtkBookmarks_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString line = QStringLiteral("file:///home/u/My%20Sync My Sync\n");
        QTest::newRow("a missing file is created with the place") << QString() << line;
        // The text before has no final line break, so one must be added or our place would run on
        // into "Work Work".
        QTest::newRow("the user's places stay before ours")
            << QStringLiteral("file:///home/u/Music\nfile:///home/u/Work Work") << QStringLiteral("file:///home/u/Music\nfile:///home/u/Work Work\n") + line;
        QTest::newRow("a place that is there already is not added again")
            << line + QStringLiteral("file:///home/u/Music\n") << line + QStringLiteral("file:///home/u/Music\n");
    }

    void gtkBookmarks()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // A null text means no file at all, which only the first row asks for.
        if (!before.isNull()) {
            QVERIFY(writeText(Platform::gtkBookmarksFile(), before));
        }
        QVERIFY(Platform::updateSidebarPlaces({}, {{QStringLiteral("/home/u/My Sync"), QStringLiteral("My Sync")}}));
        QCOMPARE(readText(Platform::gtkBookmarksFile()), after);
    }

    void aLineBreakInANameMakesNoSecondLine()
    {
        QVERIFY(Platform::updateSidebarPlaces({}, {{QStringLiteral("/s"), QStringLiteral("a\nfile:///etc b")}}));
        QCOMPARE(readText(Platform::gtkBookmarksFile()), QStringLiteral("file:///s a file:///etc b\n"));
    }

    void removesOnlyThePlacesNamed()
    {
        const SidebarPlace ours{QStringLiteral("/s"), QStringLiteral("Sync")};
        // Two bookmarks share the path /s. Path and name must both match, so "Sync" goes and
        // "Mine" stays.
        QVERIFY(writeText(Platform::gtkBookmarksFile(), QStringLiteral("file:///s Sync\nfile:///s Mine\nfile:///t\n")));
        QVERIFY(Platform::updateSidebarPlaces({ours}, {}));
        QCOMPARE(readText(Platform::gtkBookmarksFile()), QStringLiteral("file:///s Mine\nfile:///t\n"));
    }

    void kdePlacesOnlyWhereTheFileExists()
    {
        // The update still succeeds, since a desktop without the KDE file is no error.
        QVERIFY(Platform::updateSidebarPlaces({}, {{QStringLiteral("/s"), QStringLiteral("Sync")}}));
        QVERIFY(!QFile::exists(Platform::kdePlacesFile()));
    }

    void anUnreadableKdeFileIsLeftAlone()
    {
        // The bookmark element is not closed, so this is no well-formed XML. The update must
        // report failure instead of replacing the text.
        const QString broken = QStringLiteral("<xbel><bookmark href=\"file:///home\">");
        QVERIFY(writeText(Platform::kdePlacesFile(), broken));
        QVERIFY(!Platform::updateSidebarPlaces({}, {{QStringLiteral("/s"), QStringLiteral("Sync")}}));
        QCOMPARE(readText(Platform::kdePlacesFile()), broken);
    }
};

QTEST_GUILESS_MAIN(TestSidebarPlaces)
#include "tst_sidebarplaces.moc"
