/*
 * Lists one server folder and turns the reply into entries for discovery, or into an error when
 * the reply cannot be trusted to describe that folder. Entries arrive one by one: the folder's own
 * entry supplies its permissions, quota, file id and ETag, and the direct children are collected.
 * When the listing ends, an unencrypted folder is finished at once, while an encrypted one first
 * fetches its metadata, which gives the entries their original names. The paths to the end all go
 * through one function that reports a single result and then schedules the job's deletion.
 * Settings such as whether this is the root must be in place before the start.
 */
#include "discovery/discoverysingledirectoryjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/utility.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/rootencryptedfolderinfo.h"
#include "core/clientstatusreportingcommon.h"
#include "discovery/discoveryphase.h"
#include "core/syncfileitem.h"
#include "account/lscoljob.h"
#include "core/parseetag.h"

#include <QtNetwork/QNetworkReply>

namespace FHX {

namespace {
    // Registered while the program loads, before a job can exist, so that the result type can
    // travel through queued signal connections.
    const int httpResultMetaType = qRegisterMetaType<HttpResult<QList<RemoteInfo>>>();

    // The metadata format a folder was seen in, from the status it was
    // recorded with; undefined when it was not seen encrypted.
    FolderMetadata::MetadataVersion knownMetadataVersion(EncryptionStatusEnums::ItemEncryptionStatus status)
    {
        using Status = EncryptionStatusEnums::ItemEncryptionStatus;
        // An encrypted status maps to the format it stands for; anything else falls out of the
        // switch to "undefined".
        switch (status) {
        case Status::Encrypted:
            return FolderMetadata::MetadataVersion::Version1;
        case Status::EncryptedMigratedV1_2:
            return FolderMetadata::MetadataVersion::Version1_2;
        case Status::EncryptedMigratedV2_0:
            return FolderMetadata::MetadataVersion::Version2_0;
        case Status::NotEncrypted:
            break;
        }
        return FolderMetadata::MetadataVersion::VersionUndefined;
    }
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
    // Refers to the constant so that it counts as used; its purpose is the registration done while
    // it is initialised.
    Q_UNUSED(httpResultMetaType)
}

// Rejects names that would not stay a single path component: ".." would climb to the parent, "a/b"
// would reach into another folder, and an empty name or "." would mean the folder itself. A null
// character could cut the name short in system calls.
bool DiscoverySingleDirectoryJob::isUnsafeName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'));
}

void DiscoverySingleDirectoryJob::start()
{
    auto *lsColJob = new LsColJob(_account, _listedPath);
    // The root asks for a different set of properties than other folders, so the root flag has to
    // be set before this point.
    lsColJob->setProperties(LsColJob::defaultProperties(_isRoot ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(lsColJob, &LsColJob::directoryListingIterated, this, &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::directoryListingEntryRefused, this, &DiscoverySingleDirectoryJob::directoryListingEntryRefusedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    // Known before the first entry can arrive: the entries are placed by
    // the folder the job lists.
    _listingJob = lsColJob;
    lsColJob->start();
}

void DiscoverySingleDirectoryJob::abort()
{
    // Does nothing before start() or after the reply has ended.
    if (_listingJob && _listingJob->reply() && _listingJob->reply()->isRunning()) {
        _listingJob->reply()->abort();
    }
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map)
{
    // One misplaced entry condemns the listing, so later ones need no work. The error itself is
    // reported when the listing job ends.
    if (!_listingRefusal.isEmpty()) {
        return;
    }
    // Decides how mount permissions are read, for the folder's own entry and its children alike,
    // so that the two can be compared.
    const auto algorithm = _account->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
        : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    // The folder's own entry is the one with its href, wherever the server
    // put it: an entry taken for it by its place would make every child of
    // that entry a child of this folder, and every real child unlisted.
    const QString ownPath = _listingJob ? _listingJob->listedFolder() : QString();
    const auto etagValue = map.constFind(QStringLiteral("getetag"));
    // Taken as the own entry just once. A repeat falls through to the child test below, where it
    // is refused.
    if (_listingJob && _listingJob->isListedFolder(file) && !_sawOwnEntry) {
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
            // Kept as sent, even if it is not a number: the metadata of an encrypted folder is
            // requested by this value. The numeric form is needed only for the signal.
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
            // Makes the end of the listing fetch the metadata, even if the folder was not known as
            // encrypted before. The exact format is filled in once the metadata has been read.
            // Without the property, the status given to the constructor stays.
            _encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
        const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
        // The quota is reported only when both values are present. Each one that is not a number
        // becomes -1, independently of the other.
        if (used != map.constEnd() && available != map.constEnd()) {
            bool usedOk = false;
            bool availableOk = false;
            // Parsed as floating point, which also accepts forms such as "1.5e10" that an integer
            // parse would reject.
            const double usedValue = used->toDouble(&usedOk);
            const double availableValue = available->toDouble(&availableOk);
            _folderQuota.bytesUsed = usedOk ? static_cast<qint64>(usedValue) : -1;
            _folderQuota.bytesAvailable = availableOk ? static_cast<qint64>(availableValue) : -1;
            qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << availableOk;
            Q_EMIT setfolderQuota(_folderQuota);
        }
        if (etagValue != map.constEnd()) {
            _ownEtag = parseEtag(etagValue->toUtf8().constData());
        }
        // The own entry must not go on to the child handling, where its path would fail the parent
        // test.
        return;
    }

    // For the listed folder "/dav/a", the entry "/dav/a/b.txt" has its last slash at index 6 and
    // the parent "/dav/a", so it is a child named "b.txt". The entry "/dav/a/c/d" has the parent
    // "/dav/a/c" and causes the refusal.
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || file.left(slash) != ownPath) {
        // Below a child, or the folder itself a second time: a listing of
        // depth 1 has none such. A server that writes one says nothing
        // reliable about this folder, and what it leaves out must not be
        // taken for removed.
        qCWarning(lcDiscovery) << "Refusing the listing of" << _listedPath << "for an entry that is no child of it:" << file;
        _listingRefusal = tr("The server's listing of the folder \"%1\" holds an entry that lies in another folder; the listing was refused.")
                              .arg(_listedPath);
        return;
    }
    RemoteInfo result;
    result.name = file.mid(slash + 1);
    if (isUnsafeName(result.name)) {
        // Such a name would address something else than a child of the
        // listed folder once it is joined to a local path.
        qCWarning(lcDiscovery) << "Ignoring a server entry whose name cannot be a local file name:" << file;
    } else {
        // Marks the size as unknown until the properties supply one. Folders get 0 afterwards,
        // whatever the server sent for them.
        result.size = -1;
        LsColJob::propertyMapToRemoteInfo(map, algorithm, result);
        if (result.isDirectory) {
            result.size = 0;
        }
        _listedEntries.append(result);
    }
    // Set for an ignored name too: the reply did hold a child entry, so it must not be mistaken
    // for one that could not be read.
    _sawChildEntry = true;

    // Remembered as a substitute in case the folder's own entry carries no ETag.
    if (etagValue != map.constEnd() && _firstSeenEtag.isEmpty()) {
        _firstSeenEtag = parseEtag(etagValue->toUtf8().constData());
    }
}

void DiscoverySingleDirectoryJob::directoryListingEntryRefusedSlot(const QString &name, const QString &reason)
{
    qCWarning(lcDiscovery) << "Refusing a server entry of" << _listedPath << ":" << name << reason;
    // Collected rather than just logged, and counted at the end of the listing as a sign that the
    // reply was a readable one.
    _refusedEntries.append({name, reason});
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    // Checked before the other conditions, because the entries collected up to the refusal are
    // incomplete and must not be delivered. The code 0 marks an error that is not an HTTP status.
    if (!_listingRefusal.isEmpty()) {
        finish(HttpError{0, _listingRefusal});
        return;
    }
    // No own entry, no child and no refused entry: nothing in the reply was recognised. An empty
    // folder does not end here, since it still lists itself.
    if (!_sawOwnEntry && !_sawChildEntry && _refusedEntries.isEmpty()) {
        finish(HttpError{0, tr("Server error: PROPFIND reply is not XML formatted!")});
        return;
    }
    if (!_sawOwnEntry) {
        // Without it, nothing shows that the entries are this folder's.
        qCWarning(lcDiscovery) << "Refusing the listing of" << _listedPath << "without the folder's own entry";
        finish(HttpError{0, tr("The server's listing of the folder \"%1\" does not include the folder itself; the listing was refused.")
                                .arg(_listedPath)});
        return;
    }
    // Without the listing job, or with a timestamp that does not parse, the time is an invalid
    // date; receivers have to allow for that.
    const QDateTime time = _listingJob
        ? QDateTime::fromString(QString::fromUtf8(_listingJob->responseTimestamp()), Qt::RFC2822Date)
        : QDateTime();
    // The folder's own ETag, whichever entries came before it; without one,
    // that of the first child that has one.
    Q_EMIT etag(_ownEtag.isEmpty() ? _firstSeenEtag : _ownEtag, time);
    // Needs both an encrypted folder and a server that offers client-side encryption. Otherwise
    // the entries are delivered with the names they were listed under.
    if (_encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        // Known before the metadata arrives, so that a folder whose metadata
        // cannot be fetched still tells which format the server wants.
        _serverEncryptionStatus = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
        // The job stays unfinished here: one of the metadata handlers delivers the result later.
        // The ETag has been announced by now, whatever becomes of the metadata.
        fetchE2eMetadata();
        return;
    }
    finish(_listedEntries);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // Reads as 0 when no HTTP status was received, for example when the connection failed.
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString msg = _listingJob ? _listingJob->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    // No network error, yet the listing failed: if the content type is not one of the accepted XML
    // forms, the body was probably something else, such as a web page. The message then says so
    // instead of repeating an error text that does not fit.
    if (reply->error() == QNetworkReply::NoError
        && !contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        && !contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""))) {
        msg = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    // Denied access may mean that the terms of service have to be accepted, so the account is
    // asked to check. The listing still ends as an error.
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        Q_EMIT _account->termsOfServiceNeedToBeChecked();
    }
    finish(HttpError{httpCode, msg});
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // Uses the file id from the folder's own entry, which is why the listing must be complete
    // before this runs.
    auto *metadataJob = new GetMetadataApiJob(_account, _localFileId);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(metadataJob, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    metadataJob->start();
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCWarning(lcDiscovery) << "E2EE Metadata job error. Trying to proceed without it." << fileId << httpReturnCode;
    // Ends as a success with the entries as listed, still under their encrypted names and without
    // the encrypted mark, since that mark is set when metadata is applied.
    finish(_listedEntries);
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(statusCode)
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";

    // The signature is not part of the signal and has to be read from the job that sent it. This
    // slot must therefore be called through a signal connection; a plain call has no sender.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        finish(HttpError{0, tr("Encrypted metadata setup error!")});
        return;
    }

    // Finds the encrypted root this folder lies in. With "/dav/s" as a root, listing "/dav/s/x"
    // yields "/dav/s", while listing "/dav/s" itself yields "/". The slash added for the
    // comparison keeps "/dav/s2" from matching.
    QString topLevelFolderPath = QStringLiteral("/");
    for (const QString &topLevelPath : std::as_const(_encryptedRootPaths)) {
        if (_listedPath == topLevelPath) {
            topLevelFolderPath = QStringLiteral("/");
            break;
        }
        if (_listedPath.startsWith(topLevelPath + QLatin1Char('/'))) {
            topLevelFolderPath = topLevelPath;
            break;
        }
    }

    const QByteArray metadata = json.toJson(QJsonDocument::Compact);
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(metadata);
    // The 2.x formats need a signature, so its absence is reported and ends the job. Metadata of
    // earlier formats goes on without one.
    if ((version == FolderMetadata::MetadataVersion::Version2_0 || version == FolderMetadata::MetadataVersion::Version2_1)
        && job->signature().isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        finish(HttpError{0, tr("Encrypted metadata setup error: initial signature from server is empty.")});
        return;
    }

    // The root's path is given relative to the sync root, while the paths compared above include
    // the remote root.
    const RootEncryptedFolderInfo rootInfo(Utility::fullRemotePathToRemoteSyncRootRelative(topLevelFolderPath, _remoteRootPath),
        QByteArray(), QByteArray(), QSet<QByteArray>(), 0);
    const auto folderType = _encryptedRootPaths.contains(_listedPath) ? FolderMetadata::FolderType::Root
                                                                      : FolderMetadata::FolderType::Nested;
    auto *folderMetadata = new FolderMetadata(_account, _remoteRootPath, metadata, rootInfo, job->signature(), folderType, this,
        knownMetadataVersion(_knownEncryptionStatus));
    // The setup reports its end by signal, after this function has connected to it. The object has
    // this job as parent, so it is cleaned up even if that signal does not come.
    connect(folderMetadata, &FolderMetadata::setupComplete, this, [this, folderMetadata] {
        applyMetadataToResults(folderMetadata);
    });
}

void DiscoverySingleDirectoryJob::applyMetadataToResults(FolderMetadata *metadata)
{
    // This runs inside a signal of the metadata object, so it is deleted later rather than now; it
    // remains usable to the end of this function.
    metadata->deleteLater();
    // Unlike a failed metadata request, metadata that is received but invalid fails the whole
    // listing.
    if (!metadata->isValid()) {
        finish(HttpError{0, tr("Encrypted metadata setup error!")});
        return;
    }
    _fileDropPresent = metadata->isFileDropPresent();
    _metadataNeedsUpdate = metadata->encryptedMetadataNeedUpdate();
    _serverEncryptionStatus = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    // Replaces the status assumed during the listing with the format the metadata really has.
    _encryptionStatus = metadata->existingMetadataEncryptionStatus();

    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    QList<RemoteInfo> listed;
    listed.reserve(_listedEntries.size());
    for (RemoteInfo &info : _listedEntries) {
        // At this point the entry still carries its name on the server, which is the encrypted one
        // the metadata is searched by.
        const auto it = std::find_if(files.cbegin(), files.cend(), [&info](const FolderMetadata::EncryptedFile &file) {
            return file.encryptedFilename == info.name;
        });
        if (it == files.cend()) {
            // Nobody can decrypt what the metadata does not name: the content
            // an interrupted upload left after its metadata was rolled back.
            // Taken for a file of that name, it would come down as
            // ciphertext or fail every run.
            qCWarning(lcDiscovery) << "Skipping an entry of an encrypted folder that its metadata does not list:" << _listedPath
                                   << info.name;
            continue;
        }
        info.isE2eEncrypted = true;
        // Must come before the name is replaced, as it is built from the encrypted one. The first
        // character of the listed path is dropped: "/dav/s" and "f00" give "dav/s/f00".
        info.e2eMangledName = _listedPath.mid(1) + QLatin1Char('/') + info.name;
        info.name = it->originalFilename;
        listed.append(std::move(info));
    }
    // The moved-from entries are replaced as a whole, so the list now holds just what the metadata
    // names.
    _listedEntries = std::move(listed);
    finish(_listedEntries);
}

void DiscoverySingleDirectoryJob::finish(const HttpResult<QList<RemoteInfo>> &result)
{
    // Several paths can lead here; the first result counts and later ones are dropped.
    if (_finished) {
        return;
    }
    _finished = true;
    Q_EMIT finished(result);
    // Deferred, so that a receiver of the signal can still read the job's fields and the code that
    // called this can return normally.
    deleteLater();
}

} // namespace FHX
