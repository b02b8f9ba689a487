#pragma once

#include "common/rezirlib.h"

#include <QtCore/QObject>

namespace FHX {

// End-to-end encryption state of a sync item and, with one state more, of a
// journal row. The journal stores the numbers.
namespace EncryptionStatusEnums {
    Q_NAMESPACE_EXPORT(REZIR_EXPORT)

    enum class ItemEncryptionStatus : int {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };
    Q_ENUM_NS(ItemEncryptionStatus)

    enum class JournalDbEncryptionStatus : int {
        NotEncrypted = 0,
        Encrypted = 1,
        // Only the journal's own upkeep of encryption states writes this one.
        EncryptedMigratedV1_2Invalid = 2,
        EncryptedMigratedV1_2 = 3,
        EncryptedMigratedV2_0 = 4,
    };
    Q_ENUM_NS(JournalDbEncryptionStatus)

    // Unknown values read as NotEncrypted in both directions.
    REZIR_EXPORT ItemEncryptionStatus itemEncryptionStatusFromDbStatus(JournalDbEncryptionStatus encryptionStatus);
    REZIR_EXPORT JournalDbEncryptionStatus itemEncryptionStatusToDbStatus(ItemEncryptionStatus encryptionStatus);

    // The status that the server's end-to-end encryption API version gives
    // new encrypted items.
    REZIR_EXPORT ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double apiVersion);
}

} // namespace FHX
