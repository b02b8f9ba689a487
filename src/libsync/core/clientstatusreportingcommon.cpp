/*
 * Maps each client status to the fixed text that identifies it in storage and reports, and logs a
 * warning for values that have none.
 */
#include "core/clientstatusreportingcommon.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "stratovel.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    switch (status) {
    case ClientStatusReportingStatus::DownloadError_ConflictCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case ClientStatusReportingStatus::DownloadError_ServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case ClientStatusReportingStatus::E2EeError_General:
        return QByteArrayLiteral("E2EeError.General");
    case ClientStatusReportingStatus::UploadError_ServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case ClientStatusReportingStatus::UploadError_VirusDetected:
        // The text does not always mirror the enumerator, as the prefix UploadResult shows, so it
        // cannot be derived from the enumerator's name.
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case ClientStatusReportingStatus::Count:
        break;
    }
    // Reached by Count and by integers cast to the enum from outside its range. Callers have to
    // handle the empty result.
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace FHX
