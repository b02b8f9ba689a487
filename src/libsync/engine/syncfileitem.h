#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>

namespace FHX {

// The record of one file or directory in one sync run. Discovery creates it,
// the propagator and the transfer jobs fill in the outcome. Items are shared
// through SyncFileItemPtr, never copied between their holders.
//
// The enums are stored and compared as numbers; their values never change.
class TESSARINESYNC_EXPORT SyncFileItem
{
    Q_GADGET

public:
    enum Direction {
        None = 0,
        Up = 1, // local to server
        Down = 2, // server to local
    };
    Q_ENUM(Direction)

    enum SynchronizationOptions {
        NormalSynchronization = 0,
        // The server deletion is requested as a permanent deletion.
        WantsPermanentDeletion = 1,
        // The local deletion moves the file to the desktop trash.
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)
};

using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

} // namespace FHX
