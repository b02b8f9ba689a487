// Two devices of one user over an end-to-end encrypted folder: a folder
// renamed on one device is renamed on the other, with what it holds, and the
// server keeps no plain name (see encrypteddevicesfixture.h for the
// devices and the look at the server).

#include "encrypteddevicesfixture.h"

using namespace EncryptedDevicesFixture;

class TestSyncEngineEncryptedDevicesFolderRenames : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    void devicesConverge_data()
    {
        addConvergeRows({
            {"a nested folder renamed on one device is renamed on the other",
                {QStringLiteral("A Vault/old-folder-name/ Vault/old-folder-name/inside-file.txt=inside-file-body"),
                    QStringLiteral("A Vault/old-folder-name>Vault/new-folder-name")},
                QStringLiteral("Vault/ Vault/new-folder-name/ Vault/new-folder-name/inside-file.txt=inside-file-body")},
            {"a nested folder renamed on the second device is renamed on the first",
                {QStringLiteral("A Vault/laptop-old-dir/ Vault/laptop-old-dir/laptop-inside.txt=laptop-inside-body"),
                    QStringLiteral("B Vault/laptop-old-dir>Vault/laptop-new-dir")},
                QStringLiteral("Vault/ Vault/laptop-new-dir/ Vault/laptop-new-dir/laptop-inside.txt=laptop-inside-body")},
        });
    }

    void devicesConverge() { convergeAndCheck(); }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncryptedDevicesFolderRenames)
#include "tst_syncengineencrypteddevicesfolderrenames.moc"
