/*
 * Fills a two-column tree from asynchronous folder listings and turns its check boxes into a black
 * list and a size estimate. Setting a folder starts the first listing, whose answer creates the
 * root and its children; expanding an item starts another, whose answer goes through the same slot
 * and adds rows below what is there. While rows go in, a shared flag silences the check-state
 * propagation, so initial states come from the old black list and later changes spread to parents
 * and children. Collecting and estimating walk the tree and read the paths and sizes kept in the
 * items' user roles.
 */
#include "folderwizard/selectivesyncwidget.h"

#include "account/account.h"
#include "folders/folderman.h"
#include "folderwizard/selectivesynctreeviewitem.h"

#include "common/protocolconstants.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "account/lscoljob.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QDebug>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace FHX {

namespace {

QByteArray fh(const char *name)
{
    return QByteArray(fhNamespace) + ':' + name;
}

QByteArray sv(const char *name)
{
    return QByteArray(svNamespace) + ':' + name;
}

// Restores the flag at every exit of a slot that set it.
class InsertingGuard
{
public:
    explicit InsertingGuard(bool &flag)
        : _flag(flag)
        , _former(flag)
    {
        _flag = true;
    }
    ~InsertingGuard() { _flag = _former; }

private:
    bool &_flag;
    bool _former;
};

} // namespace

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(std::make_unique<ExcludedFiles>(QStringLiteral("/")))
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
{
    _folderTree->setObjectName(QStringLiteral("folderTree"));
    // The label is a child of the tree but in no layout, so it floats over the rows and has to be
    // moved, and resized after each change of text, by hand.
    _loading = new QLabel(tr("Loading…"), _folderTree);
    _loading->setObjectName(QStringLiteral("loadingLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QLabel(this);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(*_excludedFiles);
    _excludedFiles->reloadExcludeFiles();
}

SelectiveSyncWidget::~SelectiveSyncWidget() = default;

QSize SelectiveSyncWidget::sizeHint() const
{
    // Each side is raised separately: a hint of 800 by 300 becomes 800 by 600.
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::setFolderAndBlackList(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    // "/Photos" becomes "Photos" and "/" becomes empty, which stands for the WebDAV root. The code
    // that builds paths from this member adds the separators itself and tests for the empty case.
    _folderPath = folderPath.startsWith(QLatin1Char('/')) ? folderPath.mid(1) : folderPath;
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    reloadTree();
}

QString SelectiveSyncWidget::prefixToRemove() const
{
    // With a WebDAV path of "/dav/files" and the folder "Photos" this gives "/dav/files/Photos/";
    // with an empty folder it gives "/dav/files/", without a doubled slash.
    QString prefix = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded)) + _folderPath;
    if (!_folderPath.isEmpty()) {
        prefix += QLatin1Char('/');
    }
    return prefix;
}

void SelectiveSyncWidget::reloadTree()
{
    _encryptedPaths.clear();

    auto *job = new LsColJob(_account, _folderPath);
    job->setProperties({QByteArrayLiteral("resourcetype"), fh("size"), sv("is-encrypted")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    _folderTree->clear();
    // Has to go together with the tree's items: the hash is keyed by item pointers, which clear()
    // has just made invalid.
    _childrenByName.clear();
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || *it != QLatin1String("1")) {
        return;
    }
    const qsizetype webdavFolderLength = _account->davUrl().path(QUrl::FullyDecoded).size();
    // The closing "/" makes later prefix tests match whole names, so "Secret/" does not match
    // "Secrets/".
    _encryptedPaths.append(path.mid(webdavFolderLength) + QLatin1Char('/'));
}

QTreeWidgetItem *SelectiveSyncWidget::childByName(QTreeWidgetItem *parent, const QString &name)
{
    const auto children = _childrenByName.constFind(parent);
    if (children == _childrenByName.cend()) {
        return nullptr;
    }
    // A name not yet inserted yields a null pointer, which tells insertPathTrail to create the
    // item.
    return children->value(name);
}

// Goes down one name per call and creates just the items that are missing, while `path` stays
// whole. For "A/B/" with the trail [A, B] it finds A, creates B below it and, once the trail is
// empty, stores "A/B" on B. An item that exists keeps its check state, so listing a folder again
// does not undo the user's choice.
void SelectiveSyncWidget::insertPathTrail(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        QString itemPath = path;
        if (itemPath.endsWith(QLatin1Char('/'))) {
            itemPath.chop(1);
        }
        parent->setToolTip(0, itemPath);
        parent->setData(0, Qt::UserRole, itemPath);
        return;
    }

    const QString name = pathTrail.takeFirst();
    QTreeWidgetItem *item = childByName(parent, name);
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        _childrenByName[parent].insert(name, item);
        // Below an unticked parent a new item starts unticked; otherwise the old black list
        // decides. For the path "Photos/" an entry "Photos/" unticks it and an entry
        // "Photos/2020/" ticks it partly. The loop goes on after a partial match, because an exact
        // entry further down still has to win.
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const QString &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                } else if (entry.startsWith(path)) {
                    item->setCheckState(0, Qt::PartiallyChecked);
                }
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, _folderIcon);
        item->setText(0, name);
        // A negative size leaves text and data unset, so sorting and estimating read it as 0.
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // Sub-folders become known when the item is expanded, so the arrow has to show while there
        // are no children yet.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    insertPathTrail(item, pathTrail, path, size);
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    // Covers the early return below as well. Without it, setting the initial states would run
    // slotItemChanged and overwrite states that come from the black list.
    InsertingGuard inserting(_inserting);

    auto *root = dynamic_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
    const QString pathToRemove = prefixToRemove();

    const bool excludeHidden = FolderMan::instance() && FolderMan::instance()->ignoreHiddenFiles();
    // Done before a whole-folder list is split up below, so that excluded folders get no entry of
    // their own there.
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &path) { return _excludedFiles->isExcluded(path, pathToRemove, excludeHidden); }),
        list.end());

    // A list that stood for the whole folder becomes one entry per folder,
    // each of which starts unticked.
    if (_oldBlackList == QStringList(QStringLiteral("/"))) {
        _oldBlackList.clear();
        for (QString path : std::as_const(list)) {
            path.remove(pathToRemove);
            // The shown folder's own path is empty once the prefix is gone and must not become an
            // entry.
            if (!path.isEmpty()) {
                _oldBlackList.append(path);
            }
        }
    }

    // A root that exists means that this answer belongs to an expanded item, and its rows join the
    // tree as it stands.
    if (root) {
        _loading->hide();
    } else {
        // A single path is taken for the shown folder itself, which leaves no sub-folder to
        // display.
        if (list.size() <= 1) {
            _loading->setText(tr("No subfolders currently on the server."));
            _loading->resize(_loading->sizeHint());
            return;
        }
        _loading->hide();
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path marks the root: slotItemExpanded starts no listing for it, and
        // collectBlackList turns it into "/".
        root->setData(0, Qt::UserRole, QString());
        // Has to come before the children go in, since insertPathTrail unticks whatever it creates
        // below an unticked parent.
        root->setCheckState(0, Qt::Checked);
        const qint64 size = job ? job->folderInfos.value(pathToRemove).size : -1;
        if (size >= 0) {
            root->setText(1, Utility::octetsToString(size));
            root->setData(1, Qt::UserRole, size);
        }
    }

    Utility::sortFilenames(list);

    // Thousands of rows go in faster unsorted; the tree sorts once at the end.
    const bool sorting = _folderTree->isSortingEnabled();
    _folderTree->setSortingEnabled(false);
    for (const QString &path : std::as_const(list)) {
        const qint64 size = job ? job->folderInfos.value(path).size : 0;
        QString relativePath = path;
        relativePath.remove(pathToRemove);

        // The length test keeps the encrypted folder itself: with "Secret/" recorded, the row
        // "Secret/" stays and "Secret/a/" is skipped.
        const bool belowEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&](const QString &encrypted) { return encrypted.size() < relativePath.size() && relativePath.startsWith(encrypted); });
        if (belowEncrypted) {
            continue;
        }

        // "A/B/" splits into A, B and an empty last part, which is dropped. The shown folder's own
        // path leaves nothing and is passed over.
        QStringList paths = relativePath.split(QLatin1Char('/'));
        if (paths.last().isEmpty()) {
            paths.removeLast();
        }
        if (paths.isEmpty()) {
            continue;
        }
        if (!relativePath.endsWith(QLatin1Char('/'))) {
            relativePath.append(QLatin1Char('/'));
        }
        insertPathTrail(root, paths, relativePath, size);
    }
    _folderTree->setSortingEnabled(sorting);

    // The propagation is silenced while rows go in, so the root's partial state is worked out here
    // from its direct children.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    // This emits itemExpanded, but the root's empty path makes that slot return without a second
    // listing.
    root->setExpanded(true);
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qWarning() << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    // Adds up the entries that are not in the sub-folder list. slotUpdateDirectories filters its
    // own copy of that list, so excluded folders are still recognised as folders here. Just the
    // first listing is connected to this slot, so expanding an item leaves the total alone.
    qint64 size = 0;
    for (auto it = job->folderInfos.cbegin(); it != job->folderInfos.cend(); ++it) {
        if (!subfolders.contains(it.key())) {
            size += it->size;
        }
    }
    _rootFolderFilesSize = size;
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that does not exist on the server is shown as one without sub-folders rather than
    // as an error.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        _loading->setText(tr("No subfolders currently on the server."));
    } else {
        _loading->setText(tr("An error occurred while loading the list of sub folders."));
    }
    _loading->resize(_loading->sizeHint());
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty()) {
        return;
    }
    QString prefix;
    if (!_folderPath.isEmpty()) {
        prefix = _folderPath + QLatin1Char('/');
    }
    // Each expansion asks the server again. Encryption is not requested here, so the answer is
    // filtered with the paths gathered by the first listing.
    auto *job = new LsColJob(_account, prefix + dir);
    job->setProperties({QByteArrayLiteral("resourcetype"), fh("size")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    // Each setCheckState below that changes a state enters this slot again, and that is how a
    // change travels several levels. The comparisons before each call end the recursion. Example:
    // unticking a1 in the ticked folder A makes A partly ticked, and the nested call for A then
    // does the same to the root.
    if (column != 0 || _inserting) {
        return;
    }

    if (item->checkState(0) == Qt::Checked) {
        // Ticking the last unticked child ticks the parent too.
        if (QTreeWidgetItem *parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked) {
                parent->setCheckState(0, Qt::Checked);
            } else if (parent->checkState(0) == Qt::Unchecked) {
                // Partly ticked even when the ticked child is the first one: a full tick would run
                // the loop below for the parent and tick all its other children too.
                parent->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked) {
                item->child(i)->setCheckState(0, Qt::Checked);
            }
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        // A parent that is already partly ticked stays so, even when its last ticked child goes.
        if (QTreeWidgetItem *parent = item->parent(); parent && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked) {
                item->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        // The root is never left unticked: the folder itself stays synced.
        if (!item->parent()) {
            // By now the children are unticked, so the black list names each of them instead of
            // the single entry "/".
            item->setCheckState(0, Qt::PartiallyChecked);
        }
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        if (QTreeWidgetItem *parent = item->parent(); parent && parent->checkState(0) != Qt::PartiallyChecked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

QStringList SelectiveSyncWidget::collectBlackList(QTreeWidgetItem *root) const
{
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return {};
    }

    // An unticked folder stands for everything below it, so the walk stops there. Example: below a
    // partly ticked root, A unticked, B ticked and C partly ticked but never listed, with the old
    // entry "C/x/", give "A/" and "C/x/".
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return {root->data(0, Qt::UserRole).toString() + QLatin1Char('/')};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i) {
            result += collectBlackList(root->child(i));
        }
    } else {
        // Never listed: keep what was excluded below it. The separator keeps
        // "Photo" from claiming the entries of "Photos".
        const QString path = root->data(0, Qt::UserRole).toString() + QLatin1Char('/');
        for (const QString &entry : std::as_const(_oldBlackList)) {
            if (entry.startsWith(path)) {
                result += entry;
            }
        }
    }
    return result;
}

qint64 SelectiveSyncWidget::estimateSelectedSize(QTreeWidgetItem *root) const
{
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return -1;
    }
    return estimateSelectedSize(root, !root->parent());
}

// A ticked item returns its reported size without looking at its children. Example: a partly
// ticked root with A ticked at 100 bytes, B unticked and 30 bytes of files of its own gives 130.
// One negative child result makes the whole answer -1, since a partial sum would look like a real
// size.
qint64 SelectiveSyncWidget::estimateSelectedSize(QTreeWidgetItem *item, bool atRoot) const
{
    switch (item->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return item->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    if (!item->childCount()) {
        return -1;
    }
    qint64 result = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const qint64 childSize = estimateSelectedSize(item->child(i), false);
        if (childSize < 0) {
            return childSize;
        }
        result += childSize;
    }
    // The files directly in the shown folder count once, at its own level.
    if (atRoot) {
        result += _rootFolderFilesSize;
    }
    return result;
}

} // namespace FHX
