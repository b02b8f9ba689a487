// Two devices of one user over an end-to-end encrypted folder: a file or
// folder deleted on one device, or the encrypted folder itself, is deleted on
// the other (see encrypteddevicesfixture.h for the devices and the look at
// the server).

#include "encrypteddevicesfixture.h"

using namespace EncryptedDevicesFixture;

class TestSyncEngineEncryptedDevicesDeletions : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    void devicesConverge_data()
    {
        addConvergeRows({
            {"a nested folder deleted on one device is deleted on the other",
                {QStringLiteral("A Vault/removed-dir/ Vault/removed-dir/removed-inside.txt=removed-inside-body "
                                "Vault/staying-file.txt=staying-body"),
                    QStringLiteral("A -Vault/removed-dir")},
                QStringLiteral("Vault/ Vault/staying-file.txt=staying-body")},
            {"a file deleted on the second device is deleted on the first",
                {QStringLiteral("A Vault/obsolete-file.txt=obsolete-body Vault/kept-file.txt=kept-body"),
                    QStringLiteral("B -Vault/obsolete-file.txt")},
                QStringLiteral("Vault/ Vault/kept-file.txt=kept-body")},
            {"deleting the encrypted folder on one device removes it on the other",
                {QStringLiteral("A Vault/doomed-subfolder/ Vault/doomed-subfolder/doomed-file.txt=doomed-body"),
                    QStringLiteral("A -Vault")},
                QString()},
            {"deleting the encrypted folder on the second device removes it on the first",
                {QStringLiteral("A Vault/another-file.txt=another-body"), QStringLiteral("B -Vault")},
                QString()},
        });
    }

    void devicesConverge() { convergeAndCheck(); }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncryptedDevicesDeletions)
#include "tst_syncengineencrypteddevicesdeletions.moc"
