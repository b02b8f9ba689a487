#include "dialogs/conflictsolver.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "core/filesystem.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

namespace FHX {

Q_LOGGING_CATEGORY(lcConflictSolver, "stratovel.gui.conflictsolver", QtInfoMsg)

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
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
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

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()) {
        return false;
    }
    if (!FileSystem::fileExists(_localVersionFilename)) {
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
    const qsizetype nameStart = baseName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    const QString pattern = dot > nameStart ? QString(baseName.left(dot) + QStringLiteral("_%1") + baseName.mid(dot))
                                            : QString(baseName + QStringLiteral("_%1"));
    int number = 1;
    QString target = pattern.arg(number);
    while (FileSystem::fileExists(target)) {
        target = pattern.arg(++number);
    }
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, target, &error)) {
        return true;
    }
    showMoveError(error);
    return false;
}

} // namespace FHX
