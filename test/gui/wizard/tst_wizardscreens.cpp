// Each page of the account set-up wizard on a real X display (Xvfb), for a
// person to look at: with TESSARINE_TEST_SCREENSHOTS naming a folder, one
// picture per page lands there.

#include "folders/folderman.h"
#include "wizard/fernholdconnectionmethoddialog.h"
#include "wizard/fernholdwizard.h"

#include "config/configfile.h"
#include "creds/dummycredentials.h"

#include "accountfixture.h"
#include "screenshot.h"
#include "virtualdisplay.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtTest/QtTest>

using namespace FHX;

// Qt Test runs the private slots as tests: initTestCase() first, then eachPage() once per row of
// eachPage_data(), then connectionDialog(). ignoreUrl() is a public slot, so it can be invoked by
// name without being run as a test.
class TestWizardScreens : public QObject
{
    Q_OBJECT

public:
    explicit TestWizardScreens(const QString &skipReason)
        : _skipReason(skipReason)
    {
    }

public Q_SLOTS:
    // The pages that send the user to the browser meet no browser here.
    void ignoreUrl(const QUrl &) {}

private:
    QString _skipReason;
    // Declared before _folderMan, so the folder is removed only after the FolderMan is destroyed.
    QTemporaryDir _home;
    std::unique_ptr<FolderMan> _folderMan;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the test functions after it too, so they need no check of
        // their own for a display.
        if (!_skipReason.isEmpty()) {
            QSKIP(qPrintable(_skipReason));
        }
        QVERIFY(_home.isValid());
        // HOME and the configuration folder are redirected before the FolderMan is made, so it
        // starts on the temporary folder and not on the settings of whoever runs the test.
        qputenv("HOME", _home.path().toLocal8Bit());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("conf"))));
        _folderMan = std::make_unique<FolderMan>();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "ignoreUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "ignoreUrl");
    }

    void eachPage_data()
    {
        QTest::addColumn<int>("pageId");
        QTest::addColumn<QString>("name");

        // The second column becomes the name of the picture, so it must differ from row to row or
        // one page overwrites another.
        QTest::newRow("welcome") << int(FernholdWizard::PageWelcome) << "wizard-welcome";
        QTest::newRow("server") << int(FernholdWizard::PageServerSetup) << "wizard-server";
        QTest::newRow("password") << int(FernholdWizard::PageHttpCreds) << "wizard-password";
        QTest::newRow("browser login") << int(FernholdWizard::PageFlow2AuthCreds) << "wizard-browser-login";
        QTest::newRow("terms") << int(FernholdWizard::PageTermsOfService) << "wizard-terms";
        QTest::newRow("folders") << int(FernholdWizard::PageAdvancedSetup) << "wizard-folders";
    }

    void eachPage()
    {
        QFETCH(int, pageId);
        QFETCH(QString, name);

        FernholdWizard wizard;
        // Nothing answers there: the pages show their first state.
        AccountPtr account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:1")),
            .credentials = new DummyCredentials,
            .davUser = QStringLiteral("alice"),
            .davDisplayName = QStringLiteral("Alice Example")});
        wizard.setAccount(account);
        wizard.setProperty("localFolder", _home.filePath(QStringLiteral("Tessarine")));
        wizard.setStartId(pageId);
        // The account, folder and start page have to be in place by now: restart() enters the
        // start page at once, which also gives currentPage() a page before the wizard is shown.
        wizard.restart();
        if (pageId == FernholdWizard::PageServerSetup) {
            wizard.currentPage()->findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(QStringLiteral("https://cloud.example.org"));
        }
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // A page that moved on by itself would otherwise be pictured under the wrong name.
        QCOMPARE(wizard.currentId(), pageId);
        Fixtures::saveScreenshot(&wizard, name);
    }

    void connectionDialog()
    {
        FernholdConnectionMethodDialog dialog;
        dialog.setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        dialog.setHttpRetryEnabled(true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Fixtures::saveScreenshot(&dialog, QStringLiteral("wizard-connection-failed"));
    }
};

int main(int argc, char *argv[])
{
    Fixtures::VirtualDisplay display;
    const bool haveDisplay = display.start();
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that.
    if (haveDisplay) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    // An empty reason means the tests run; without a display the reason ends up in the QSKIP of
    // initTestCase().
    TestWizardScreens test(haveDisplay ? QString() : display.reason());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizardscreens.moc"
