// The key manager's hardware-token mode against a SoftHSM2 token and the
// server emulator over loopback HTTPS: the certificate choice, the PIN and
// its cache, decryption with the key on the token, and a token whose sessions
// were closed under the client's feet.

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include "accountfixture.h"
#include "encryptionhandler.h"
#include "requestdispatcher.h"
#include "scriptedprompt.h"
#include "softtoken.h"
#include "steppedclock.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <vector>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::ServerEmulator;

namespace {

const QByteArray pin = "4711";

// Closes every session of the module that the client has loaded, as a token
// that was pulled out and put back does: the client's session handles become
// invalid.
bool closeTokenSessions()
{
    void *module = dlopen(SoftToken::modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) {
        return false;
    }
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    bool closed = getFunctionList && getFunctionList(&functions) == CKR_OK;
    CK_ULONG count = 0;
    closed = closed && functions->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK;
    std::vector<CK_SLOT_ID> slots(count);
    closed = closed && functions->C_GetSlotList(CK_TRUE, slots.data(), &count) == CKR_OK;
    for (CK_ULONG i = 0; closed && i < count; ++i) {
        closed = functions->C_CloseAllSessions(slots[i]) == CKR_OK;
    }
    dlclose(module);
    return closed;
}

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

} // namespace

class TestClientSideEncryptionToken : public QObject
{
    Q_OBJECT

    std::unique_ptr<SoftToken::Token> _token;
    SoftToken::TestAuthority _authority;
    SoftToken::Identity _user;
    ServerEmulator *_server = nullptr;
    EncryptionHandler *_handler = nullptr;
    QUrl _url;
    AccountPtr _account;
    ScriptedPrompt::Record _record;
    // The key manager's clock; the PIN cache ages by it alone.
    std::shared_ptr<QDateTime> _now = std::make_shared<QDateTime>(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

    void answerPins(const QList<std::optional<QString>> &pins)
    {
        _account->e2e()->setPrompt(std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>(), pins, &_record));
    }

    bool initialize(QSignalSpy &finished)
    {
        const int before = finished.count();
        _account->e2e()->initialize(nullptr);
        return finished.count() > before || finished.wait(60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (SoftToken::modulePath().isEmpty()) {
            QFAIL("the SoftHSM2 module is missing: run scripts/install-deps.sh");
        }
        _token = std::make_unique<SoftToken::Token>(QStringLiteral("e2e"), "so-secret", pin);
        QVERIFY2(_token->error().isEmpty(), qPrintable(_token->error()));
        _authority.trustByDefault();
        _user = _authority.issue(SoftToken::CertificateOptions());
        QVERIFY(!_user.certificate.isNull());
        QVERIFY2(_token->import(_user, "01", QStringLiteral("alice")), qPrintable(_token->error()));
        // A self-signed certificate beside it is never taken.
        SoftToken::CertificateOptions selfSigned;
        selfSigned.selfSigned = true;
        QVERIFY2(_token->importCertificate(_authority.issue(selfSigned).certificate, "02"), qPrintable(_token->error()));

        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _handler = _server->dispatcher().handler<EncryptionHandler>();
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), "secret");
        _account->setProperty("id", QStringLiteral("token"));
        _account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        _account->setAskUserForMnemonic(true);
        _account->setHardwareTokenModuleForTesting(SoftToken::modulePath());
        _account->e2e()->setDateTimeProvider(std::make_unique<SteppedClock>(_now));
    }

    void certificateIsChosenAndTheRightPinLogsIn()
    {
        ClientSideEncryption *e2e = _account->e2e();
        answerPins({QStringLiteral("0000"), QString::fromLatin1(pin)});
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        QSignalSpy discoveryEnded(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken);

        QVERIFY(initialize(finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(discoveryEnded.count(), 1);
        QCOMPARE(_record.pinQuestions, 2);
        QCOMPARE(_record.pinRejections, 1);
        QVERIFY(e2e->useTokenBasedEncryption());
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->canEncrypt());
        QCOMPARE(e2e->paddingMode(), 1);
        QCOMPARE(e2e->getCertificate(), _user.certificate);
        // The server holds the token's certificate, and the account keeps the
        // choice.
        QCOMPARE(QSslCertificate(_handler->publicKey(QStringLiteral("alice")), QSsl::Pem), _user.certificate);
        QCOMPARE(_account->encryptionCertificateFingerprint(), fingerprintOf(_user.certificate));
    }

    void cachedPinLogsInAgainAndTheTokenDecrypts()
    {
        ClientSideEncryption *e2e = _account->e2e();
        answerPins({});
        const int questions = _record.pinQuestions;
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(_record.pinQuestions, questions);
        QVERIFY(e2e->useTokenBasedEncryption());

        const QByteArray secret = EncryptionHelper::generateRandom(32);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, secret);
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
    }

    void cachedPinLastsADay_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("a set-up a second less than a day after the PIN was typed logs in with the cached PIN")
            << qint64(24 * 3600 - 1) << false;
        QTest::newRow("a set-up a day after the PIN was typed asks for it again") << qint64(24 * 3600) << true;
        QTest::newRow("a set-up two days later asks for it again") << qint64(48 * 3600) << true;
    }

    void cachedPinLastsADay()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(bool, askedAgain);
        ClientSideEncryption *e2e = _account->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);

        // Whatever an earlier row cached has aged out; the PIN is typed now.
        *_now = _now->addDays(3);
        answerPins({QString::fromLatin1(pin)});
        const int questions = _record.pinQuestions;
        const int rejections = _record.pinRejections;
        QVERIFY(initialize(finished));
        QCOMPARE(_record.pinQuestions, questions + 1);
        QVERIFY(e2e->useTokenBasedEncryption());

        *_now = _now->addSecs(secondsLater);
        answerPins({QString::fromLatin1(pin)});
        QVERIFY(initialize(finished));

        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(_record.pinQuestions, questions + 1 + (askedAgain ? 1 : 0));
        QCOMPARE(_record.pinRejections, rejections);
        QVERIFY(e2e->useTokenBasedEncryption());
    }

    void tokenWhoseSessionsWereClosedIsSetUpAgain()
    {
        ClientSideEncryption *e2e = _account->e2e();
        answerPins({});
        const int questions = _record.pinQuestions;
        const QByteArray secret = EncryptionHelper::generateRandom(32);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, secret);
        QVERIFY(encrypted);

        QVERIFY(closeTokenSessions());
        // The copy a caller holds points into slots the retry releases; the
        // retry finds its certificate anew.
        const CertificateInformation heldByCaller = e2e->getCertificateInformation();
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(heldByCaller, e2e->paddingMode(), *e2e, *encrypted);

        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
        QCOMPARE(_record.pinQuestions, questions);
        QVERIFY(e2e->useTokenBasedEncryption());
    }

    void forgettingAlsoForgetsThePin()
    {
        ClientSideEncryption *e2e = _account->e2e();
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->forgetSensitiveData();
        QTRY_VERIFY_WITH_TIMEOUT(forgotten.count() >= 1, 30000);
        QVERIFY(!e2e->useTokenBasedEncryption());
        QVERIFY(!e2e->isInitialized());
        QVERIFY(_account->encryptionCertificateFingerprint().isEmpty());

        // The user cancels the PIN question that comes again.
        answerPins({});
        const int questions = _record.pinQuestions;
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(_record.pinQuestions, questions + 1);
        QVERIFY(!e2e->useTokenBasedEncryption());
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionToken)
#include "tst_clientsideencryptiontoken.moc"
