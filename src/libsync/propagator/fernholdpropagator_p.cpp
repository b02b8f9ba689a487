#include "propagator/fernholdpropagator_p.h"

#include "propagator/fernholdpropagator.h"
#include "core/parseetag.h"

namespace FHX {

SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded,
    const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError) {
        // Servers close idle keep-alive connections; trying again soon helps.
        return SyncFileItem::NormalError;
    }

    // Connection and proxy errors concern the whole server, not one file.
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError) {
        return SyncFileItem::FatalError;
    }

    if (httpCode == 503) {
        // Maintenance mode stops the run; a storage that is only away for a
        // moment concerns single files.
        const bool serviceUnavailable = errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)");
        const bool storageAway = errorBody.contains("Storage is temporarily not available");
        return serviceUnavailable && !storageAway ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }

    if (httpCode == 412) {
        // The file changed on the server since discovery; the next run sees it.
        return SyncFileItem::SoftError;
    }

    if (httpCode == 423) {
        // Try again once the lock is gone.
        if (anotherSyncNeeded) {
            *anotherSyncNeeded = true;
        }
        return SyncFileItem::FileLocked;
    }

    return SyncFileItem::NormalError;
}

QByteArray ifMatchAsDiscovered(const SyncFileItem &item)
{
    if (item._etag.isEmpty() || item._etag == "_invalid_") {
        return {};
    }
    return '"' + item._etag + '"';
}

bool isAsDiscovered(const RemoteInfo &entry, const SyncFileItem &item)
{
    return !ifMatchAsDiscovered(item).isEmpty() && entry.etag == item._etag
        && (entry.fileId.isEmpty() || item._fileId.isEmpty() || entry.fileId == item._fileId);
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray fhEtag = parseEtag(reply->rawHeader("FH-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    QByteArray result = fhEtag;
    if (result.isEmpty()) {
        result = etag;
    }
    if (!fhEtag.isEmpty() && fhEtag != etag) {
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != FH-Etag [no problem!]" << etag << fhEtag;
    }
    return result;
}

} // namespace FHX
