// Two devices of one user over an end-to-end encrypted folder: a file or
// folder made or changed on one device reaches the other, decrypted, and the
// server keeps neither its name nor its content in plain (see
// encrypteddevicesfixture.h for the devices and the look at the server).

#include "encrypteddevicesfixture.h"

using namespace EncryptedDevicesFixture;

// Runs one table-driven test: each row gives a name, the local changes in order, and the tree
// expected at the end. The rows are handed to the base class by addConvergeRows, and
// convergeAndCheck does the work for the current row, so a new case needs only a new row.
class TestSyncEngineEncryptedDevices : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    // QtTest pairs this with devicesConverge by the _data suffix, so the two have to be renamed
    // together.
    void devicesConverge_data()
    {
        // A step starts with the device, A or B, followed by space-separated changes, so names and
        // contents hold no spaces. Later steps build on earlier ones: in the changed-file row A
        // writes first-wording, B overwrites the same path, and only second-and-longer-wording may
        // remain.
        addConvergeRows({
            {"a file made on one device reaches the other decrypted",
                {QStringLiteral("A Vault/quarterly-report.txt=figures-nobody-else-may-read")},
                QStringLiteral("Vault/ Vault/quarterly-report.txt=figures-nobody-else-may-read")},
            {"a file made on the second device reaches the first",
                {QStringLiteral("B Vault/travel-notes.txt=notes-written-on-the-laptop")},
                QStringLiteral("Vault/ Vault/travel-notes.txt=notes-written-on-the-laptop")},
            {"nested folders are encrypted in the sync and reach the other device",
                {QStringLiteral("A Vault/projects-archive/ Vault/projects-archive/deeper-level/ "
                                "Vault/projects-archive/deeper-level/launch-plan.txt=launch-plan-body "
                                "Vault/projects-archive/budget-sheet.txt=budget-sheet-body")},
                QStringLiteral("Vault/ Vault/projects-archive/ Vault/projects-archive/deeper-level/ "
                               "Vault/projects-archive/deeper-level/launch-plan.txt=launch-plan-body "
                               "Vault/projects-archive/budget-sheet.txt=budget-sheet-body")},
            {"a changed file reaches the other device",
                {QStringLiteral("A Vault/contract-draft.txt=first-wording"),
                    QStringLiteral("B Vault/contract-draft.txt=second-and-longer-wording")},
                QStringLiteral("Vault/ Vault/contract-draft.txt=second-and-longer-wording")},
            {"a file made in a nested folder on the second device reaches the first",
                {QStringLiteral("A Vault/shared-subfolder/ Vault/shared-subfolder/first-inside.txt=made-on-the-desktop"),
                    QStringLiteral("B Vault/shared-subfolder/second-inside.txt=made-on-the-laptop")},
                QStringLiteral("Vault/ Vault/shared-subfolder/ Vault/shared-subfolder/first-inside.txt=made-on-the-desktop "
                               "Vault/shared-subfolder/second-inside.txt=made-on-the-laptop")},
        });
    }

    // QtTest calls this once for each row.
    void devicesConverge() { convergeAndCheck(); }
};

// Supplies a main with a QCoreApplication, so the test has an event loop but needs no display.
QTEST_GUILESS_MAIN(TestSyncEngineEncryptedDevices)
#include "tst_syncengineencrypteddevices.moc"
