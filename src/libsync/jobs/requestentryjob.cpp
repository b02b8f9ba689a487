/*
 * Sets up a folder listing of depth 0 and boils its signals down to one finishedWithResult. The
 * constructor does all the wiring: a listed entry that matches the requested resource fills
 * _entry, and the finish signal then reports either that entry or an error. This relies on the
 * listing signal coming before the finish signal.
 */
#include "jobs/requestentryjob.h"

#include "common/protocolconstants.h"

#include <QtNetwork/QNetworkReply>

namespace FHX {

RequestEntryJob::RequestEntryJob(AccountPtr account, const QString &path, QObject *parent)
    : LsColJob(std::move(account), path)
{
    setParent(parent);
    setDepth(0);
    setProperties({"resourcetype", "getetag", QByteArray(fhNamespace) + ":id"});
    _entry.name = QStringLiteral("");

    // The listing of depth 0 holds the resource alone; its entry is the one
    // with the resource's href, as discovery finds a folder's own entry.
    connect(this, &LsColJob::directoryListingIterated, this, [this](const QString &name, const QMap<QString, QString> &properties) {
        // Only the first matching entry is taken; later ones leave _entry as it is.
        if (!_described && isListedFolder(name)) {
            _described = true;
            propertyMapToRemoteInfo(properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, _entry);
        }
    });
    connect(this, &LsColJob::finishedWithoutError, this, [this] {
        if (_described) {
            Q_EMIT finishedWithResult(_entry);
        } else {
            // Code 0 marks an answer that arrived without error but held no matching entry.
            Q_EMIT finishedWithResult(HttpError{0, tr("The server described no entry")});
        }
    });
    connect(this, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        Q_EMIT finishedWithResult(HttpError{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), errorString()});
    });
}

bool RequestEntryJob::isSameEntry(bool isDirectory, const QByteArray &fileId, bool otherIsDirectory, const QByteArray &otherFileId)
{
    // A missing id cannot disprove a match: two files with ids "12" and "" count as the same, "12"
    // and "13" do not.
    return isDirectory == otherIsDirectory && (fileId.isEmpty() || otherFileId.isEmpty() || fileId == otherFileId);
}

} // namespace FHX
