#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientStatusReportingCommon();

// The client problems an account counts for the server's diagnostics report.
// The values are stored and their names sent; never renumber them.
enum class ClientStatusReportingStatus : int {
    DownloadError_ConflictCaseClash = 0,
    DownloadError_ConflictInvalidCharacters = 1,
    DownloadError_ServerError = 2,
    DownloadError_VirtualFileHydrationFailure = 3,
    E2EeError_General = 4,
    UploadError_ServerError = 5,
    UploadError_VirusDetected = 6,
    // The number of statuses; not a status.
    Count = 7,
};

// The name under which a status is stored and reported; empty (with a
// warning) for a value that is not a status.
TESSARINESYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

} // namespace FHX
