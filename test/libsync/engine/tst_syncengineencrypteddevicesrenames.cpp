// Two devices of one user over an end-to-end encrypted folder: a file renamed
// or moved on one device is renamed or moved on the other, and the server
// keeps no plain name (see encrypteddevicesfixture.h for the
// devices and the look at the server).

#include "encrypteddevicesfixture.h"

using namespace EncryptedDevicesFixture;

class TestSyncEngineEncryptedDevicesRenames : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    void devicesConverge_data()
    {
        addConvergeRows({
            {"a file renamed on one device is renamed on the other",
                {QStringLiteral("A Vault/draft-letter.txt=letter-body-text"),
                    QStringLiteral("A Vault/draft-letter.txt>Vault/final-letter.txt")},
                QStringLiteral("Vault/ Vault/final-letter.txt=letter-body-text")},
            {"a file renamed on the second device is renamed on the first",
                {QStringLiteral("A Vault/scan-of-passport.pdf=passport-scan-bytes"),
                    QStringLiteral("B Vault/scan-of-passport.pdf>Vault/passport-copy.pdf")},
                QStringLiteral("Vault/ Vault/passport-copy.pdf=passport-scan-bytes")},
            {"a file moved into a nested folder on one device moves on the other",
                {QStringLiteral("A Vault/loose-receipt.txt=receipt-body Vault/filing-box/"),
                    QStringLiteral("A Vault/loose-receipt.txt>Vault/filing-box/loose-receipt.txt")},
                QStringLiteral("Vault/ Vault/filing-box/ Vault/filing-box/loose-receipt.txt=receipt-body")},
        });
    }

    void devicesConverge() { convergeAndCheck(); }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncryptedDevicesRenames)
#include "tst_syncengineencrypteddevicesrenames.moc"
