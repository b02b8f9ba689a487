#include "discovery/discoverysingledirectoryjob.h"

#include "account/capabilities.h"
#include "discovery/discoveryphase.h"
#include "engine/syncfileitem.h"
#include "jobs/lscoljob.h"
#include "propagator/parseetag.h"

#include <QtNetwork/QNetworkReply>

namespace FHX {

namespace {
    const int httpResultMetaType = qRegisterMetaType<HttpResult<QList<RemoteInfo>>>();
}

DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootPath, const QSet<QString> &encryptedRootPaths,
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootPath + path)
    , _remoteRootPath(remoteRootPath)
    , _account(account)
    , _encryptionStatus(encryptionStatus)
    , _encryptedRootPaths(encryptedRootPaths)
{
    Q_UNUSED(httpResultMetaType)
}

bool DiscoverySingleDirectoryJob::isUnsafeName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'));
}

void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _listedPath);
    lsColJob->setProperties(LsColJob::defaultProperties(_isRoot ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(lsColJob, &LsColJob::directoryListingIterated, this, &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _listingJob = lsColJob;
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_listingJob && _listingJob->reply()) {
        _listingJob->reply()->abort();
    }
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map)
{
    const auto algorithm = _account->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
        : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    if (!_sawOwnEntry) {
        _sawOwnEntry = true;
        const auto perm = map.constFind(QStringLiteral("permissions"));
        if (perm != map.constEnd()) {
            Q_EMIT firstDirectoryPermissions(RemotePermissions::fromServerString(*perm, algorithm, map));
        }
        const auto fingerprint = map.constFind(QStringLiteral("data-fingerprint"));
        if (fingerprint != map.constEnd()) {
            _dataFingerprint = fingerprint->toUtf8();
            if (_dataFingerprint.isEmpty()) {
                // Present but empty differs from absent for the engine.
                _dataFingerprint = "[empty]";
            }
        }
        const auto fileId = map.constFind(QStringLiteral("fileid"));
        if (fileId != map.constEnd()) {
            _localFileId = fileId->toUtf8();
            bool ok = false;
            const qlonglong numericFileId = _localFileId.toLongLong(&ok);
            if (ok) {
                qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
                Q_EMIT firstDirectoryFileId(numericFileId);
            } else {
                qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
            }
        }
        if (map.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
            _encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
        const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
        if (used != map.constEnd() && available != map.constEnd()) {
            bool usedOk = false;
            bool availableOk = false;
            const double usedValue = used->toDouble(&usedOk);
            const double availableValue = available->toDouble(&availableOk);
            _folderQuota.bytesUsed = usedOk ? static_cast<qint64>(usedValue) : -1;
            _folderQuota.bytesAvailable = availableOk ? static_cast<qint64>(availableValue) : -1;
            qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << availableOk;
            Q_EMIT setfolderQuota(_folderQuota);
        }
    } else {
        RemoteInfo result;
        const int slash = file.lastIndexOf(QLatin1Char('/'));
        result.name = file.mid(slash + 1);
        if (isUnsafeName(result.name)) {
            // Such a name would address something else than a child of the
            // listed folder once it is joined to a local path.
            qCWarning(lcDiscovery) << "Ignoring a server entry whose name cannot be a local file name:" << file;
        } else {
            result.size = -1;
            LsColJob::propertyMapToRemoteInfo(map, algorithm, result);
            if (result.isDirectory) {
                result.size = 0;
            }
            _listedEntries.append(result);
        }
    }

    const auto etagValue = map.constFind(QStringLiteral("getetag"));
    if (etagValue != map.constEnd() && _firstSeenEtag.isEmpty()) {
        _firstSeenEtag = parseEtag(etagValue->toUtf8().constData());
    }
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_sawOwnEntry) {
        finish(HttpError{0, tr("Server error: PROPFIND reply is not XML formatted!")});
        return;
    }
    const QDateTime time = _listingJob
        ? QDateTime::fromString(QString::fromUtf8(_listingJob->responseTimestamp()), Qt::RFC2822Date)
        : QDateTime();
    Q_EMIT etag(_firstSeenEtag, time);
    if (_encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        _serverEncryptionStatus = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
        // Reading the folder's encrypted metadata needs the end-to-end
        // encryption keys, which this client does not hold yet: the children
        // keep their encrypted names, as when the metadata cannot be fetched.
        qCWarning(lcDiscovery) << "E2EE Metadata job error. Trying to proceed without it." << _localFileId;
    }
    finish(_listedEntries);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString msg = _listingJob ? _listingJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    if (reply->error() == QNetworkReply::NoError
        && !contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        && !contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""))) {
        msg = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        Q_EMIT _account->termsOfServiceNeedToBeChecked();
    }
    finish(HttpError{httpCode, msg});
}

void DiscoverySingleDirectoryJob::finish(const HttpResult<QList<RemoteInfo>> &result)
{
    if (_finished) {
        return;
    }
    _finished = true;
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace FHX
