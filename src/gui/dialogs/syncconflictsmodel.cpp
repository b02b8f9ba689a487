/*
 * Turns a list of conflict records into rows that compare the two versions of a file, and resolves
 * many of them in one go. Setting the records rebuilds the rows from the sync folders, their
 * journals and the file system; views then read and tick the rows through roles. Records and rows
 * live in two parallel lists, so a row number must mean the same conflict in both. Each of the two
 * selection columns has a summary flag, kept up by single ticks and by the select-all slots.
 * Applying hands the ticked, resolvable rows to a ConflictSolver one after another.
 */
#include "dialogs/syncconflictsmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include "common/syncjournaldb.h"
#include "common/utility.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcSyncConflictsModel, "stratovel.syncconflictsmodel", QtInfoMsg)

namespace {

// These keys are the record format: conflictActivity() writes them and updateConflictsData() reads
// them, so records built by hand need the same spelling.
const QString folderKey = QStringLiteral("folder");
const QString fileKey = QStringLiteral("file");

// A scoped enum does not convert to int by itself, while Qt's model interface takes roles as plain
// ints.
constexpr int roleValue(SyncConflictsModel::SyncConflictRoles role)
{
    return static_cast<int>(role);
}

} // namespace

QVariantMap SyncConflictsModel::conflictActivity(const QString &folderAlias, const QString &conflictRelativePath)
{
    return {{folderKey, folderAlias}, {fileKey, conflictRelativePath}};
}

// Ticking both keeps both, ticking only the existing file keeps the remote version, and everything
// else falls to the local version, which is the conflict copy. That last case includes a row with
// no tick at all, so test hasSelection() first, as applySolution() does.
ConflictSolver::Solution SyncConflictsModel::ConflictEntry::solution() const
{
    if (existingSelected && conflictSelected) {
        return ConflictSolver::KeepBothVersions;
    }
    return existingSelected ? ConflictSolver::KeepRemoteVersion : ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has 0 rows. The count comes from the records,
    // not from the built rows.
    return parent.isValid() ? 0 : int(_data.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() measures the row against rowCount(), which counts _data. _conflictData is
    // rebuilt only after _data has been replaced, so a read in between needs the second test to
    // stay inside the list that is really accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _conflictData.size()) {
        return {};
    }
    const ConflictEntry &entry = _conflictData.at(index.row());
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return entry.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return entry.existingSize;
    case SyncConflictRoles::ConflictSize:
        return entry.conflictSize;
    case SyncConflictRoles::ExistingDate:
        return entry.existingDate;
    case SyncConflictRoles::ConflictDate:
        return entry.conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return entry.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return entry.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return entry.existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return entry.conflictPreviewUrl;
    case SyncConflictRoles::ExistingFolder:
        return entry.existingFolder;
    }
    // Roles this model does not serve, such as Qt::DisplayRole, end here with an invalid QVariant.
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The two setters index _conflictData without a check of their own, so this test has to come
    // before them.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _conflictData.size()) {
        return false;
    }
    if (role == roleValue(SyncConflictRoles::ExistingSelected)) {
        setExistingSelected(value.toBool(), index, role);
        return true;
    }
    if (role == roleValue(SyncConflictRoles::ConflictSelected)) {
        setConflictSelected(value.toBool(), index, role);
        return true;
    }
    return false;
}

// setData() does not consult these flags, so a row can be ticked although the base class does not
// mark it as editable.
Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

// Delegates address the roles by these strings, so renaming one breaks them without a compile
// error. Starting from the base map keeps Qt's standard names available.
QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[roleValue(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[roleValue(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[roleValue(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[roleValue(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[roleValue(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[roleValue(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[roleValue(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[roleValue(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[roleValue(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    names[roleValue(SyncConflictRoles::ExistingFolder)] = "existingFolder";
    return names;
}

void SyncConflictsModel::setConflictActivities(const QVariantList &conflicts)
{
    // An equal list changes nothing: a rebuild would create fresh rows with both ticks off and
    // lose the user's selection.
    if (_data == conflicts) {
        return;
    }
    // Both the number and the content of the rows may change, so views are told to drop
    // everything. The rows must be complete before endResetModel(), because views read them again
    // from then on.
    beginResetModel();
    _data = conflicts;
    Q_EMIT conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

// Appends exactly one row per record, even if the record leads nowhere, to keep both lists
// aligned. With three records and an unknown alias in the middle one, row 1 is an empty entry and
// the third record is still row 2.
void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_data.size());
    const QString iconPrefix = QStringLiteral("image://tray-image-provider/:/fileicon");

    for (const QVariant &activity : std::as_const(_data)) {
        const QVariantMap record = activity.toMap();
        const QString alias = record.value(folderKey).toString();
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
        if (!folder) {
            qCWarning(lcSyncConflictsModel) << "no Folder instance for" << alias;
            _conflictData.append(ConflictEntry{});
            continue;
        }

        const QString conflictRelative = record.value(fileKey).toString();
        // The journal leads from the conflict copy back to the file it belongs to. It works with
        // UTF-8 bytes, hence the conversion in both directions.
        const QString baseRelative = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictRelative.toUtf8()));
        const QDir folderDir(folder->path());
        ConflictEntry entry;
        if (baseRelative.isEmpty()) {
            // No base file: the "existing" path would be the sync folder
            // itself, a target no resolution may touch.
            qCWarning(lcSyncConflictsModel) << "no base file for the conflict copy" << conflictRelative << "in" << alias;
            // Both paths are still empty at this point, so isResolvable() is false and
            // applySolution() passes over the row.
            _conflictData.append(entry);
            continue;
        }
        const QString existingPath = folderDir.filePath(baseRelative);
        const QString conflictPath = folderDir.filePath(conflictRelative);
        const QFileInfo existingInfo(existingPath);
        const QFileInfo conflictInfo(conflictPath);

        entry.existingFileName = existingInfo.fileName();
        entry.existingFolder = QDir::toNativeSeparators(existingInfo.absolutePath());
        // Sizes and dates are a snapshot from the moment of the rebuild. If a file is gone, size()
        // gives 0 and the invalid date becomes an empty string; neither raises an error.
        entry.existingSize = Utility::octetsToString(existingInfo.size());
        entry.conflictSize = Utility::octetsToString(conflictInfo.size());
        entry.existingDate = existingInfo.lastModified().toString(Qt::TextDate);
        entry.conflictDate = conflictInfo.lastModified().toString(Qt::TextDate);
        entry.existingPreviewUrl = QUrl(iconPrefix + existingPath, QUrl::TolerantMode);
        entry.conflictPreviewUrl = QUrl(iconPrefix + conflictPath, QUrl::TolerantMode);
        // Having both paths set is what makes the row resolvable.
        entry.existingFilePath = existingPath;
        entry.conflictFilePath = conflictPath;
        _conflictData.append(entry);
    }
}

// Expects an index already checked by setData(). Unticking a row clears the summary flag without a
// scan; ticking one scans the rows only while the flag is off. With three rows, two of them
// ticked, ticking the third turns the flag on, and unticking any of them turns it off again.
void SyncConflictsModel::setExistingSelected(bool value, const QModelIndex &index, int role)
{
    _conflictData[index.row()].existingSelected = value;
    Q_EMIT dataChanged(index, index, {role});

    if (!value && _allExistingsSelected) {
        _allExistingsSelected = false;
        Q_EMIT allExistingsSelectedChanged();
    } else if (value && !_allExistingsSelected) {
        const bool all = std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictEntry &entry) {
            return entry.existingSelected;
        });
        if (all) {
            _allExistingsSelected = true;
            Q_EMIT allExistingsSelectedChanged();
        }
    }
}

// Works like setExistingSelected() on the other column. The two flags are independent, since a row
// may have both versions ticked.
void SyncConflictsModel::setConflictSelected(bool value, const QModelIndex &index, int role)
{
    _conflictData[index.row()].conflictSelected = value;
    Q_EMIT dataChanged(index, index, {role});

    if (!value && _allConflictingSelected) {
        _allConflictingSelected = false;
        Q_EMIT allConflictingSelectedChanged();
    } else if (value && !_allConflictingSelected) {
        const bool all = std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictEntry &entry) {
            return entry.conflictSelected;
        });
        if (all) {
            _allConflictingSelected = true;
            Q_EMIT allConflictingSelectedChanged();
        }
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    for (ConflictEntry &entry : _conflictData) {
        entry.existingSelected = selected;
    }
    // Without rows the end of the range would be index(-1), which is invalid. Otherwise one signal
    // covers the whole list.
    if (!_conflictData.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(_conflictData.size()) - 1), {roleValue(SyncConflictRoles::ExistingSelected)});
    }
    if (_allExistingsSelected != selected) {
        _allExistingsSelected = selected;
        Q_EMIT allExistingsSelectedChanged();
    }
}

// Leaves the ticks of the existing files alone, so selecting all in both columns makes every row
// ask for both versions to be kept.
void SyncConflictsModel::selectAllConflicting(bool selected)
{
    for (ConflictEntry &entry : _conflictData) {
        entry.conflictSelected = selected;
    }
    if (!_conflictData.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(_conflictData.size()) - 1), {roleValue(SyncConflictRoles::ConflictSelected)});
    }
    if (_allConflictingSelected != selected) {
        _allConflictingSelected = selected;
        Q_EMIT allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::applySolution()
{
    // The solvers' questions run nested event loops; work on a copy so a
    // new activity list arriving meanwhile cannot pull rows away.
    const QList<ConflictEntry> rows = _conflictData;
    // Only a deletion asks, so "Yes to All" is offered only when more than
    // one file is to be deleted, however many rows the window lists.
    const auto deletions = std::count_if(rows.cbegin(), rows.cend(), [](const ConflictEntry &entry) {
        return entry.hasSelection() && entry.isResolvable() && entry.solution() == ConflictSolver::KeepRemoteVersion;
    });
    // Four ticked rows of which one keeps the remote version count as 1, so this is false; a
    // second such row makes it 2 and turns it on.
    const bool bulk = deletions > 1;
    bool yesToAll = false;
    for (const ConflictEntry &entry : rows) {
        if (!entry.hasSelection() || !entry.isResolvable()) {
            continue;
        }
        qCInfo(lcSyncConflictsModel) << entry.existingFilePath << entry.conflictFilePath << entry.solution();
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // The conflict copy is passed as the local version and the file under the base name as the
        // remote one, matching the meaning of solution(). Swapping them would keep the wrong file.
        solver.setLocalVersionFilename(entry.conflictFilePath);
        solver.setRemoteVersionFilename(entry.existingFilePath);
        solver.resolve(entry.solution());
        // Each row gets a new solver, so the answer is carried over by hand: once one solver
        // reports "Yes to All", the next one starts with it.
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace FHX
