/*
 * Sends a LOCK or UNLOCK request for one file and carries the server's answer into the sync
 * journal. The start picks the remote name and the headers. The end sorts the outcome by HTTP
 * status and emits one of the two finishing signals. On success, and on the two refusals that
 * describe a lock (423 and 412), the XML answer is decoded into the job's fields, checked, copied
 * into the file's existing journal record and committed. That happens before the signal, so a
 * listener that looks in the journal finds the new state.
 */
#include "account/lockfilejob.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "core/parseetag.h"
#include "common/syncjournaldb.h"

#include <QtCore/QXmlStreamReader>

namespace FHX {

Q_LOGGING_CATEGORY(lcLockFileJob, "stratovel.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath)
    , _existingEtag(etag)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
{
    // The journal's relative path is appended directly to this one later: without the slash
    // "/data/Sync" and "a.txt" would give "/data/Synca.txt".
    if (!_localSyncPath.endsWith(QLatin1Char('/'))) {
        _localSyncPath.append(QLatin1Char('/'));
    }
}

// Cuts by length and does not compare, so the path must begin with the remote folder path:
// "Docs/a/b.txt" with "Docs/" gives "a/b.txt".
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    QString lockPath = path();
    SyncJournalFileRecord rec;
    // A file of an encrypted folder has another name on the server.
    if (_journal->getFileRecord(relativePath(), &rec) && rec.isValid() && rec.isE2eEncrypted()) {
        lockPath = _remoteSyncPathWithTrailingSlash + rec.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << lockPath;
    }
    qCInfo(lcLockFileJob) << "start with path:" << lockPath << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    // The type header goes only to servers that announce lock types; for others the requested type
    // has no effect on the request.
    if (account()->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case SyncFileItemEnums::LockOwnerType::UserLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("0"));
            break;
        case SyncFileItemEnums::LockOwnerType::AppLock:
            // No type header is sent for an application lock, even when the server knows lock
            // types.
            break;
        case SyncFileItemEnums::LockOwnerType::TokenLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("2"));
            break;
        }
    }

    QByteArray verb;
    switch (_requestedLockState) {
    case SyncFileItemEnums::LockStatus::UnlockedItem:
        verb = "UNLOCK";
        break;
    case SyncFileItemEnums::LockStatus::LockedItem:
        verb = "LOCK";
        // The server refuses the lock when the file changed since the client saw it.
        request.setRawHeader(QByteArrayLiteral("If-Match"), QStringLiteral("\"%1\"").arg(_existingEtag).toLatin1());
        break;
    }
    sendRequest(verb, makeDavUrl(lockPath), request);

    AbstractNetworkJob::start();
}

// Every path through here emits exactly one signal. The reply's body can be read only once, so
// each path calls handleReply at most once.
bool LockFileJob::finished()
{
    if (reply()->error() != QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _requestedLockState
                              << _requestedLockOwnerType << _existingEtag;
        const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpErrorCode == LOCKED_HTTP_ERROR_CODE) {
            // The body of a 423 answer describes the lock that stands in the way. It is recorded
            // like a granted one, and the record then supplies the name to show: the person for a
            // user lock, the editor for other types.
            const SyncJournalFileRecord record = handleReply();
            if (static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType) == SyncFileItemEnums::LockOwnerType::UserLock) {
                Q_EMIT finishedWithError(httpErrorCode, {}, record._lockstate._lockOwnerDisplayName);
            } else {
                Q_EMIT finishedWithError(httpErrorCode, {}, record._lockstate._lockOwnerEditor);
            }
        } else if (httpErrorCode == PRECONDITION_FAILED_ERROR_CODE) {
            // Read before the decision, because the status alone does not tell whether a lock is
            // left. A refused LOCK stays an error whatever the answer says.
            const SyncJournalFileRecord record = handleReply();
            if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem && !record._lockstate._locked) {
                // Not locked any more, which is what was asked for.
                Q_EMIT finishedWithoutError();
            } else {
                Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
            }
        } else {
            Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
        }
    } else {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLockState << _requestedLockOwnerType;
        // The result is not looked at: the server has done what was asked, so the job reports
        // success even when nothing could be recorded.
        handleReply();
        Q_EMIT finishedWithoutError();
    }
    return true;
}

// Copies the decoded fields into the lock part of the record and leaves the rest alone. The fields
// must hold a decoded answer by then; the ETag has a condition of its own in handleReply.
void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    // Any state other than LockedItem, even a number the enum does not name, is recorded as not
    // locked.
    record._lockstate._locked = (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem);
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerDisplayName = _userDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockOwnerEditor = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
}

// Sets what an answer means when it leaves elements out: without a readable "lock" element the
// file counts as unlocked, with no owner and no times.
void LockFileJob::resetState()
{
    _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

// Works in a fixed order: decode, check that a lock is complete, load the journal record, change
// it, then save and commit. An early return leaves both the journal and the local file's
// permissions untouched.
SyncJournalFileRecord LockFileJob::handleReply()
{
    const QByteArray xml = reply()->readAll();
    resetState();

    QXmlStreamReader reader(xml);
    // Malformed XML also ends the loop, since atEnd() turns true on a parse error. What was
    // decoded before the error stays and goes through the checks below.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            // name() comes without the namespace prefix, so <nc:lock> and <lock> are treated
            // alike.
            decodeStartElement(reader.name().toString(), reader);
        }
    }

    SyncJournalFileRecord record;
    if (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
        // A lock the client cannot show or attribute is not recorded.
        if (_userId.isEmpty() || _lockTime <= 0) {
            return record;
        }
        if (_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock && _userDisplayName.isEmpty()) {
            return record;
        }
        if (_lockOwnerType == SyncFileItemEnums::LockOwnerType::AppLock && _editorName.isEmpty()) {
            return record;
        }
    }

    const QString relPath = relativePath();
    // Only files already in the journal are updated; a lock never creates a record. The empty
    // record returned holds nothing a lookup might have filled in.
    if (!_journal->getFileRecord(relPath, &record) || !record.isValid()) {
        return SyncJournalFileRecord();
    }
    setFileRecordLocked(record);
    // An ETag in the journal names the content held here. Only a lock taken
    // on the condition of the record's own ETag leaves that content on the
    // server; its answer's ETag (the lock may give the file a new one) then
    // still names it. A refusal's ETag is that of a version this client has
    // not seen: recorded, it would never come down, and the next edit here
    // would replace it on the strength of it.
    const bool lockedAsRecorded = reply()->error() == QNetworkReply::NoError
        && _requestedLockState == SyncFileItemEnums::LockStatus::LockedItem && record._etag == _existingEtag.toUtf8();
    if (lockedAsRecorded && !_etag.isEmpty()) {
        record._etag = _etag;
    }
    // An application lock makes the file read-only even if its owner is this account's user. For
    // other types the owner's id decides: a lock held by this account's own user leaves the file
    // as it is.
    if (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        && (_lockOwnerType == SyncFileItemEnums::LockOwnerType::AppLock || _userId != account()->davUser())) {
        // Somebody else holds the lock: the user cannot save changes anyway.
        FileSystem::setFileReadOnly(_localSyncPath + relPath, true);
    }
    const auto result = _journal->setFileRecord(record);
    // A failed write is only logged. The record is still returned, so the lock owner's name
    // reaches the listener all the same.
    if (!result) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path() << result.error();
    }
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

// Takes one property per call; readElementText() moves the reader on to the element's end. Names
// not listed are passed over without skipping their content, so the loop in handleReply still
// reaches properties nested in wrapper elements.
void LockFileJob::decodeStartElement(const QString &name, QXmlStreamReader &reader)
{
    if (name == QLatin1String("lock")) {
        const QString valueText = reader.readElementText();
        bool ok = false;
        const int value = valueText.toInt(&ok);
        // An empty or non-numeric value leaves the state at unlocked, as resetState set it.
        if (!valueText.isEmpty() && ok) {
            _lockStatus = static_cast<SyncFileItemEnums::LockStatus>(value);
        }
    } else if (name == QLatin1String("lock-owner-type")) {
        bool ok = false;
        const int value = reader.readElementText().toInt(&ok);
        // An unreadable type is stored as 0 rather than skipped; a readable number is cast
        // unchecked, so it may be one the enum does not name.
        _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(ok ? value : 0);
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = reader.readElementText();
    } else if (name == QLatin1String("lock-owner")) {
        _userId = reader.readElementText();
    } else if (name == QLatin1String("lock-time")) {
        bool ok = false;
        const qint64 value = reader.readElementText().toLongLong(&ok);
        // An unreadable time stays 0, and handleReply then does not record the lock.
        if (ok) {
            _lockTime = value;
        }
    } else if (name == QLatin1String("lock-timeout")) {
        bool ok = false;
        const qint64 value = reader.readElementText().toLongLong(&ok);
        if (ok) {
            _lockTimeout = value;
        }
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = reader.readElementText();
    } else if (name == QLatin1String("getetag")) {
        // Stored the way every other path stores an ETag: bare, without
        // quotes. A quoted one would differ from the next listing's value and
        // make the file look changed on the server.
        _etag = parseEtag(reader.readElementText().toUtf8().constData());
    } else if (name == QLatin1String("lock-token")) {
        _lockToken = reader.readElementText();
    }
}

} // namespace FHX
