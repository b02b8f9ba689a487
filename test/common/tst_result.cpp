/*
 * Covers small building blocks: the Result and Optional types, the names and numbers of enums, the
 * mapping between journal and item encryption status, and the defaults of a file stat. A Result
 * holds either a value or an error, and the tests follow that choice through copies, moves,
 * assignment and access to the wrong side. Enum numbers are looked up by name through Qt's
 * meta-objects, so renumbering a listed key makes a row fail.
 */
#include "common/encryptionstatusenums.h"
#include "logcapture.h"
#include "common/result.h"
#include "rezir/rezir_file_stat.h"
#include "rezir/rezirenums.h"

#include <QtCore/QMetaEnum>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// The empty braces make an Optional without a value, which converts to false.
Optional<int> nothing()
{
    return {};
}
}

class TestResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valueAndError()
    {
        // The argument type picks the alternative: an int becomes the value, a QString the error.
        Result<int, QString> value(42);
        QVERIFY(value);
        QCOMPARE(*value, 42);

        Result<int, QString> error(QStringLiteral("broken"));
        QVERIFY(!error);
        QCOMPARE(error.error(), QStringLiteral("broken"));

        // The alternative decides, not the message.
        Result<void, QString> emptyError(QString{});
        QVERIFY(!emptyError);
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro argument. A Result<void, QString> built without arguments means success.
        QVERIFY((Result<void, QString>()));
    }

    void copiesAndMovesCarryTheAlternative()
    {
        Result<QString, int> value(QStringLiteral("text"));
        Result<QString, int> copy = value;
        QCOMPARE(copy.get(), QStringLiteral("text"));
        Result<QString, int> moved = std::move(copy);
        QCOMPARE(*moved, QStringLiteral("text"));

        Result<QString, int> error(7);
        // The assignment has to swap the held alternative, from a QString to the int 7, and the
        // one further down swaps it back. A leftover from the earlier state would show in the
        // comparisons.
        moved = error;
        QVERIFY(!moved);
        QCOMPARE(moved.error(), 7);
        moved = Result<QString, int>(QStringLiteral("again"));
        QCOMPARE(*moved, QStringLiteral("again"));
    }

    void misplacedAccessIsLoggedNotFatal()
    {
        Fixtures::LogCapture log;
        const auto optional = nothing();
        QVERIFY(!optional);
        // Reading a value that isn't there logs a critical message and yields a default int, 0,
        // instead of ending the process.
        QCOMPARE(*optional, 0);
        QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
        QVERIFY(log.messages(QtCriticalMsg).first().startsWith(QStringLiteral("ASSERT: \"!_isError\" in file ")));

        // Clearing first makes first() below return the message of the second access, not the one
        // from the Optional.
        log.clear();
        Result<QString, QString> value(QStringLiteral("fine"));
        // Asking a success for its error works the same way and gives a default QString, not the
        // text "fine".
        QCOMPARE(std::move(value).error(), QString());
        QVERIFY(log.messages(QtCriticalMsg).first().startsWith(QStringLiteral("ASSERT: \"_isError\" in file ")));
    }

    void enumNamesAndValues_data()
    {
        QTest::addColumn<QByteArray>("enumName");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("value");
        QTest::newRow("first status is ok") << QByteArray("rezir_status_codes_e") << QByteArray("REZIR_STATUS_OK") << 0;
        QTest::newRow("errors start at 1024") << QByteArray("rezir_status_codes_e") << QByteArray("REZIR_STATUS_ERROR") << 1024;
        QTest::newRow("last error is 1052") << QByteArray("rezir_status_codes_e") << QByteArray("REZIR_STATUS_INDIVIDUAL_CANNOT_ENCODE") << 1052;
        QTest::newRow("eval rename declared out of order") << QByteArray("SyncInstructions") << QByteArray("REZIR_INSTRUCTION_EVAL_RENAME") << 2048;
        QTest::newRow("new instruction") << QByteArray("SyncInstructions") << QByteArray("REZIR_INSTRUCTION_NEW") << 8;
        QTest::newRow("encryption metadata instruction") << QByteArray("SyncInstructions") << QByteArray("REZIR_INSTRUCTION_UPDATE_ENCRYPTION_METADATA") << 16384;
        QTest::newRow("skip item type") << QByteArray("ItemType") << QByteArray("ItemTypeSkip") << 3;
        QTest::newRow("virtual directory item type") << QByteArray("ItemType") << QByteArray("ItemTypeVirtualDirectory") << 7;
    }

    void enumNamesAndValues()
    {
        QFETCH(QByteArray, enumName);
        QFETCH(QByteArray, key);
        QFETCH(int, value);
        // ItemType is registered in a meta-object of its own; the other two enums used in the rows
        // are found in REzirEnums.
        const QMetaObject &meta = enumName == "ItemType" ? ItemTypeEnums::staticMetaObject : REzirEnums::staticMetaObject;
        // An unknown name gives index -1 and with it an invalid QMetaEnum, which the next check
        // catches.
        const QMetaEnum metaEnum = meta.enumerator(meta.indexOfEnumerator(enumName.constData()));
        QVERIFY(metaEnum.isValid());
        QCOMPARE(metaEnum.keyToValue(key.constData()), value);
        // valueToKey returns one key for a number, so this would also fail if another key with the
        // same number were found first.
        QCOMPARE(QByteArray(metaEnum.valueToKey(value)), key);
    }

    void encryptionStatusMapping_data()
    {
        using Db = EncryptionStatusEnums::JournalDbEncryptionStatus;
        using Item = EncryptionStatusEnums::ItemEncryptionStatus;
        QTest::addColumn<Db>("journal");
        QTest::addColumn<Item>("item");
        QTest::addColumn<Db>("storedBack");
        QTest::newRow("not encrypted") << Db::NotEncrypted << Item::NotEncrypted << Db::NotEncrypted;
        QTest::newRow("encrypted") << Db::Encrypted << Item::Encrypted << Db::Encrypted;
        // Two journal values read as Encrypted, so the way back can't restore both: the invalid
        // one is written as plain Encrypted.
        QTest::newRow("invalid v1.2 reads as encrypted and is never written") << Db::EncryptedMigratedV1_2Invalid << Item::Encrypted << Db::Encrypted;
        QTest::newRow("v1.2") << Db::EncryptedMigratedV1_2 << Item::EncryptedMigratedV1_2 << Db::EncryptedMigratedV1_2;
        QTest::newRow("v2.0") << Db::EncryptedMigratedV2_0 << Item::EncryptedMigratedV2_0 << Db::EncryptedMigratedV2_0;
        // The number 9 must fall back to NotEncrypted, and it is not written back as 9.
        QTest::newRow("unknown journal value") << static_cast<Db>(9) << Item::NotEncrypted << Db::NotEncrypted;
    }

    void encryptionStatusMapping()
    {
        using Db = EncryptionStatusEnums::JournalDbEncryptionStatus;
        using Item = EncryptionStatusEnums::ItemEncryptionStatus;
        QFETCH(Db, journal);
        QFETCH(Item, item);
        QFETCH(Db, storedBack);
        QCOMPARE(EncryptionStatusEnums::itemEncryptionStatusFromDbStatus(journal), item);
        // Starts from the item status, not from the journal value, which is why storedBack may
        // differ from journal.
        QCOMPARE(EncryptionStatusEnums::itemEncryptionStatusToDbStatus(item), storedBack);
    }

    void fileStatDefaults()
    {
        // A const object without an initialiser compiles only when the type initialises its own
        // members, so these values don't depend on leftover memory.
        const rezir_file_stat_s stat;
        QCOMPARE(stat.type, ItemTypeSkip);
        QCOMPARE(stat.modtime, 0);
        QCOMPARE(stat.size, 0);
        QCOMPARE(stat.inode, 0u);
        QVERIFY(!stat.isHidden && !stat.isMetadataMissing && !stat.isPermissionsInvalid);
        QVERIFY(stat.path.isEmpty());
        rezir_file_stat_s virtualDir;
        virtualDir.type = ItemTypeVirtualDirectory;
        // The value 7 must come back unchanged from the type field.
        QCOMPARE(virtualDir.type, ItemTypeVirtualDirectory);
    }
};

// Runs the test slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestResult)
#include "tst_result.moc"
