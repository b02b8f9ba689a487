/*
 * Checks the names the platform layer gives to file systems. One test feeds fixed type numbers to
 * fileSystemNameForType(), another compares fileSystemName() for real paths with what QStorageInfo
 * reads on the running machine. As machines differ, that comparison is skipped where the two
 * naming schemes cannot be matched. The rest covers paths that do not exist yet, relative paths
 * and empty ones.
 */
#include "platform/volumeinfo.h"

#include <QtCore/QStorageInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// The mount table's name for a file system, in the spelling the layer reports.
QString expectedNameForMountType(const QByteArray &mountType)
{
    // ext2 and ext3 map to ext4 because the three share one type number (0xef53 below), so the
    // layer cannot tell them apart, while the mount table can.
    static const QHash<QByteArray, QString> windowsSpelling = {
        {"vfat", QStringLiteral("FAT32")},
        {"msdos", QStringLiteral("FAT32")},
        {"exfat", QStringLiteral("exFAT")},
        {"ntfs", QStringLiteral("NTFS")},
        {"ntfs3", QStringLiteral("NTFS")},
        {"ext2", QStringLiteral("ext4")},
        {"ext3", QStringLiteral("ext4")},
    };
    // A type not in the table keeps its own name, such as btrfs or tmpfs.
    return windowsSpelling.value(mountType, QString::fromLatin1(mountType));
}
}

class TestVolumeInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileSystemNameForType_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QString>("name");

        QTest::newRow("a FAT stick reads as FAT32") << 0x4d44u << QStringLiteral("FAT32");
        QTest::newRow("exFAT keeps its Windows spelling") << 0x2011bab0u << QStringLiteral("exFAT");
        // The two NTFS drivers report different type numbers but must give the same name.
        QTest::newRow("the ntfs3 driver reads as NTFS") << 0x7366746eu << QStringLiteral("NTFS");
        QTest::newRow("the old ntfs driver reads as NTFS") << 0x5346544eu << QStringLiteral("NTFS");
        QTest::newRow("ext4 keeps its Linux name") << 0xef53u << QStringLiteral("ext4");
        QTest::newRow("btrfs keeps its Linux name") << 0x9123683eu << QStringLiteral("btrfs");
        QTest::newRow("tmpfs keeps its Linux name") << 0x01021994u << QStringLiteral("tmpfs");
        QTest::newRow("any FUSE file system reads as fuse") << 0x65735546u << QStringLiteral("fuse");
        // An empty name is the answer for an unknown type, and the mount table test relies on that
        // to skip such systems.
        QTest::newRow("an unknown type has no name") << 0x12345678u << QString();
    }

    void fileSystemNameForType()
    {
        QFETCH(quint32, type);
        QFETCH(QString, name);
        QCOMPARE(Platform::fileSystemNameForType(type), name);
    }

    void fileSystemNameAgreesWithTheMountTable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("the temporary folder") << QDir::tempPath();
        QTest::newRow("shared memory") << QStringLiteral("/dev/shm");
        QTest::newRow("the root folder") << QStringLiteral("/");
    }

    void fileSystemNameAgreesWithTheMountTable()
    {
        QFETCH(QString, path);
        const QStorageInfo storage(path);
        // /dev/shm, for one, need not be there on every machine.
        if (!storage.isValid()) {
            QSKIP("not mounted on this machine");
        }
        const QByteArray mountType = storage.fileSystemType();
        const QString actual = Platform::fileSystemName(path);
        // The mount table adds details to FUSE types, as in fuseblk, where the layer says just
        // "fuse". An empty answer beside a known mount type means that the layer has no name for
        // it.
        if (mountType.startsWith("fuse") || (actual.isEmpty() && !mountType.isEmpty())) {
            QSKIP("a file system the layer does not name like the mount table");
        }
        QCOMPARE(actual, expectedNameForMountType(mountType));
    }

    void aPathNotYetCreatedIsAnsweredForItsFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = Platform::fileSystemName(dir.path());
        // Without this check the comparison below could pass with two empty names.
        QVERIFY(!name.isEmpty());
        // None of "not", "yet" and "there.db" exists, so the answer has to come from the nearest
        // folder above that does.
        QCOMPARE(Platform::fileSystemName(dir.filePath(QStringLiteral("not/yet/there.db"))), name);
    }

    void relativeAndEmptyPathsHaveNoName()
    {
        // Relative paths are not resolved against the working directory; like an empty path they
        // give no name.
        QCOMPARE(Platform::fileSystemName(QString()), QString());
        QCOMPARE(Platform::fileSystemName(QStringLiteral("relative/file.db")), QString());
    }
};

QTEST_GUILESS_MAIN(TestVolumeInfo)
#include "tst_volumeinfo.moc"
