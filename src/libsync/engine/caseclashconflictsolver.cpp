/*
 * Renames a file on the server to settle a case clash, then clears the local conflict copy and its
 * journal record. checkIfAllowedToRename asks for the file's permissions and sets the allowed flag
 * and the error text. solveConflict runs a chain in which each reply starts the next step: the new
 * name must be missing on the server, the old one present, and then the move is sent. The steps
 * share _newFilename, so a second solveConflict must wait until the first has ended.
 */
#include "engine/caseclashconflictsolver.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/protocolconstants.h"
#include "common/remotepermissions.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "jobs/movejob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "stratovel.sync.caseclash.solver", QtInfoMsg)

namespace {
    int httpStatus(QNetworkReply *reply)
    {
        // A missing reply, or one that ended before an HTTP status arrived, gives 0; callers
        // testing for 404 therefore treat it as a real failure.
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
}

// Both file paths must begin with localPath, because its length alone is used to cut them down to
// relative paths.
CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{
}

namespace {

// The folder's remote path has no final "/" and the relative path no leading
// one: joined with exactly one.
QString joinRemotePath(const QString &remotePath, const QString &relative)
{
    // Cleaning also collapses a doubled slash: "/Docs" and "/a.txt" give "/Docs/a.txt".
    return QDir::cleanPath(remotePath + QLatin1Char('/') + relative);
}

} // namespace

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    // With the local path "/home/me/Sync/" (14 characters), "/home/me/Sync/Docs/a.txt" is cut to
    // "Docs/a.txt".
    return joinRemotePath(_remotePath, _targetFilePath.mid(_localPath.size()));
}

QString CaseClashConflictSolver::remoteNewFilename() const
{
    // The new name counts from the synced folder's root, not from the file's own directory, so a
    // nested file needs "Docs/b.txt" rather than "b.txt".
    return joinRemotePath(_remotePath, _newFilename);
}

void CaseClashConflictSolver::setError(const QString &message)
{
    _errorString = message;
    Q_EMIT errorStringChanged();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, remoteTargetFilePath());
    job->setProperties({QByteArray(fhNamespace) + ":permissions", QByteArray(svNamespace) + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Both outcomes of the permission request meet here: success brings values and no reply, an error
// brings the reply and an empty map.
void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    constexpr int notFound = 404;
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QVariant>());
        // Both rights are required, since the rename is carried out as a MOVE request.
        if (!permissions.hasPermission(RemotePermissions::PermRename) || !permissions.hasPermission(RemotePermissions::PermMove)) {
            _allowedToRename = false;
            Q_EMIT allowedToRenameChanged();
            setError(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            // Returning here keeps the name check below from setting the flag back to true.
            return;
        }
    } else if (reply && httpStatus(reply) != notFound) {
        _allowedToRename = false;
        Q_EMIT allowedToRenameChanged();
        setError(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }
    // Reached with both rights granted, with a successful answer that lists no permissions, or
    // with a 404.
    _allowedToRename = true;
    Q_EMIT allowedToRenameChanged();
    // This may withdraw the permission just announced, so listeners can get the change signal
    // twice. Only the last path component is checked: "Docs/ b.txt" is tested as " b.txt".
    processLeadingOrTrailingSpacesError(QFileInfo(_newFilename).fileName());
}

void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    // Only the space character counts, not tabs; an empty name has neither kind and passes.
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading || trailing) {
        if (leading && trailing) {
            setError(tr("Filename contains leading and trailing spaces."));
        } else if (leading) {
            setError(tr("Filename contains leading spaces."));
        } else {
            setError(tr("Filename contains trailing spaces."));
        }
        _allowedToRename = false;
    } else {
        _allowedToRename = true;
    }
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Stored first because remoteNewFilename() reads it, here and again when the move is built.
    _newFilename = newFilename;
    auto *job = new PropfindJob(_account, remoteNewFilename());
    // Success of this probe is the bad outcome: a result means the name is taken.
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    // Only the server's "not found" says the name is free; any other failure
    // leaves it unknown, and a move then could replace someone's file.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this](QNetworkReply *reply) {
        if (httpStatus(reply) == 404) {
            onRemoteDestinationFileDoesNotExist();
            return;
        }
        qCWarning(lcCaseClashConflictSolver) << "could not tell whether" << remoteNewFilename() << "exists, status"
                                             << httpStatus(reply);
        setError(tr("Could not rename file. Please make sure you are connected to the server."));
        Q_EMIT failed();
    });
    job->start();
}

// Emits neither done() nor failed(); the chain just stops, and another name starts a new one
// through solveConflict.
void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    _allowedToRename = false;
    Q_EMIT allowedToRenameChanged();
    setError(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

// The second probe reads the other way round: here a result lets the move go ahead.
void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist()
{
    auto *job = new PropfindJob(_account, remoteTargetFilePath());
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const QString source = remoteTargetFilePath();
    // The destination is a full decoded server path: a DAV path of "/dav/me" and "/Docs/b.txt"
    // give "/dav/me/Docs/b.txt". The source stays relative, as it is joined to the DAV URL below.
    const QString destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;
    // The destination was free a moment ago; should another client take the
    // name meanwhile, the server refuses instead of replacing that file.
    auto *job = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), source), destination,
        {{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}, this);
    connect(job, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->start();
}

// Any error of the second probe ends here, not just a 404, so the move is sent only for a file the
// server has confirmed.
void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    Q_EMIT failed();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // The job is taken from sender(), so this must run as a slot of the move job; a direct call
    // would end in the failure branch.
    auto *job = qobject_cast<MoveJob *>(sender());
    if (!job || job->reply()->error() != QNetworkReply::NoError) {
        setError(tr("Could not rename file. Please make sure you are connected to the server."));
        Q_EMIT failed();
        return;
    }
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record";
    // Local cleanup waits for the server's success, so a refused move leaves the conflict copy and
    // its record in place. The record is looked up by the path relative to the local root.
    _journal->deleteCaseClashConflictByPathRecord(_conflictFilePath.mid(_localPath.size()));
    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
    FileSystem::remove(_conflictFilePath);
    Q_EMIT done();
}

} // namespace FHX
