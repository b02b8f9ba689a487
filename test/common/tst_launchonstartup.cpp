/*
 * Tests switching start at login on and off through XDG autostart entries, and the quoting of
 * their Exec value. Before each test, init points the XDG variables into a new temporary folder,
 * so the code under test works there and not in the real user's configuration. Tests then plant
 * entries with writeEntry or let setLaunchOnStartup create them, and ask separately about the
 * user's folder and the system folders. The quoting and file name tests call the platform
 * functions directly.
 */
#include "common/utility.h"

#include "platform/autostart.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

const QString appName = QStringLiteral("tessarine-test");

// The extra lines land after Exec, still inside the [Desktop Entry] group, and must bring their
// own line end. A failing QVERIFY returns from this helper only; the calling test is marked as
// failed but runs on.
void writeEntry(const QString &folder, const QByteArray &extraLines)
{
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QLatin1Char('/') + appName + QStringLiteral(".desktop"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Tessarine\nExec=/usr/bin/tessarine\n" + extraLines);
}

} // namespace

class TestLaunchOnStartup : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> _dir;

    QString path(const QString &relative) const { return _dir->filePath(relative); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The reset deletes the
    // previous QTemporaryDir, which removes its folder and the entries in it.
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
        // The list is separated by colons and ordered by precedence: xdg1 comes before xdg2, which
        // systemEntries relies on.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(path(QStringLiteral("xdg1")) + QLatin1Char(':') + path(QStringLiteral("xdg2"))));
    }

    void enableWritesAnEntryAndDisableRemovesIt()
    {
        QVERIFY(!Utility::hasLaunchOnStartup(appName));

        Utility::setLaunchOnStartup(appName, QStringLiteral("Tessarine Desktop"), true);
        // Enabling a second time must leave the same single file, as the content and folder
        // listing below confirm.
        Utility::setLaunchOnStartup(appName, QStringLiteral("Tessarine Desktop"), true);
        QVERIFY(Utility::hasLaunchOnStartup(appName));

        const QString entry = path(QStringLiteral("config/autostart/")) + appName + QStringLiteral(".desktop");
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString expected = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tessarine Desktop\nExec=\"%1\"\n")
                                     .arg(QCoreApplication::applicationFilePath());
        QCOMPARE(QString::fromUtf8(file.readAll()), expected);
        QCOMPARE(QDir(path(QStringLiteral("config/autostart"))).entryList(QDir::Files), QStringList{appName + QStringLiteral(".desktop")});
        // Only the user's own entry changed; the machine's are not ours to write.
        QVERIFY(!Utility::hasSystemLaunchOnStartup(appName));

        Utility::setLaunchOnStartup(appName, QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
        QVERIFY(!QFileInfo::exists(entry));
        // Switching off when no entry is left must do no harm.
        Utility::setLaunchOnStartup(appName, QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
    }

    void switchedOffUserEntryDoesNotCount()
    {
        // The file exists but is switched off, so its presence alone must not count; enabling has
        // to override the Hidden key.
        writeEntry(path(QStringLiteral("config/autostart")), "Hidden=true\n");
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
        Utility::setLaunchOnStartup(appName, QString(), true);
        QVERIFY(Utility::hasLaunchOnStartup(appName));
    }

    void systemEntries_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("expected");

        QTest::newRow("no entry anywhere") << QByteArray() << QByteArray() << false;
        // An empty column means no file in that folder, while a lone line break means an entry
        // without an extra key.
        QTest::newRow("an entry in a later folder counts") << QByteArray() << QByteArray("\n") << true;
        // The search ends at the first folder holding an entry of this name, even though the one
        // in xdg2 is on.
        QTest::newRow("the first folder's switched-off entry decides") << QByteArray("Hidden=true\n") << QByteArray("\n") << false;
        QTest::newRow("Hidden=false is on") << QByteArray("Hidden=false\n") << QByteArray() << true;
    }

    void systemEntries()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, expected);

        if (!first.isEmpty()) {
            writeEntry(path(QStringLiteral("xdg1/autostart")), first.trimmed() + '\n');
        }
        if (!second.isEmpty()) {
            writeEntry(path(QStringLiteral("xdg2/autostart")), second.trimmed() + '\n');
        }
        QCOMPARE(Utility::hasSystemLaunchOnStartup(appName), expected);
        // A system entry must not be reported as the user's own.
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
    }

    void execValueIsQuoted_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("exec");

        QTest::newRow("a plain path is quoted whole") << QStringLiteral("/usr/bin/tessarine") << QStringList() << QStringLiteral("\"/usr/bin/tessarine\"");
        QTest::newRow("blanks stay inside the quotes") << QStringLiteral("/opt/My App/tessarine") << QStringList() << QStringLiteral("\"/opt/My App/tessarine\"");
        // Two rounds of escaping apply: quoting turns $ into \$, then the entry's string rules
        // double the backslash to give \\$. The C++ literal doubles each backslash once more.
        QTest::newRow("a dollar sign is escaped twice") << QStringLiteral("/opt/a$b") << QStringList() << QStringLiteral("\"/opt/a\\\\$b\"");
        QTest::newRow("a double quote is escaped twice") << QStringLiteral("/opt/a\"b") << QStringList() << QStringLiteral("\"/opt/a\\\\\"b\"");
        // One backslash becomes two by quoting and four by the string rules, hence eight in the
        // literal.
        QTest::newRow("a backslash is escaped twice over") << QStringLiteral("/opt/a\\b") << QStringList() << QStringLiteral("\"/opt/a\\\\\\\\b\"");
        QTest::newRow("each argument is quoted on its own")
            << QStringLiteral("/usr/bin/tessarine") << QStringList{QStringLiteral("--confdir"), QStringLiteral("/home/a b/50% $x")}
            << QStringLiteral("\"/usr/bin/tessarine\" \"--confdir\" \"/home/a b/50%% \\\\$x\"");
        // A single percent sign would start a field code in an Exec value, so a literal one is
        // written as %%.
        QTest::newRow("a percent sign is doubled") << QStringLiteral("/opt/50%/t") << QStringList() << QStringLiteral("\"/opt/50%%/t\"");
    }

    void execValueIsQuoted()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QFETCH(QString, exec);
        QCOMPARE(Platform::desktopEntryExecValue(executable, arguments), exec);
    }

    void namesThatAreNoFileNameAreRefused()
    {
        // Joined to config/autostart, this name would lead to config/escape.desktop, the path
        // checked below.
        QVERIFY(!Platform::writeAutostartEntry(QStringLiteral("../escape"), QString(), QStringLiteral("/bin/true")));
        QVERIFY(!Platform::writeAutostartEntry(QString(), QString(), QStringLiteral("/bin/true")));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("config/escape.desktop"))));
    }

    void noApprovalIsNeeded() { QVERIFY(!Utility::launchOnStartupRequiresApproval()); }
};

QTEST_GUILESS_MAIN(TestLaunchOnStartup)
#include "tst_launchonstartup.moc"
