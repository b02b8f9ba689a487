#include "account/account.h"
#include "e2ee/clientsideencryptiontokenselector.h"

#include "softtoken.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

bool waitFor(QFuture<void> future)
{
    QFutureWatcher<void> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
    watcher.setFuture(future);
    return future.isFinished() || finished.wait(60000);
}

QStringList labelsOf(const QVariantList &certificates)
{
    QStringList labels;
    for (const auto &entry : certificates) {
        labels.append(entry.toMap().value(QStringLiteral("label")).toString());
    }
    return labels;
}

} // namespace

class TestClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT

    std::unique_ptr<SoftToken::Token> _token;
    SoftToken::TestAuthority _authority;
    SoftToken::TestAuthority _unknownAuthority;
    SoftToken::Identity _older;
    SoftToken::Identity _newer;
    AccountPtr _account;

private Q_SLOTS:
    void initTestCase()
    {
        if (SoftToken::modulePath().isEmpty()) {
            QFAIL("the SoftHSM2 module is missing: run scripts/install-deps.sh");
        }
        _token = std::make_unique<SoftToken::Token>(QStringLiteral("selector"), "so-secret", "1234");
        QVERIFY2(_token->error().isEmpty(), qPrintable(_token->error()));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        SoftToken::CertificateOptions options;
        options.notBefore = now.addDays(-10);
        _older = _authority.issue(options);
        options.notBefore = now.addDays(-2);
        _newer = _authority.issue(options);
        options.notBefore = now.addSecs(-3600);
        const auto untrusted = _unknownAuthority.issue(options);
        options.selfSigned = true;
        const auto selfSigned = _authority.issue(options);
        options.selfSigned = false;
        options.emailProtection = false;
        const auto withoutEmailUsage = _authority.issue(options);

        // Certificate objects only: discovery never looks at keys.
        QVERIFY2(_token->importCertificate(_older.certificate, "01"), qPrintable(_token->error()));
        QVERIFY2(_token->importCertificate(_newer.certificate, "02"), qPrintable(_token->error()));
        QVERIFY2(_token->importCertificate(untrusted.certificate, "03"), qPrintable(_token->error()));
        QVERIFY2(_token->importCertificate(selfSigned.certificate, "04"), qPrintable(_token->error()));
        QVERIFY2(_token->importCertificate(withoutEmailUsage.certificate, "05"), qPrintable(_token->error()));

        _account = Account::create();
    }

    void failingModuleChangesNothing_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::newRow("an empty module path fails and the future still finishes") << QString();
        QTest::newRow("a module named without an absolute path is never loaded") << QStringLiteral("libsofthsm2.so");
        QTest::newRow("a module that does not exist fails") << QStringLiteral("/nonexistent/module.so");
    }

    void failingModuleChangesNothing()
    {
        QFETCH(QString, modulePath);
        _account->setHardwareTokenModuleForTesting(modulePath);
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("kept");
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy setup(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);

        QVERIFY(waitFor(selector.searchForCertificates(_account)));

        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<AccountPtr>(), _account);
        QCOMPARE(setup.count(), 0);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("kept"));
        QVERIFY(selector.discoveredCertificates().isEmpty());
    }

    // Runs before the test authority is trusted.
    void untrustedCertificatesAreListedButNotChosen()
    {
        _account->setHardwareTokenModuleForTesting(SoftToken::modulePath());
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("kept");
        QSignalSpy setup(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);

        QVERIFY(waitFor(selector.searchForCertificates(_account)));

        QCOMPARE(selector.discoveredCertificates().size(), 3);
        QCOMPARE(setup.count(), 0);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("kept"));
    }

    void latestTrustedCertificateIsChosen()
    {
        _authority.trustByDefault();
        _account->setHardwareTokenModuleForTesting(SoftToken::modulePath());
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setup(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QThread *writerThread = nullptr;
        connect(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged, this,
            [&writerThread] { writerThread = QThread::currentThread(); }, Qt::DirectConnection);

        const QFuture<void> future = selector.searchForCertificates(_account);
        QVERIFY(waitFor(future));

        // Sorted latest first; the self-signed one and the one without e-mail
        // protection never enter the list.
        const QVariantList found = selector.discoveredCertificates();
        QCOMPARE(found.size(), 3);
        QCOMPARE(found.at(1).toMap().value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprintOf(_newer.certificate));
        QCOMPARE(found.at(2).toMap().value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprintOf(_older.certificate));
        QCOMPARE(found.at(1).toMap().value(QStringLiteral("certificate")).value<QSslCertificate>(), _newer.certificate);
        QCOMPARE(found.at(1).toMap().keys().size(), 8);

        // The newest one has an unknown issuer, so the next one is taken.
        QCOMPARE(selector.sha256Fingerprint(), fingerprintOf(_newer.certificate));
        QCOMPARE(selector.sha256Fingerprint().size(), 44);
        QCOMPARE(setup.count(), 1);
        QVERIFY(selector.isSetup());
        // The choice is written on the selector's own thread, where the
        // account writes the same fingerprint.
        QCOMPARE(writerThread, selector.thread());
    }

    void clearForgetsWithoutSignal()
    {
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("chosen");
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy setup(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        selector.setSha256Fingerprint("chosen");
        QCOMPARE(changed.count(), 0);
        selector.clear();
        QVERIFY(!selector.isSetup());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(setup.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionTokenSelector)
#include "tst_clientsideencryptiontokenselector.moc"
