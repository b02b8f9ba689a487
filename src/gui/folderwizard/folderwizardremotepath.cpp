/*
 * Lets the user choose the server folder from a tree that grows as listings arrive. runLsColJob
 * starts a listing, slotGatherEncryptedPaths notes the encrypted folders, and
 * slotUpdateDirectories turns the returned paths into tree items, which list their own children
 * when expanded. The tree's current item is the choice: typed text counts once selectByPath has
 * found its item, at once or after a delayed listing. Items keep their path in Qt::UserRole, "/"
 * for the root and no leading slash below it, so code that needs an absolute path adds the slash.
 * isComplete writes the choice to the wizard and compares it with the folders already synced.
 */
#include "folderwizard/folderwizardremotepath.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "common/protocolconstants.h"
#include "common/utility.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "account/lscoljob.h"
#include "jobs/mkcoljob.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QWizard>

#include <algorithm>

namespace FHX {

// This only declares the category; its definition has to exist in exactly one source file of the
// program.
Q_DECLARE_LOGGING_CATEGORY(lcFolderWizard)

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    resize(520, 350);
    setWindowTitle(QStringLiteral("Form"));

    auto *gridLayout6 = new QGridLayout(this);
    gridLayout6->setObjectName(QStringLiteral("gridLayout_6"));
    _ui.groupBox = new QGroupBox(this);
    _ui.groupBox->setObjectName(QStringLiteral("groupBox"));
    _ui.groupBox->setFlat(true);
    _ui.groupBox->setCheckable(false);
    _ui.groupBox->setTitle(tr("Select a remote destination folder"));
    auto *gridLayout = new QGridLayout(_ui.groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    _ui.folderTreeWidget = new QTreeWidget(_ui.groupBox);
    _ui.folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    // With sorting on, items inserted later are placed in order by the tree itself, whatever order
    // the listings arrive in.
    _ui.folderTreeWidget->setSortingEnabled(true);
    _ui.folderTreeWidget->header()->setVisible(false);
    _ui.folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    gridLayout->addWidget(_ui.folderTreeWidget, 0, 0, 4, 1);
    _ui.addFolderButton = new QPushButton(_ui.groupBox);
    _ui.addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    _ui.addFolderButton->setText(tr("Create folder"));
    gridLayout->addWidget(_ui.addFolderButton, 1, 1);
    _ui.refreshButton = new QPushButton(_ui.groupBox);
    _ui.refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _ui.refreshButton->setText(tr("Refresh"));
    gridLayout->addWidget(_ui.refreshButton, 2, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    gridLayout6->addWidget(_ui.groupBox, 0, 0);
    _ui.folderEntry = new QLineEdit(this);
    _ui.folderEntry->setObjectName(QStringLiteral("folderEntry"));
    gridLayout6->addWidget(_ui.folderEntry, 1, 0);
    _ui.warnFrame = new QFrame(this);
    _ui.warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _ui.warnFrame->setAutoFillBackground(true);
    _ui.warnFrame->setFrameShape(QFrame::NoFrame);
    _ui.warnFrame->setFrameShadow(QFrame::Raised);
    auto *gridLayout5 = new QGridLayout(_ui.warnFrame);
    gridLayout5->setObjectName(QStringLiteral("gridLayout_5"));
    auto *horizontalLayout4 = new QHBoxLayout();
    horizontalLayout4->setObjectName(QStringLiteral("horizontalLayout_4"));
    _ui.infoLabel = new QLabel(_ui.warnFrame);
    _ui.infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _ui.infoLabel->setText(QStringLiteral("TextLabel"));
    _ui.infoLabel->setWordWrap(true);
    horizontalLayout4->addWidget(_ui.infoLabel);
    _ui.warnLabel = new QLabel(_ui.warnFrame);
    _ui.warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _ui.warnLabel->setAutoFillBackground(true);
    _ui.warnLabel->setFrameShape(QFrame::NoFrame);
    _ui.warnLabel->setFrameShadow(QFrame::Plain);
    _ui.warnLabel->setText(QStringLiteral("TextLabel"));
    _ui.warnLabel->setTextFormat(Qt::RichText);
    _ui.warnLabel->setWordWrap(true);
    _ui.warnLabel->setMargin(3);
    horizontalLayout4->addWidget(_ui.warnLabel);
    gridLayout5->addLayout(horizontalLayout4, 0, 0);
    gridLayout6->addWidget(_ui.warnFrame, 2, 0);

    _ui.warnFrame->hide();
    _ui.folderTreeWidget->sortItems(0, Qt::AscendingOrder);

    // Single shot with 500 ms: each start() begins the wait anew, so keys typed 100 ms apart lead
    // to one lookup, half a second after the last.
    _typedPathTimer.setSingleShot(true);
    _typedPathTimer.setInterval(500);

    connect(_ui.addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_ui.refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_ui.folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_ui.folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited reports the user's typing but not setText. slotCurrentItemChanged can therefore
    // rewrite the field without being taken for new input.
    connect(_ui.folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);
    connect(&_typedPathTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    _ui.folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _ui.folderTreeWidget->header()->setStretchLastSection(false);

    changeStyle();
}

FolderWizardRemotePath::~FolderWizardRemotePath() = default;

// Asks for a name below the current item, or below the root without one. open() returns at once;
// the name arrives later in slotCreateRemoteFolder, and the dialog deletes itself when closed.
void FolderWizardRemotePath::slotAddRemoteFolder()
{
    QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem();
    QString parent = QStringLiteral("/");
    if (current) {
        parent = current->data(0, Qt::UserRole).toString();
    }

    auto *dialog = new QInputDialog(this);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    connect(dialog, &QInputDialog::textValueSelected, this, &FolderWizardRemotePath::slotCreateRemoteFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty()) {
        return;
    }
    if (!Utility::isPlainFolderName(folder)) {
        // The name becomes part of the request path.
        showWarn(tr("Invalid folder name"));
        return;
    }

    // Below the root the new folder is "/" and its name, never "//name",
    // which the path field could not find again.
    QString fullPath;
    // The parent is read again here, when the dialog is accepted. Examples for the name "New": the
    // root "/" gives "/New", "Photos" gives "Photos/New", and no current item leaves the path
    // empty, which gives "/New" as well.
    if (QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem()) {
        fullPath = current->data(0, Qt::UserRole).toString();
    }
    if (fullPath != QLatin1String("/")) {
        fullPath += QLatin1Char('/');
    }
    fullPath += folder;

    // The result comes back through one of the two signals, connected before start() so that
    // neither can be missed. The page is passed as the job's parent.
    auto *job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcFolderWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The order matters: the refresh clears the path field, so the new path is written after it.
    // slotLsColFolderEntry then lists that path, and the answer selects the new folder in the
    // rebuilt tree.
    slotRefreshFolders();
    // sender() is the job only while this slot runs from its signal. The unchecked cast holds
    // because nothing but a MkColJob is connected here; calling the slot directly would break it.
    _ui.folderEntry->setText(static_cast<MkColJob *>(sender())->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizard) << "webdav mkdir request failed:" << reply->error();
    // Missing credentials, or ones that the reply shows to be no longer valid, are told as a login
    // problem; other failures get the general message.
    if (!_account->credentials() || !_account->credentials()->stillValid(reply)) {
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    } else {
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
    }
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A typed path that does not exist is not worth a notice.
    if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    // The error text is read from the sending job, so this slot works only when invoked by an
    // LsColJob signal; otherwise it returns without a notice.
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        return;
    }
    showWarn(tr("Failed to list a folder. Error: %1").arg(job->errorStringParsingBody()));
}

// Looks at direct children only and compares the shown name exactly, including case. Returns null
// when there is no match.
QTreeWidgetItem *FolderWizardRemotePath::findFirstChild(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem *child = parent->child(i);
        if (child->text(0) == text) {
            return child;
        }
    }
    return nullptr;
}

// Walks down one path component per call and creates the items that are missing, so repeated
// listings reuse existing items instead of doubling them. The list is passed by value, and each
// level takes its first entry off its own copy until none is left.
void FolderWizardRemotePath::insertFolderPath(QTreeWidgetItem *parent, QStringList pathTrail)
{
    if (pathTrail.isEmpty()) {
        return;
    }

    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString folderName = pathTrail.takeFirst();
    // Children of the root store a bare name: "/" and "Photos" give "Photos", and "2020" below
    // that gives "Photos/2020". Joining with the root's "/" would give "//Photos".
    const QString folderPath = parentPath == QLatin1String("/") ? folderName : parentPath + QLatin1Char('/') + folderName;

    QTreeWidgetItem *item = findFirstChild(parent, folderName);
    if (!item) {
        item = new QTreeWidgetItem(parent);
        static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
        item->setIcon(0, folderIcon);
        item->setText(0, folderName);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, Utility::escape(folderPath));
        // Shows the expand arrow before any children are known. Without it an unlisted folder
        // would look empty and could not be opened to trigger its listing in slotItemExpanded.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    insertFolderPath(item, pathTrail);
}

// Finds an item among those already loaded and makes it current; it never asks the server. Returns
// false and leaves the selection alone when the tree is empty or a component is missing.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    }
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }

    // One slash has been cut from either end, so "/Photos/2020/" is searched as "Photos", then
    // "2020". Both "/" and an empty text leave an empty path, which stands for the root item.
    QTreeWidgetItem *it = _ui.folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        const QStringList pathTrail = path.split(QLatin1Char('/'));
        for (const QString &part : pathTrail) {
            if (!it) {
                return false;
            }
            it = findFirstChild(it, part);
        }
    }
    if (!it) {
        return false;
    }

    // When this changes the current item, slotCurrentItemChanged runs and replaces the typed text
    // with the item's own path.
    _ui.folderTreeWidget->setCurrentItem(it);
    _ui.folderTreeWidget->scrollToItem(it);
    return true;
}

void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    // The listed paths are compared with the decoded form of the WebDAV folder; a percent-encoded
    // prefix would not match a folder with a space in it.
    const QString webdavFolder = _account->davUrl().path(QUrl::FullyDecoded);

    QTreeWidgetItem *root = _ui.folderTreeWidget->topLevelItem(0);
    // The root is made on demand because slotRefreshFolders empties the tree. Whichever listing
    // arrives first creates it, and later ones find it at index 0.
    if (!root) {
        root = new QTreeWidgetItem(_ui.folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : std::as_const(sortedList)) {
        // Only the leading WebDAV folder goes: a folder may carry its text
        // further down its own path.
        if (path.startsWith(webdavFolder)) {
            path.remove(0, webdavFolder.size());
        }

        // Hides what lies inside an encrypted folder but keeps the folder itself. With "Secret"
        // recorded, "Secret/a" has 8 characters, more than 6 + 1, and is skipped; "Secret/" has
        // exactly 7 and stays. The encrypted paths must be recorded before this runs, as items
        // already in the tree are not removed.
        const bool belowEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
            return path.size() > encrypted.size() + 1 && path.startsWith(encrypted + QLatin1Char('/'));
        });
        if (belowEncrypted) {
            continue;
        }

        // "Photos/2020/" splits into "Photos", "2020" and an empty part, which is dropped. The
        // listed root itself is an empty text here; it splits into one empty part, so the list
        // ends up empty and insertFolderPath adds nothing.
        QStringList paths = path.split(QLatin1Char('/'));
        if (paths.last().isEmpty()) {
            paths.removeLast();
        }
        insertFolderPath(root, paths);
    }
    // Expanding a root that is already open emits nothing, so later listings do not start further
    // ones through this line.
    root->setExpanded(true);
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    // Only the exact value "1" marks a folder as encrypted; a missing property or another value is
    // ignored.
    if (it == properties.cend() || *it != QLatin1String("1")) {
        return;
    }
    const qsizetype webdavFolderLength = _account->davUrl().path(QUrl::FullyDecoded).size();
    // Stored without the WebDAV folder, the form in which slotUpdateDirectories compares paths and
    // the tree items keep them.
    _encryptedPaths.append(path.mid(webdavFolderLength));
}

// Starts over from the root. Emptying the tree also drops the current item, so the page is
// incomplete until an item is current again. The encrypted paths are forgotten first, as the new
// listings gather them afresh.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _ui.folderTreeWidget->clear();
    _ui.folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    runLsColJob(dir);
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // Without an item the path field is left as it is. slotFolderEntryEdited depends on this: it
    // clears the selection while the user is still typing.
    if (item) {
        QString dir = item->data(0, Qt::UserRole).toString();

        // An encrypted folder's names are not the server's: nothing is made in it.
        _ui.addFolderButton->setEnabled(!_encryptedPaths.contains(dir));

        if (!dir.startsWith(QLatin1Char('/'))) {
            dir.prepend(QLatin1Char('/'));
        }
        _ui.folderEntry->setText(dir);
    }

    Q_EMIT completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    // A path that is already loaded needs no request, so a pending lookup for an earlier text is
    // stopped as well.
    if (selectByPath(text)) {
        _typedPathTimer.stop();
        return;
    }

    // Dropping the old choice makes isComplete return false; otherwise Next would go on with a
    // folder that differs from the typed text.
    _ui.folderTreeWidget->setCurrentItem(nullptr);
    _typedPathTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _ui.folderEntry->text();
    if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    }

    // Runs when the typing pause ends and after a folder was created. runLsColJob has already
    // wired the job for a normal listing, so its connections are exchanged right after the start.
    LsColJob *job = runLsColJob(path);
    // The typed path's listing selects it when it arrives; it records no
    // encrypted folders.
    disconnect(job, nullptr, this, nullptr);
    // The disconnect removed the error handler along with the other slots of this page, so it is
    // connected again.
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    // The tree has to be filled first, since selectByPath finds loaded items only. The field is
    // read now, not when the request began, so text typed in the meantime is what gets looked up.
    slotUpdateDirectories(subpaths);
    selectByPath(_ui.folderEntry->text());
}

// Connects before starting, and returns the job so that slotLsColFolderEntry can replace the
// connections.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    // The property is requested with its namespace; slotGatherEncryptedPaths looks it up by the
    // plain name.
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArray(svNamespace) + ":is-encrypted"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Asked by the wizard after completeChanged. Besides answering, it sets "targetPath" and may show
// a notice, and it needs the page to belong to a wizard, as wizard() is used unchecked.
bool FolderWizardRemotePath::isComplete() const
{
    QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem();
    if (!current) {
        return false;
    }

    QString dir = current->data(0, Qt::UserRole).toString();
    if (!dir.startsWith(QLatin1Char('/'))) {
        dir.prepend(QLatin1Char('/'));
    }
    // Set before the overlap checks, so the property follows the current item even when the answer
    // turns out to be false.
    wizard()->setProperty("targetPath", dir);

    // Only folders of the same server tree can overlap: this account's, or
    // another connection of the same user to the same server. A folder that
    // one of them syncs already would be synced twice into two places, each
    // run undoing the other's work: Next stays disabled. A folder holding
    // or inside one is only told (files on demand for a part of a synced
    // tree, say).
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        const AccountPtr account = folder->accountState()->account();
        // Two account objects count as the same tree when server URL and WebDAV user both match. A
        // folder without an account is skipped.
        const bool sameTree = account == _account || (account && account->url() == _account->url() && account->davUser() == _account->davUser());
        if (!sameTree) {
            continue;
        }
        const QString remotePath = folder->remotePathTrailingSlash();
        const QString localPath = folder->cleanPath();
        // cleanPath drops the trailing slash of the synced path, so "/Photos/" equals the chosen
        // "/Photos", while the root stays "/".
        if (QDir::cleanPath(remotePath) == QDir::cleanPath(dir)) {
            // The warning label renders rich text, so a "<" in a folder name must be escaped.
            // Passing both values in one arg() call keeps a "%2" inside the first path from being
            // replaced.
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(remotePath), Utility::escape(localPath)));
            return false;
        }
        // The trailing slash in remotePath keeps names apart: "/Photos/2020" starts with
        // "/Photos/", but "/Photos2" does not. A synced root "/" matches whatever is chosen.
        if (dir.startsWith(remotePath)) {
            showInfo(tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(dir), Utility::escape(localPath)));
            break;
        }
        // A separator after the chosen path: "/Photo" does not hold "/Photos".
        if (remotePath.startsWith(Utility::trailingSlashPath(dir))) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(remotePath), Utility::escape(localPath)));
            break;
        }
    }

    return true;
}

// Uses the same frame as showWarn and swaps the labels, so a notice and a warning are not visible
// together.
void FolderWizardRemotePath::showInfo(const QString &msg) const
{
    _ui.warnFrame->show();
    _ui.warnLabel->hide();
    _ui.infoLabel->show();
    _ui.infoLabel->setText(msg);
}

void FolderWizardRemotePath::initializePage()
{
    // Hides a notice left from an earlier visit; the tree is then listed anew each time the page
    // is entered going forward.
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

// An empty message hides the whole frame, including a notice from showInfo. The method can be
// const, and so be called from isComplete, because it changes the widgets and not the pointers to
// them.
void FolderWizardRemotePath::showWarn(const QString &msg) const
{
    if (msg.isEmpty()) {
        _ui.warnFrame->hide();
    } else {
        _ui.warnFrame->show();
        _ui.infoLabel->hide();
        _ui.warnLabel->show();
        _ui.warnLabel->setText(msg);
    }
}

void FolderWizardRemotePath::changeStyle()
{
    // Run by the constructor and again on palette, style and theme changes, as the warning colours
    // are derived from the label's current palette.
    _ui.warnLabel->setPalette(warningPalette(_ui.warnLabel->palette()));
}

} // namespace FHX
