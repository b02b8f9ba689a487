#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QObject>

namespace FHX {

// The outcome of one sync run of one folder. So far it carries the overall
// status that the branding maps to icons and header texts.
class TESSARINESYNC_EXPORT SyncResult
{
    Q_GADGET

public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)
};

} // namespace FHX
