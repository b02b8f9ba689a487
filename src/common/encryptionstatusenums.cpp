/*
 * Translates encryption states between sync items and the journal, and derives an item's state
 * from an API version. The enums number the migrated states differently (EncryptedMigratedV1_2 is
 * 2 for an item, 3 in the journal), so a cast cannot replace these functions.
 */
#include "common/encryptionstatusenums.h"

namespace FHX::EncryptionStatusEnums {

ItemEncryptionStatus itemEncryptionStatusFromDbStatus(JournalDbEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case JournalDbEncryptionStatus::NotEncrypted:
        return ItemEncryptionStatus::NotEncrypted;
    case JournalDbEncryptionStatus::Encrypted:
    // Items have no such state, so it reads as Encrypted; converting that back gives 1, not the
    // original 2.
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    // Without a default label, compilers can warn about an enumerator missing from the switch.
    return ItemEncryptionStatus::NotEncrypted;
}

JournalDbEncryptionStatus itemEncryptionStatusToDbStatus(ItemEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case ItemEncryptionStatus::NotEncrypted:
        return JournalDbEncryptionStatus::NotEncrypted;
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double apiVersion)
{
    // Highest threshold first, because a version passes every lower one too: 2.0 would also
    // satisfy 1.2. So 1.5 gives EncryptedMigratedV1_2 and 1.1 gives Encrypted.
    if (apiVersion >= 2.0) {
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    if (apiVersion >= 1.2) {
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    }
    if (apiVersion >= 1.0) {
        return ItemEncryptionStatus::Encrypted;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

} // namespace FHX::EncryptionStatusEnums
