#include "dialogs/conflictsolver.h"

#include "common/filesystembase.h"
#include "common/namelimits.h"
#include "common/utility.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

namespace FHX {

Q_LOGGING_CATEGORY(lcConflictSolver, "stratovel.gui.conflictsolver", QtInfoMsg)

namespace {

    // The entry at the path as it is now, to the nanosecond; none when
    // nothing is there.
    std::optional<FileSystem::SeenEntry> seenNow(const QString &path)
    {
        Platform::FileStatus status;
        if (path.isEmpty() || Platform::readFileStatus(QFile::encodeName(path).constData(), &status) != 0) {
            return std::nullopt;
        }
        FileSystem::SeenEntry seen;
        seen.isDirectory = status.kind == Platform::FileKind::Directory;
        seen.size = status.size;
        seen.modtime = status.modificationTime;
        seen.modtimeNanoseconds = status.modificationNanoseconds;
        seen.changeTime = status.changeTime;
        seen.birthTime = status.birthTime;
        seen.inode = status.inode;
        return seen;
    }

    // `base` ("dir/name.ext") with "_<number>" before its extension, the
    // name cut (whole characters, the extension kept) to `maxNameBytes`.
    // Built piece by piece: a name may hold "%1" or any other text.
    QString numberedName(const QString &base, int number, qsizetype maxNameBytes)
    {
        const qsizetype nameStart = base.lastIndexOf(QLatin1Char('/')) + 1;
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        const bool hasExtension = dot > nameStart;
        QString stem = base.mid(nameStart, (hasExtension ? dot : base.size()) - nameStart);
        QString extension = hasExtension ? base.mid(dot) : QString();
        const QString numberPart = QLatin1Char('_') + QString::number(number);
        qsizetype room = maxNameBytes - numberPart.toUtf8().size() - extension.toUtf8().size();
        if (room < 1) {
            // An extension too long to leave the stem a byte: cut with it.
            stem += extension;
            extension.clear();
            room = maxNameBytes - numberPart.toUtf8().size();
        }
        if (stem.toUtf8().size() > room) {
            stem = Utility::leftWholeCharacters(stem, room);
        }
        return base.left(nameStart) + stem + numberPart + extension;
    }

} // namespace

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    _localShown = seenNow(_localVersionFilename);
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    _remoteShown = seenNow(_remoteVersionFilename);
    Q_EMIT remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    Q_EMIT isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    Q_EMIT yesToAllRequestedChanged();
}

bool ConflictSolver::resolve(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return removeLocalVersion();
    default:
        return renameLocalVersion();
    }
}

void ConflictSolver::showMoveError(const QString &errorString)
{
    qCWarning(lcConflictSolver) << "Rename error:" << errorString;
    QMessageBox::warning(_parentWidget, tr("Error"), tr("Moving file failed:\n\n%1").arg(errorString), QMessageBox::Ok);
}

bool ConflictSolver::isAsShown(const QString &fileName, const std::optional<FileSystem::SeenEntry> &shown)
{
    const auto now = seenNow(fileName);
    // A file that is gone loses nothing; one that is there must be the one
    // shown.
    if (!now || (shown && FileSystem::isUnchangedSinceDiscovery(fileName, *shown, nullptr))) {
        return true;
    }
    qCWarning(lcConflictSolver) << "Changed since it was shown, left as it is:" << fileName;
    // What the user looks at next is what is there now.
    _localShown = seenNow(_localVersionFilename);
    _remoteShown = seenNow(_remoteVersionFilename);
    Q_EMIT localVersionFilenameChanged();
    Q_EMIT remoteVersionFilenameChanged();
    QMessageBox::warning(_parentWidget, tr("Error"),
        tr("%1 has changed since it was shown. Nothing was done; look at it again.").arg(QFileInfo(fileName).fileName()), QMessageBox::Ok);
    return false;
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()) {
        return false;
    }
    if (!FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    // The server's version goes: only as the user was shown it.
    if (!isAsShown(_remoteVersionFilename, _remoteShown)) {
        return false;
    }
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        return true;
    }
    showMoveError(error);
    return false;
}

bool ConflictSolver::askDeletionConfirmation()
{
    if (_yesToAllRequested) {
        return true;
    }
    const QFileInfo info(_localVersionFilename);
    const QString text = FileSystem::isDir(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(Utility::escape(info.fileName()))
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(Utility::escape(info.fileName()));
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution) {
        buttons |= QMessageBox::YesToAll;
    }
    const auto answer = QMessageBox::question(_parentWidget, tr("Confirm deletion"), text, buttons, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        return true;
    }
    if (answer == QMessageBox::YesToAll) {
        setYesToAllRequested(true);
        return true;
    }
    return false;
}

bool ConflictSolver::removeLocalVersion()
{
    if (_localVersionFilename.isEmpty()) {
        return false;
    }
    if (!FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    if (!askDeletionConfirmation()) {
        return false;
    }
    // Also what was saved while the question was open stays.
    if (!isAsShown(_localVersionFilename, _localShown)) {
        return false;
    }
    // A read-only parent folder (a share without write access) must still
    // let the user delete a local copy.
    const FileSystem::FilePermissionsRestore parentPermissions(QFileInfo(_localVersionFilename).absolutePath(),
        FileSystem::FolderPermissions::ReadWrite);
    if (FileSystem::isDir(_localVersionFilename)) {
        return FileSystem::removeRecursively(_localVersionFilename);
    }
    return FileSystem::remove(_localVersionFilename);
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename)) {
        return false;
    }
    const QString baseFromName = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (baseFromName.isEmpty()) {
        // Not a conflict copy: without a base name the numbered target would
        // be a bare "_1" outside any sync folder.
        qCWarning(lcConflictSolver) << "Not a conflict copy, nothing to rename:" << _localVersionFilename;
        return false;
    }
    // The copy of a long name holds only the start of it; the base the
    // caller found in the journal names it whole.
    const QString baseName = _remoteVersionFilename.isEmpty() ? baseFromName : _remoteVersionFilename;
    // The numbered name must fit where the base lies, with the room the
    // sync's jobs need, or the next run could not take it up.
    const QString folder = QFileInfo(baseName).path() + QLatin1Char('/');
    const qsizetype maxNameBytes = NameLimits::maxMadeNameBytesIn(QFile::encodeName(folder).size());
    QString error;
    for (int number = 1; number <= 1000; ++number) {
        const QString target = numberedName(baseName, number, maxNameBytes);
        if (FileSystem::fileExists(target) || FileSystem::isSymLink(target)) {
            continue;
        }
        // Never over anything: a file that took the name meanwhile stays.
        if (FileSystem::rename(_localVersionFilename, target, &error)) {
            return true;
        }
        if (!FileSystem::fileExists(target) && !FileSystem::isSymLink(target)) {
            break;
        }
    }
    showMoveError(error);
    return false;
}

} // namespace FHX
