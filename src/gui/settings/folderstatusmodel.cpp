/*
 * Presents an account's sync folders as a tree: roots at the top, the folders listed for them
 * beneath, and usually an add-folder row at the end. An index carries a pointer to the record of
 * its parent, null for top-level rows, and classify(), itemInfo(), index() and parent() all rest
 * on that. Those pointers lead into _folders and the nested _subs lists, so records must not move
 * while indexes to them are in use. setAccountState() rebuilds everything and starts the listings.
 * setData() spreads check marks through the listed part and sets _dirty, which the next rebuild
 * clears.
 */
#include "settings/folderstatusmodel.h"
#include "widgets/guiutility.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/utility.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "account/lscoljob.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtGui/QColor>
#include <QtGui/QIcon>

#include <algorithm>

namespace FHX {

// The default level is info, so debug output of this category appears only when logging rules
// switch it on.
Q_LOGGING_CATEGORY(lcFolderStatus, "stratovel.gui.folder.model", QtInfoMsg)

namespace {

// Both records must have their folder set, as the roots do. Titles that differ only in case count
// as equal, and std::sort promises no order among equals.
bool lessByTitle(const FolderStatusModel::SubFolderInfo &a, const FolderStatusModel::SubFolderInfo &b)
{
    return QString::compare(a._folder->shortGuiRemotePathOrAppName(), b._folder->shortGuiRemotePathOrAppName(),
               Qt::CaseInsensitive)
        < 0;
}

} // namespace

// The index must be the one of this very record, because rows are removed beneath it. A running
// listing is cut off first, so its answer cannot reach the model for children that are gone.
void FolderStatusModel::SubFolderInfo::clearChildren(FolderStatusModel *model, const QModelIndex &index)
{
    // Still counted as listed while the rows go, so that nobody asks for a
    // new listing from inside the removal.
    const auto unlisted = qScopeGuard([this] { _fetched = false; });
    if (_fetchingJob) {
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    if (hasLabel()) {
        // The label is one row without an entry in _subs; it exists only through these flags. They
        // have to change between the begin and end calls, so that rowCount() agrees with what the
        // view is told.
        model->beginRemoveRows(index, 0, 0);
        _showFetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        // The last row is inclusive, hence count - 1; the check for an empty list above keeps it
        // from becoming -1.
        model->beginRemoveRows(index, 0, _subs.count() - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// A missing account state counts as not connected, which spares callers a null check of their own.
bool FolderStatusModel::connected() const
{
    return _accountState && _accountState->isConnected();
}

// Gives -1 for a null folder or one that is not among the roots, such as a folder of another
// account.
int FolderStatusModel::rootRowOf(const Folder *folder) const
{
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._folder == folder) {
            return i;
        }
    }
    return -1;
}

// Rebuilds the tree even when the same account state is passed in, which resetFolders() relies on.
// A null state leaves no folders behind.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    if (accountState && accountState->account() && accountState->account()->e2e()) {
        // Unique, so one initialisation refetches each root once however
        // often the model was rebuilt.
        connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
            &FolderStatusModel::e2eInitializationFinished, Qt::UniqueConnection);
    }

    // Clearing and refilling stay inside the reset, because indexes handed out earlier point at
    // records that vanish here.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _accountState = accountState;

    FolderMan *folderMan = FolderMan::instance();
    // This runs on every rebuild, and a unique connection keeps one signal from arriving once per
    // rebuild.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
        Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
        Qt::UniqueConnection);

    if (accountState) {
        const auto folders = folderMan->map();
        for (Folder *folder : folders) {
            if (folder->accountState() != accountState) {
                continue;
            }
            SubFolderInfo info;
            info._name = folder->alias();
            info._path = QStringLiteral("/");
            info._folder = folder;
            info._checked = Qt::PartiallyChecked;
            _folders.append(info);

            connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
            connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
                Qt::UniqueConnection);
        }
    }

    // Sort first, number afterwards: _pathIdx holds the final row, and parent() builds its indexes
    // from it. Reordering the roots later without renumbering them would send children to the
    // wrong parent.
    std::sort(_folders.begin(), _folders.end(), lessByTitle);
    for (int i = 0; i < _folders.size(); ++i) {
        _folders[i]._pathIdx = {i};
    }

    endResetModel();
    Q_EMIT dirtyChanged();

    // Fetching waits until the reset is closed, since it works on indexes of the new rows, and row
    // changes must not be announced inside a reset.
    for (int i = 0; i < _folders.size(); ++i) {
        const QModelIndex idx = index(i);
        if (canFetchMore(idx)) {
            fetchMore(idx);
        }
    }
}

void FolderStatusModel::resetFolders()
{
    setAccountState(_accountState);
}

// A null internal pointer means a top-level row, and the first row past the folders is the
// add-folder row. Otherwise the pointer is the parent's record, so the label state asked for is
// the parent's. Callers check validity first: an invalid index has row -1 and a null pointer, and
// would come out as RootFolder.
FolderStatusModel::ItemType FolderStatusModel::classify(const QModelIndex &index) const
{
    if (const auto *sub = static_cast<SubFolderInfo *>(index.internalPointer())) {
        return sub->hasLabel() ? FetchLabel : SubFolder;
    }
    return index.row() < _folders.count() ? RootFolder : AddButton;
}

// Returns the record of the row itself, or null for an invalid index, a label, the add-folder row
// or a row that is no longer there. The pointer leads into the live lists, so fetch it again after
// anything that may change them.
FolderStatusModel::SubFolderInfo *FolderStatusModel::itemInfo(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return nullptr;
    }
    if (auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentInfo->hasLabel() || index.row() >= parentInfo->_subs.size()) {
            return nullptr;
        }
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() >= _folders.count()) {
        return nullptr;
    }
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

// The new index stores the record of its parent, not its own. Row 2 below the second child of the
// first root, for example, carries a pointer to _folders[0]._subs[1].
QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // The row is taken as given, since the add-folder row lies one past the end of _folders.
        return createIndex(row, column, nullptr);
    }
    switch (classify(parent)) {
    case AddButton:
    case FetchLabel:
        return {};
    case RootFolder:
        if (_folders.count() <= parent.row()) {
            return {};
        }
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders.at(parent.row())));
    case SubFolder: {
        auto *pinfo = static_cast<SubFolderInfo *>(parent.internalPointer());
        if (pinfo->_subs.count() <= parent.row()) {
            return {};
        }
        auto *info = &pinfo->_subs[parent.row()];
        // The label row has no entry in _subs, so the count must not rule it out.
        if (!info->hasLabel() && info->_subs.count() <= row) {
            return {};
        }
        return createIndex(row, column, info);
    }
    }
    return {};
}

QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid()) {
        return {};
    }
    switch (classify(child)) {
    case RootFolder:
    case AddButton:
        return {};
    case SubFolder:
    case FetchLabel:
        break;
    }
    // The stored pointer is the parent's record, so this is the parent's own path from the root
    // down. For {0, 3, 1} the parent is row 1 below row 3 of root 0.
    const auto pathIdx = static_cast<SubFolderInfo *>(child.internalPointer())->_pathIdx;
    int i = 1;
    FHX_ASSERT(pathIdx.at(0) < _folders.count());
    // A path of one step means that the parent is a root, and top-level indexes carry no pointer.
    if (pathIdx.count() == 1) {
        return createIndex(pathIdx.at(0), 0, nullptr);
    }

    const SubFolderInfo *info = &_folders[pathIdx.at(0)];
    // Stops one step early, because the index returned must carry the record above the parent.
    // With {0, 3, 1} the loop runs once and ends on the record of {0, 3}; the last step, 1,
    // becomes the row.
    while (i < pathIdx.count() - 1) {
        FHX_ASSERT(pathIdx.at(i) < info->_subs.count());
        if (pathIdx.at(i) >= info->_subs.count()) {
            return {};
        }
        info = &info->_subs.at(pathIdx.at(i));
        ++i;
    }
    return createIndex(pathIdx.at(i), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // One row more than there are folders makes room for the add-folder row. A theme limited
        // to a single sync folder loses that row as soon as one folder exists.
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty()) {
            return _folders.count();
        }
        return _folders.count() + 1;
    }
    const auto *info = itemInfo(parent);
    if (!info) {
        return 0;
    }
    // While the label shows it is the only row, whatever _subs holds.
    if (info->hasLabel()) {
        return 1;
    }
    return info->_subs.count();
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        return true;
    }
    const auto *info = itemInfo(parent);
    if (!info) {
        return false;
    }
    // A folder not listed yet claims to have children, so the view offers to expand it and that
    // can trigger the listing. Once listed, the real count decides.
    if (!info->_fetched) {
        return true;
    }
    return !info->_subs.isEmpty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid()) {
        return {};
    }
    // Null for label and add-folder rows, so the sub-folder case below is reached only with a
    // record for a current index.
    const auto *info = itemInfo(index);
    const bool supportsSelectiveSync = info && info->_folder && info->_folder->supportsSelectiveSync();

    switch (classify(index)) {
    case AddButton: {
        Qt::ItemFlags ret = Qt::ItemNeverHasChildren;
        // Without the enabled flag the view treats the row as disabled, and the delegate does not
        // draw its button sunken.
        if (!connected()) {
            return ret;
        }
        return Qt::ItemIsEnabled | ret;
    }
    case FetchLabel:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case RootFolder:
        return Qt::ItemIsEnabled;
    case SubFolder:
        if (supportsSelectiveSync) {
            // Leaving out the enabled flag keeps the check box visible but stops the user from
            // changing it while encryption is unavailable for the account.
            if (info->_isEncrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable()) {
                return Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
            }
            return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        }
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    return {};
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole) {
        return {};
    }

    switch (classify(index)) {
    case AddButton:
        if (role == AddButtonRole) {
            return true;
        }
        if (role == Qt::ToolTipRole) {
            if (!connected()) {
                return tr("You need to be connected to add a folder");
            }
            return tr("Click this button to add a folder to synchronize.");
        }
        return {};
    case SubFolder: {
        // The pointer is the parent's record, so the row's own record is looked up in its _subs.
        const auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer());
        const auto &x = parentInfo->_subs.at(index.row());
        const bool supportsSelectiveSync = x._folder && x._folder->supportsSelectiveSync();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            // A negative size means that none is known, and the name then stands alone.
            QString name = x._size < 0 ? x._name : tr("%1 (%2)").arg(x._name, Utility::octetsToString(x._size));
            if (role == Qt::ToolTipRole) {
                // The tooltip is rich text, so the name is escaped; a folder called "a<b" would
                // otherwise be read as markup.
                return QString(QStringLiteral("<qt>") + Utility::escape(name) + QStringLiteral("</qt>"));
            }
            // Told only where the parent is not encrypted itself, so the text marks the top of an
            // encrypted tree and is not repeated at each level below. An unchecked folder gets no
            // such text.
            if (x._cannotDecrypt && x._checked != Qt::Unchecked && !parentInfo->_isEncrypted) {
                name += QStringLiteral(" - ") + tr("Could not decrypt!");
            }
            return name;
        }
        case Qt::CheckStateRole:
            if (supportsSelectiveSync) {
                return x._checked;
            }
            return {};
        case Qt::DecorationRole:
            // The order decides: a folder that cannot be decrypted shows the broken lock even
            // though it is encrypted too. Further down, the broken lock also marks an unencrypted
            // folder with content below an encrypted one.
            if (x._cannotDecrypt && x._checked != Qt::Unchecked) {
                return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
            }
            if (x._isEncrypted) {
                return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
            }
            if (x._size > 0 && hasEncryptedAncestor(index)) {
                return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
            }
            return _iconProvider.icon(x._isExternal ? QFileIconProvider::Network : QFileIconProvider::Folder);
        case Qt::ForegroundRole:
            if (x._isUndecided || (x._cannotDecrypt && x._checked != Qt::Unchecked)) {
                return QColor(Qt::red);
            }
            return {};
        case FileIdRole:
            return x._fileId;
        case FolderLocalPathRole:
            if (!x._folder) {
                return {};
            }
            return QString(x._folder->path() + x._path);
        default:
            return {};
        }
    }
    case FetchLabel: {
        const auto *x = static_cast<SubFolderInfo *>(index.internalPointer());
        if (role != Qt::DisplayRole) {
            return {};
        }
        if (x->_hasError) {
            return QString(tr("Error while loading the list of folders from the server.") + QStringLiteral("\n")
                + x->_errorText);
        }
        return tr("Fetching folder list from server…");
    }
    case RootFolder:
        break;
    }

    const SubFolderInfo folderInfo = _folders.at(index.row());
    Folder *f = folderInfo._folder;
    if (!f) {
        return {};
    }
    const SubFolderInfo::ProgressState &progress = folderInfo._progress;
    const bool accountConnected = connected();

    switch (role) {
    case FolderPausedRole:
        return f->syncPaused();
    case FolderAccountConnectedRole:
        return accountConnected;
    case Qt::ToolTipRole: {
        if (!progress.isEmpty()) {
            return progress._overallText;
        }
        QString toolTip = accountConnected ? Theme::instance()->statusHeaderText(f->syncResult().status())
                                           : tr("Signed out");
        toolTip += QStringLiteral("\n") + f->path();
        return toolTip;
    }
    case FolderAliasRole:
        return f->alias();
    case FolderTitleRole:
        return f->shortGuiRemotePathOrAppName();
    case FolderLocalPathRole:
        return f->shortGuiLocalPath();
    case FolderRemotePathRole:
        return f->remotePath();
    case FolderConflictMessagesRole: {
        // What waits for the user: conflicts, and names that were refused,
        // each told for what it is.
        QStringList messages;
        if (f->syncResult().hasUnresolvedConflicts()) {
            messages.append(tr("There are unresolved conflicts. Click for details."));
        }
        messages.append(FolderMan::invalidNamesSummary(f->syncResult().invalidNameStrings()));
        return Utility::printableTexts(messages);
    }
    case FolderErrorMessagesRole: {
        QStringList errors = f->syncResult().errorStrings();
        const auto journalWarning = FolderMan::checkSingleAccountFolder(f->path());
        // A result that tests false carries an error text. It is split at line breaks so that each
        // line becomes a message of its own.
        if (!journalWarning) {
            errors.append(journalWarning.error().split(QLatin1Char('\n')));
        }
        return Utility::printableTexts(errors);
    }
    case FolderInfoMessagesRole:
        if (f->virtualFilesEnabled() && f->vfs().mode() != Vfs::WindowsCfApi) {
            return QStringList{tr("Virtual file support is enabled.")};
        }
        return QStringList();
    case FolderStatusIconRole: {
        // A missing connection outranks a pause, and a pause outranks the last sync result.
        if (!accountConnected) {
            return Theme::instance()->folderStateIcon(SyncResult::SetupError);
        }
        if (f->syncPaused()) {
            return Theme::instance()->folderStateIcon(SyncResult::Paused);
        }
        const auto status = f->syncResult().status();
        switch (status) {
        // A folder with no result yet, or one still preparing, is shown as running.
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return Theme::instance()->folderStateIcon(SyncResult::SyncRunning);
        case SyncResult::Success:
        case SyncResult::Problem:
            // The icon for these two depends on whether something waits for the user, not on the
            // status itself: a Problem with nothing to act on shows as Success.
            return Theme::instance()->folderStateIcon(
                f->syncResult().hasItemsForTheUser() ? SyncResult::Problem : SyncResult::Success);
        default:
            return Theme::instance()->folderStateIcon(status);
        }
    }
    case SyncProgressPercentRole:
        return progress._overallPercent;
    // The delegate shows its progress bar when this or the item text is not empty, and the two
    // text lines otherwise.
    case SyncProgressOverallTextRole:
        return progress._overallText;
    case SyncProgressItemTextRole:
        return progress._itemText;
    case FolderSyncTextRole:
        if (f->syncPaused()) {
            return Theme::instance()->statusHeaderText(SyncResult::Paused);
        }
        if (f->virtualFilesEnabled()) {
            return tr("Synchronizing virtual files in local folder");
        }
        return tr("Synchronizing files in local folder");
    case FolderGrantAccessRole:
        return false;
    default:
        return {};
    }
}

// Applies one check mark and carries it up to the parents and down to the listed children by
// calling itself. A call whose state is already set goes no further, which is what ends the
// recursion. A parent is never set to unchecked from below: clearing its last child leaves it
// partially checked.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole) {
        return QAbstractItemModel::setData(index, value, role);
    }
    auto *info = itemInfo(index);
    if (!info) {
        // Only sub-folder rows offer check boxes.
        return false;
    }
    const int checked = value.toInt();

    if (info->_checked != checked) {
        // Stored before the recursion, so that a pass coming back down from the parent finds this
        // row done and skips it.
        info->_checked = checked;
        if (checked == Qt::Checked) {
            const QModelIndex parentIdx = parent(index);
            auto *parentInfo = itemInfo(parentIdx);
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                // With children A checked and B just checked, the parent turns checked too, and
                // its own downward pass finds nothing left to change. If A were unchecked, an
                // unchecked parent would become partially checked and a partial one would stay as
                // it is. For a root the parent record is null, and the climb ends there.
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sub) { return sub._checked == Qt::Checked; });
                if (allChecked) {
                    setData(parentIdx, Qt::Checked, Qt::CheckStateRole);
                } else if (parentInfo->_checked == Qt::Unchecked) {
                    setData(parentIdx, Qt::PartiallyChecked, Qt::CheckStateRole);
                }
            }
            // Only the children listed so far; re-read the record, the
            // recursion above leaves it in place.
            info = itemInfo(index);
            for (int i = 0; info && i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Checked) {
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
                    info = itemInfo(index);
                }
            }
        } else if (checked == Qt::Unchecked) {
            const QModelIndex parentIdx = parent(index);
            auto *parentInfo = itemInfo(parentIdx);
            // Only a fully checked parent has to step down; a partially checked one already fits.
            if (parentInfo && parentInfo->_checked == Qt::Checked) {
                setData(parentIdx, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            info = itemInfo(index);
            for (int i = 0; info && i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Unchecked) {
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
                    info = itemInfo(index);
                }
            }
        } else if (checked == Qt::PartiallyChecked) {
            // A partial state travels upwards only and leaves the children as they are.
            const QModelIndex parentIdx = parent(index);
            auto *parentInfo = itemInfo(parentIdx);
            if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked) {
                setData(parentIdx, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
        }
    }
    // Reached even when the state was the same, so the model then counts as dirty too. Each level
    // of the recursion announces its own row.
    _dirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Resolves the path from the back: "A/B/C" asks for "A/B", which asks for "A", and each answer is
// searched for the next name. Only folders listed so far can be found; for the rest the result is
// an invalid index. Names must match exactly, including case.
QModelIndex FolderStatusModel::indexOfPath(Folder *folder, const QString &path) const
{
    if (!folder) {
        return {};
    }
    const int slashPos = path.lastIndexOf(QLatin1Char('/'));
    if (slashPos == -1) {
        const int row = rootRowOf(folder);
        if (row < 0) {
            return {};
        }
        // The empty path is the root itself. A leading slash ends up here as well, because "/A" is
        // cut into "" and "A".
        if (path.isEmpty()) {
            return index(row);
        }
        const auto &subs = _folders.at(row)._subs;
        for (int j = 0; j < subs.size(); ++j) {
            if (subs.at(j)._name == path) {
                return index(j, 0, index(row));
            }
        }
        return {};
    }

    const QModelIndex parentIdx = indexOfPath(folder, path.left(slashPos));
    if (!parentIdx.isValid()) {
        return parentIdx;
    }
    // A trailing slash adds no name, so "A/B/" is the same row as "A/B".
    if (slashPos == path.size() - 1) {
        return parentIdx;
    }
    const auto *parentInfo = itemInfo(parentIdx);
    if (!parentInfo) {
        return {};
    }
    const QString name = path.mid(slashPos + 1);
    for (int i = 0; i < parentInfo->_subs.size(); ++i) {
        if (parentInfo->_subs.at(i)._name == name) {
            return index(i, 0, parentIdx);
        }
    }
    return {};
}

void FolderStatusModel::refetch(const QModelIndex &index)
{
    auto *info = itemInfo(index);
    if (!info) {
        // A reset or a new listing dropped the row meanwhile.
        return;
    }
    // The rows stay until the new listing replaces them (fetchMore).
    if (info->_fetchingJob) {
        // The old answer is cut off, so that only the listing started below fills this row.
        disconnect(info->_fetchingJob, nullptr, this, nullptr);
        info->_fetchingJob->deleteLater();
        info->_fetchingJob.clear();
    }
    // Cleared before fetchMore(), because otherwise the row would still count as listed.
    info->_fetched = false;
    fetchMore(index);
}

// Starts at the parent, so the folder's own flag does not count, and climbs until the root's
// parent comes back invalid.
bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    QModelIndex current = parent(index);
    while (current.isValid()) {
        const auto *info = itemInfo(current);
        if (info && info->_isEncrypted) {
            return true;
        }
        current = parent(current);
    }
    return false;
}

// The argument is ignored, so the roots are listed again whatever it says.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    // Listing again would drop check marks the user has not applied yet while
    // the page still asks to confirm them; the reset that Apply or Cancel
    // brings lists every folder again anyway.
    if (_dirty) {
        return;
    }
    // Only the roots are asked, since their new listings replace the rows beneath them. Rows that
    // still show a label or have a listing running are handled by refetch() too.
    for (int i = 0; i < _folders.count(); ++i) {
        refetch(index(i));
    }
}

} // namespace FHX
