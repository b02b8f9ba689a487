// The set-up wizard's server page under the hosted service's branding: a
// company name is completed under the service's tenant domain, other domains
// need the tenant resolver. Every build has this branding; this program
// starts with it whatever branding the build starts with.

#include "folders/folderman.h"
#include "wizard/fernholdsetuppage.h"
#include "wizard/fernholdwizard.h"

#include "account/tenantauthorizationcheck.h"
#include "config/configfile.h"
#include "config/tessarinetenanttheme.h"
#include "creds/dummycredentials.h"

#include "accountfixture.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// A branding of the test's own, so the result does not depend on which one the build would pick by
// itself.
struct ServiceBranding : TessarineTenantTheme
{
    static bool install() { return installInstance(new ServiceBranding); }
};

// Returns null if the page has no label of that name; the tests use the result without checking
// it.
QLabel *errorLabel(QWidget *page)
{
    return page->findChild<QLabel *>(QStringLiteral("errorLabel"));
}

} // namespace

// Shares one temporary home and one FolderMan among its tests, while each run builds its own
// wizard. The theme belongs to the process, so a test that changes it has to put it back.
class TestWizardPagesTenant : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Declared after _home and so destroyed before the temporary folder is removed.
    std::unique_ptr<FolderMan> _folderMan;

    std::unique_ptr<FernholdWizard> makeWizard()
    {
        auto wizard = std::make_unique<FernholdWizard>();
        // Nothing listens there: requests fail at once.
        AccountPtr account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:1")),
            .credentials = new DummyCredentials,
            .davUser = QStringLiteral("alice")});
        wizard->setAccount(account);
        return wizard;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first, because the pages made later take their texts and address rules from the
        // installed theme.
        QVERIFY(ServiceBranding::install());
        QVERIFY(_home.isValid());
        qputenv("HOME", _home.path().toLocal8Bit());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("conf"))));
        _folderMan = std::make_unique<FolderMan>();
    }

    void companyNamesAreCompletedAndOtherDomainsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("probed");
        QTest::addColumn<QString>("error");

        // In these rows an empty "probed" marks an address that must be refused; the test then
        // expects the error text and no probe.
        QTest::newRow("a company name becomes its address under the product's domain")
            << "acme" << "https://acme.tessarine.com.br" << QString();
        QTest::newRow("an address under the product's domain is probed as typed")
            << "https://acme.tessarine.com.br" << "https://acme.tessarine.com.br" << QString();
        // The expected text is taken from the check itself, so rewording the message does not
        // break the test.
        QTest::newRow("another domain is refused without a resolver")
            << "https://cloud.example.org" << QString() << TenantAuthorizationCheck::unauthorizedDomainMessage();
    }

    void companyNamesAreCompletedAndOtherDomainsRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, probed);
        QFETCH(QString, error);

        auto wizard = makeWizard();
        wizard->show();
        wizard->setStartId(FernholdWizard::PageServerSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->currentPage());
        QVERIFY(page);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("serverAddressDescriptionLabel"))->text(),
            QStringLiteral("Digite o endereço da sua empresa no Tessarine"));
        QSignalSpy probes(page, &FernholdSetupPage::determineAuthType);
        auto *leUrl = page->findChild<QLineEdit *>(QStringLiteral("leUrl"));
        leUrl->setText(typed);
        // The suffix is shown only as long as the input can be a company name: "acme" has no dot
        // and gets it, a full address does not. isVisibleTo() asks about the label's own state
        // within the page.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("tenantDomainSuffixLabel"))->isVisibleTo(page), !typed.contains(QLatin1Char('.')));
        wizard->next();
        if (probed.isEmpty()) {
            // The refusal may arrive after next() has returned, so the test waits for the label.
            QTRY_VERIFY_WITH_TIMEOUT(errorLabel(page)->isVisible(), 30000);
            QCOMPARE(errorLabel(page)->text(), error);
            QCOMPARE(probes.size(), 0);
            // After a refusal the page must be complete again, or the user could not correct the
            // address and press Next.
            QVERIFY(page->isComplete());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 1, 30000);
        QCOMPARE(probes.first().first().toUrl(), QUrl(probed));
        QCOMPARE(page->currentServerUrl(), probed);
        // Waiting for the server: Next is off and a second press starts
        // nothing.
        QVERIFY(!page->isComplete());
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    }

    // A forced server on a domain the tenant check refuses: the page that
    // hid itself to check the address shows the refusal and a way on.
    void aRefusedForcedServerShowsWhyAndOffersNext()
    {
        Theme *theme = Theme::instance();
        const QString forced = QStringLiteral("https://cloud.example.org");
        theme->setOverrideServerUrl(forced);
        theme->setForceOverrideServerUrl(true);
        // Removes the override on every way out, including a failed check, since the theme
        // outlives this test.
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
        });

        auto wizard = makeWizard();
        wizard->setFHUrl(forced);
        // Created before the page is entered, so that a probe sent on entry would be counted and
        // the 0 below means something.
        QSignalSpy probes(wizard.get(), &FernholdWizard::determineAuthType);
        wizard->show();
        wizard->setStartId(FernholdWizard::PageServerSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->currentPage());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(errorLabel(page)->isVisible(), 30000);
        QVERIFY(page->isVisible());
        QCOMPARE(errorLabel(page)->text(), TenantAuthorizationCheck::unauthorizedDomainMessage());
        // The tenant check comes before the probe: a refused domain is not contacted for its login
        // type.
        QCOMPARE(probes.size(), 0);
        // With a forced server the page is a commit page, so the way on is QWizard's commit button
        // and not Next.
        QAbstractButton *next = wizard->button(QWizard::CommitButton);
        QVERIFY(next->isVisible());
        QVERIFY(next->isEnabled());
    }
};

QTEST_MAIN(TestWizardPagesTenant)
#include "tst_wizardpagestenant.moc"
