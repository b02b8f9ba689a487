// The import of an earlier client's configuration: legacy settings files in
// temporary folders where the program looks for them, the import boxes
// answered by the test as the user, and the result read back from the
// account manager and the program's own settings file.

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "dialogs/legacyaccountselectiondialog.h"

#include "config/configfile.h"

#include "windowanswerer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

// One account to be written into a legacy file. The user name also yields the URL and the display
// name there, so two accounts with different users differ in all three.
struct LegacyAccount
{
    // Names the settings group in the legacy file only. The import hands out ids of its own: an
    // account stored as "7" can come back as "0" or "1".
    QString id;
    QString user;
};

// Ticks the boxes of these labels' accounts, clears the others, and confirms
// or cancels the selection.
WindowAnswerer::Answer select(const QStringList &labelsToKeep, bool confirm)
{
    // Captures by value because the answer runs later, when the dialog is open and the arguments
    // of select() are gone.
    return [=](QDialog *window) {
        for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
            box->setChecked(labelsToKeep.contains(box->text()));
        }
        confirm ? window->accept() : window->reject();
        return true;
    };
}

} // namespace

// The tests share one account manager and one set of files on disk. A test writes its files first,
// then sets up the answers, then calls restore(), and init() puts both shared parts back to empty
// before the next one.
class TestLegacyImport : public QObject
{
    Q_OBJECT

private:
    // Holds both the settings folder and the home folder of the test, so the files the tests write
    // stay below it and vanish with the test object.
    QTemporaryDir _root;

    AccountManager *manager() { return AccountManager::instance(); }

    // A folder below the root and not the root itself, because some of the places searched lie one
    // level above the settings and must still be inside the temporary folder.
    QString confDir() const { return _root.filePath(QStringLiteral("conf")); }
    // Beside the program's settings file, where an earlier client of the
    // same family kept its own.
    QString besideSettings() const { return confDir() + QStringLiteral("/fernhold.cfg"); }

    // The order matters: everyPlaceAnEarlierClientUsedIsSearched_data() refers to these paths by
    // index, 0 to 4. init() deletes all of them, so a path added here is cleaned up as well.
    QStringList candidates() const
    {
        // Depends on HOME and test mode, both set in initTestCase(). Called before that, it would
        // name a folder of the real user.
        const QString genericData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return {genericData + QStringLiteral("/fernHold/fernhold.cfg"), besideSettings(),
            _root.filePath(QStringLiteral("fernHold/fernhold.cfg")), confDir() + QStringLiteral("/stratovel.cfg"),
            _root.filePath(QStringLiteral("Stratovel/stratovel.cfg"))};
    }

    static QString urlOf(const QString &user)
    {
        // Nothing listens there: the imported accounts never reach a server.
        return QStringLiteral("https://127.0.0.1:9/%1").arg(user);
    }

    static void writeLegacyFile(const QString &path, const QList<LegacyAccount> &accounts)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The settings object writes its remaining changes when it is destroyed at the end of this
        // function, so the file is complete before a caller starts the import.
        QSettings legacy(path, QSettings::IniFormat);
        legacy.setValue(QStringLiteral("clientVersion"), QStringLiteral("3.9.0"));
        // The tests use this value to tell whether general settings were imported: moveToTrash()
        // reads true after an import and false when nothing was taken.
        legacy.setValue(QStringLiteral("moveToTrash"), true);
        legacy.setValue(QStringLiteral("BWLimit/useUploadLimit"), 1);
        legacy.setValue(QStringLiteral("BWLimit/uploadLimit"), 200);
        for (const LegacyAccount &account : accounts) {
            // Opens a group such as "Accounts/4", so the keys below become "Accounts/4/url" and so
            // on. It must be closed before the next account, or that one's group would nest inside
            // it.
            legacy.beginGroup(QStringLiteral("Accounts/") + account.id);
            legacy.setValue(QStringLiteral("version"), 13);
            legacy.setValue(QStringLiteral("url"), urlOf(account.user));
            legacy.setValue(QStringLiteral("dav_user"), account.user);
            // The upper-case form, "ONE" for "one", lets a test tell the display name from the
            // user name in labels and in the imported account.
            legacy.setValue(QStringLiteral("displayName"), account.user.toUpper());
            legacy.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
            legacy.setValue(QStringLiteral("webflow_user"), account.user);
            // Older clients let an account follow the program-wide limit.
            legacy.setValue(QStringLiteral("networkUploadLimitSetting"), int(Account::LegacyGlobalLimit));
            legacy.endGroup();
        }
    }

    // The imported accounts as "id:user", in the manager's order.
    QStringList imported()
    {
        QStringList found;
        // Each entry joins the new id and the user, such as "0:one", so one list comparison covers
        // which accounts came in, their ids and their order.
        for (const auto &state : manager()->accounts()) {
            found.append(state->account()->id() + QLatin1Char(':') + state->account()->davUser());
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        // The standard folders of the test's own home, in test mode.
        qputenv("HOME", QFile::encodeName(_root.path()));
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ConfigFile::setConfDir(confDir()));
    }

    void init()
    {
        // The manager is a single instance that outlives each test. It has to let go of the
        // previous test's accounts before the files behind them are removed.
        manager()->shutdown();
        // Two tests turn the forced import on. Left on, it would suppress the boxes that other
        // tests expect to answer.
        manager()->setForceLegacyImport(false);
        QFile::remove(ConfigFile().configFile());
        // A legacy file left in any of these places could be found by the next search and imported
        // in place of the one the test wrote.
        for (const QString &candidate : candidates()) {
            QFile::remove(candidate);
        }
    }

    // Runs while the temporary folder still exists, as that is a member and goes only with the
    // test object.
    void cleanupTestCase() { manager()->shutdown(); }

    void oneAccountIsImportedOnlyWhenTheUserSaysSo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("accounts");

        QTest::newRow("Import takes the account and the general settings")
            << QStringLiteral("Import") << int(AccountManager::AccountsRestoreSuccessFromLegacyVersion)
            << QStringList{QStringLiteral("0:one")};
        // Declining gives the same result value as finding no accounts, so the caller of restore()
        // sees no difference between the two.
        QTest::newRow("Skip leaves the configuration untouched")
            << QStringLiteral("Skip") << int(AccountManager::AccountsNotFound) << QStringList{};
    }

    void oneAccountIsImportedOnlyWhenTheUserSaysSo()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        QFETCH(QStringList, accounts);

        // The stored id is 4 while the expected entry is "0:one", which shows that the old id is
        // not carried over.
        writeLegacyFile(besideSettings(), {{QStringLiteral("4"), QStringLiteral("one")}});
        // Set before the import because the legacy file has no such key. It also means that the
        // program already has a setting of its own, which must not keep the import from being
        // offered.
        ConfigFile().setMonoIcons(true);

        // Must exist before restore() is called, since that call returns only after its box has
        // been answered.
        WindowAnswerer user({WindowAnswerer::clickButton(button)});
        QCOMPARE(int(manager()->restore(true)), result);
        QCOMPARE(user.titles(), QStringList{QStringLiteral("Legacy import")});
        QCOMPARE(user.texts(), QStringList{QStringLiteral("An account was detected from a legacy desktop client.\nShould the account be imported?")});
        QCOMPARE(imported(), accounts);

        const bool taken = !accounts.isEmpty();
        ConfigFile config;
        QCOMPARE(config.moveToTrash(), taken);
        // A setting the legacy file lacks keeps its current value.
        QVERIFY(config.monoIcons());
        QCOMPARE(config.clientPreviousVersionString(), taken ? QStringLiteral("3.9.0") : QString());
        if (taken) {
            // The stored path is the folder, not the file, with symbolic links resolved. The
            // expected value is made canonical too, because a temporary folder may be reached
            // through a link.
            QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), QFileInfo(confDir()).canonicalFilePath());
            const AccountPtr account = manager()->accounts().first()->account();
            QCOMPARE(account->url(), QUrl(urlOf(QStringLiteral("one"))));
            QCOMPARE(account->davDisplayName(), QStringLiteral("ONE"));
            // The program-wide limit the account followed is now its own, and
            // the program-wide keys are gone.
            QCOMPARE(account->uploadLimitSetting(), Account::ManualLimit);
            QCOMPARE(account->uploadLimit(), 200u);
            QVERIFY(!QSettings(config.configFile(), QSettings::IniFormat).contains(QLatin1String(ConfigFile::uploadLimitC)));
        }
    }

    void severalAccountsAreChosenInTheSelectionDialog_data()
    {
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("accounts");

        // The label the dialog is expected to show: display name, " - ", then the URL. select()
        // finds the boxes by this exact text.
        const QString one = QStringLiteral("ONE - ") + urlOf(QStringLiteral("one"));
        const QString seven = QStringLiteral("SEVEN - ") + urlOf(QStringLiteral("seven"));
        QTest::newRow("both accounts take the first free ids")
            << QStringList{one, seven} << true << int(AccountManager::AccountsRestoreSuccessFromLegacyVersion)
            << QStringList{QStringLiteral("0:one"), QStringLiteral("1:seven")};
        // Seven receives id 0, not 1: ids are given out only to the accounts that are really
        // taken, so the one left behind uses none up.
        QTest::newRow("an unticked account stays behind")
            << QStringList{seven} << true << int(AccountManager::AccountsRestoreSuccessFromLegacyVersion)
            << QStringList{QStringLiteral("0:seven")};
        // Confirming with every box cleared ends like cancel in the row below, with
        // AccountsNotFound and no accounts.
        QTest::newRow("no ticked account imports nothing")
            << QStringList{} << true << int(AccountManager::AccountsNotFound) << QStringList{};
        QTest::newRow("cancel imports nothing")
            << QStringList{one, seven} << false << int(AccountManager::AccountsNotFound) << QStringList{};
    }

    void severalAccountsAreChosenInTheSelectionDialog()
    {
        QFETCH(QStringList, kept);
        QFETCH(bool, confirm);
        QFETCH(int, result);
        QFETCH(QStringList, accounts);

        writeLegacyFile(besideSettings(), {{QStringLiteral("1"), QStringLiteral("one")}, {QStringLiteral("7"), QStringLiteral("seven")}});
        WindowAnswerer user({select(kept, confirm)});
        QCOMPARE(int(manager()->restore(true)), result);
        QCOMPARE(user.titles(), QStringList{QStringLiteral("Legacy import")});
        QCOMPARE(imported(), accounts);
        // General settings follow the accounts: they are taken over when at least one account is
        // imported and stay at their defaults after cancel or an empty selection.
        QCOMPARE(ConfigFile().moveToTrash(), !accounts.isEmpty());
    }

    void aForcedImportAsksNothing()
    {
        writeLegacyFile(besideSettings(), {{QStringLiteral("1"), QStringLiteral("one")}, {QStringLiteral("7"), QStringLiteral("seven")}});
        manager()->setForceLegacyImport(true);
        // Has no answers prepared, so that answered() staying 0 shows that no window had to be
        // dealt with.
        WindowAnswerer user({});
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        QCOMPARE(user.answered(), 0);
        // The extra parentheses keep the comma inside the braces from being read by the macro as
        // the start of another argument.
        QCOMPARE(imported(), (QStringList{QStringLiteral("0:one"), QStringLiteral("1:seven")}));
    }

    void everyPlaceAnEarlierClientUsedIsSearched_data()
    {
        QTest::addColumn<int>("candidate");
        // The number is an index into candidates(), so rows and list have to change together.
        QTest::newRow("the shared data folder") << 0;
        QTest::newRow("beside the settings file") << 1;
        QTest::newRow("the family's folder above the settings") << 2;
        QTest::newRow("the other family's file beside the settings") << 3;
        QTest::newRow("the other family's folder above the settings") << 4;
    }

    void everyPlaceAnEarlierClientUsedIsSearched()
    {
        QFETCH(int, candidate);
        const QString path = candidates().at(candidate);
        // init() has removed the other candidates, so this is the only legacy file present and the
        // import can succeed only if this very place is searched.
        writeLegacyFile(path, {{QStringLiteral("2"), QStringLiteral("two")}});
        manager()->setForceLegacyImport(true);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        QCOMPARE(imported(), QStringList{QStringLiteral("0:two")});
        // Checks that the reported folder is that of the candidate just written, again with
        // symbolic links resolved.
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), QFileInfo(path).canonicalPath());
    }

    void aFileWithoutGeneralSettingsIsReportedAfterThePrompt()
    {
        {
            QDir().mkpath(confDir());
            // Written by hand because writeLegacyFile() always adds general settings. The inner
            // block destroys the object, and so writes the file, before restore() reads it.
            QSettings legacy(besideSettings(), QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Accounts/3/url"), urlOf(QStringLiteral("three")));
        }
        // Two answers in the order of the boxes: the user first agrees to the import, then closes
        // the message that it failed.
        WindowAnswerer user({WindowAnswerer::clickButton(QStringLiteral("Import")), WindowAnswerer::clickButton(QStringLiteral("OK"))});
        QCOMPARE(manager()->restore(true), AccountManager::AccountsNotFound);
        QCOMPARE(user.texts(), (QStringList{QStringLiteral("An account was detected from a legacy desktop client.\nShould the account be imported?"),
                                   QStringLiteral("Could not import accounts from legacy client configuration.")}));
        QVERIFY(manager()->accounts().isEmpty());
    }

    void anAccountsVersionWithoutAccountsSkipsTheImport()
    {
        writeLegacyFile(besideSettings(), {{QStringLiteral("1"), QStringLiteral("one")}});
        {
            // Leaves the program's own file with an Accounts group that holds a version but no
            // account. The block ends before restore() so that the value is on disk by then.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Accounts/version"), 13);
        }
        WindowAnswerer user({});
        QCOMPARE(manager()->restore(true), AccountManager::AccountsNotFound);
        // The legacy file is in place and would normally bring up the question. No window at all
        // shows that the import was passed over, not declined.
        QCOMPARE(user.answered(), 0);
        QVERIFY(manager()->accounts().isEmpty());
    }
};

// The import boxes are widgets, so the tests need the application object that this macro creates
// before it runs them.
QTEST_MAIN(TestLegacyImport)
#include "tst_legacyimport.moc"
