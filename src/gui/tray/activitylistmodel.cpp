/*
 * Answers a Qt view's questions about a list of activities: how many rows there are, which role
 * names exist and what each role of a row holds. data() takes the record from _finalList, looks up
 * the account by the name stored in that record, and leaves icons, thumbnails, buttons and paths
 * to helpers. The path helpers go through localFilesInSyncFolders(), so a path is shown or opened
 * only when a file exists for it under a sync folder. Buttons and menu entries carry link
 * positions that slotTriggerAction() takes back later. The question whether the tray window is
 * open is shared by all models in the process.
 */
#include "tray/activitylistmodel.h"
#include "widgets/guiutility.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include "common/asserts.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace FHX {

Q_LOGGING_CATEGORY(lcActivity, "stratovel.gui.activity", QtInfoMsg)

const QString ActivityListModel::dummyFetchingActivityObjectType = QStringLiteral("dummy_fetching_activity");
const QString ActivityListModel::moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");

namespace {

    // Holds the one query shared by all models. A static inside a function is built on first use,
    // so the query can be set or asked at any point of program start without depending on the
    // order in which other statics are built.
    std::function<bool()> &trayWindowOpenQuery()
    {
        static std::function<bool()> query;
        return query;
    }

    QString customColorIcon(const QString &fileName)
    {
        return QStringLiteral("image://svgimage-custom-color/%1").arg(fileName);
    }

    // Picks the icon by testing from the most specific case to the most general; the first match
    // wins. The record's own icon is reached only by rows that are neither a sync result nor a
    // synced file nor a notification with an avatar, and "activity.svg" is the last resort.
    QString rowIcon(const Activity &activity)
    {
        if (activity.type == Activity::NotificationType && !activity.parloNotificationData.userAvatar.isEmpty()) {
            return customColorIcon(QStringLiteral("parlo-bordered.svg"));
        }
        if (activity.type == Activity::SyncResultType) {
            return customColorIcon(QStringLiteral("error.svg"));
        }
        if (activity.type == Activity::SyncFileItemType) {
            // Problems decide the icon before the file action does: a deleted file with a
            // SoftError shows the warning, not the delete icon. The switch has no default, so a
            // compiler that checks enum switches can report a status added later; until it gets a
            // case, it would fall through to the file-action icons.
            switch (activity.syncFileItemStatus) {
            case SyncFileItem::FatalError:
            case SyncFileItem::NormalError:
            case SyncFileItem::DetailError:
            case SyncFileItem::BlacklistedError:
                return customColorIcon(QStringLiteral("error.svg"));
            case SyncFileItem::SoftError:
            case SyncFileItem::Conflict:
            case SyncFileItem::FileLocked:
            case SyncFileItem::Restoration:
            case SyncFileItem::FileNameInvalid:
            case SyncFileItem::FileNameInvalidOnServer:
            case SyncFileItem::FileNameClash:
                return customColorIcon(QStringLiteral("warning.svg"));
            case SyncFileItem::FileIgnored:
                return customColorIcon(QStringLiteral("info.svg"));
            case SyncFileItem::NoStatus:
            case SyncFileItem::Success:
                break;
            }
            // Rows with a preview take the bordered variant of the icon. A created file with one
            // preview gets "add-bordered.svg", without a preview "add.svg".
            const bool bordered = !activity.previews.isEmpty();
            if (activity.fileAction == QLatin1String("file_created")) {
                return customColorIcon(bordered ? QStringLiteral("add-bordered.svg") : QStringLiteral("add.svg"));
            }
            if (activity.fileAction == QLatin1String("file_deleted")) {
                return customColorIcon(bordered ? QStringLiteral("delete-bordered.svg") : QStringLiteral("delete.svg"));
            }
            // Every other action, a rename included, counts as a change.
            return customColorIcon(bordered ? QStringLiteral("change-bordered.svg") : QStringLiteral("change.svg"));
        }
        if (!activity.icon.isEmpty()) {
            return QStringLiteral("image://tray-image-provider/") + activity.icon;
        }
        return customColorIcon(QStringLiteral("activity.svg"));
    }

    // Names the kind of row for the "type" role. A type without a case here ends in the invalid
    // QVariant after the switch.
    QVariant actionText(const Activity &activity)
    {
        switch (activity.type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        return {};
    }

    // Describes the picture of a row as a map for the view. An avatar wins over previews, and a
    // row with neither gives an invalid QVariant, so the view has to cope with a missing map.
    QVariant thumbnail(const Activity &activity)
    {
        if ((activity.type == Activity::OpenSettingsNotificationType || activity.type == Activity::NotificationType)
            && !activity.parloNotificationData.userAvatar.isEmpty()) {
            // The avatar source is passed on as it is, while a preview source below gets the
            // prefix of the tray's image provider. The view can tell the two apart by
            // isUserAvatar, which both maps set.
            return QVariantMap{
                {QStringLiteral("source"), activity.parloNotificationData.userAvatar},
                {QStringLiteral("isMimeTypeIcon"), false},
                {QStringLiteral("isUserAvatar"), true},
            };
        }
        if (activity.previews.isEmpty()) {
            return {};
        }
        // Only the first preview is used, however many the activity has.
        const PreviewData &preview = activity.previews.first();
        return QVariantMap{
            {QStringLiteral("source"), QString(QStringLiteral("image://tray-image-provider/") + preview.source)},
            {QStringLiteral("link"), preview.link},
            {QStringLiteral("mimeType"), preview.mimeType},
            {QStringLiteral("fileId"), preview.fileId},
            {QStringLiteral("view"), preview.view},
            {QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon},
            {QStringLiteral("filename"), preview.filename},
            {QStringLiteral("isUserAvatar"), false},
        };
    }

    // The states that slotTriggerDefaultAction() answers with a dialog of their own. data() uses
    // this to keep such rows from being dismissable: they ask for a decision about the file. A
    // state added there belongs here too.
    bool isResolvableStatus(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FileNameInvalid || status == SyncFileItem::FileNameInvalidOnServer
            || status == SyncFileItem::FileNameClash || status == SyncFileItem::Conflict;
    }

} // namespace

// Delegates with a null account state, so the timer is set up in one place. Such a model has no
// account of its own, which data() and now() allow for.
ActivityListModel::ActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    // The timer runs once per start, so each batch of waiting rows needs a new start. It is only
    // prepared here, not started.
    _pendingSyncedFileRowsTimer.setSingleShot(true);
    _pendingSyncedFileRowsTimer.setInterval(syncedFileRowsIntervalMsec);
    connect(&_pendingSyncedFileRowsTimer, &QTimer::timeout, this, &ActivityListModel::addPendingSyncedFileRows);
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
    }
}

ActivityListModel::~ActivityListModel() = default;

void ActivityListModel::setTrayWindowOpenQuery(std::function<bool()> isOpen)
{
    // Replaces the query for every model at once. An empty function is accepted and makes
    // isTrayWindowOpen() answer false again.
    trayWindowOpenQuery() = std::move(isOpen);
}

bool ActivityListModel::isTrayWindowOpen()
{
    const auto &query = trayWindowOpenQuery();
    // The first test keeps an unset std::function from being called, which would throw
    // std::bad_function_call.
    return query && query();
}

// Gives UTC from the account state's clock, or from the system clock when the model has no account
// state. Callers that show times convert to local time themselves.
QDateTime ActivityListModel::now() const
{
    return _accountState ? _accountState->clock()->currentDateTimeUtc() : QDateTime::currentDateTimeUtc();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    // Setting the same state again has to end here: a second connect() to it would run the slot
    // twice for each change.
    if (state == _accountState) {
        return;
    }
    _accountState = state;
    Q_EMIT accountStateChanged();
    if (state) {
        connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        _accountStateWasConnected = false;
    }
}

void ActivityListModel::setCurrentItem(int currentItem)
{
    _currentItem = currentItem;
}

void ActivityListModel::setDoneFetching(bool value)
{
    _doneFetching = value;
}

void ActivityListModel::setHideOldActivities(bool value)
{
    _hideOldActivities = value;
}

void ActivityListModel::setDisplayActions(bool value)
{
    _displayActions = value;
}

void ActivityListModel::setHasSyncConflicts(bool conflictsFound)
{
    // The signal goes out only on a real change, so bindings to the property are not evaluated
    // again after a run that leaves the answer as it was.
    if (_hasSyncConflicts == conflictsFound) {
        return;
    }
    _hasSyncConflicts = conflictsFound;
    Q_EMIT hasSyncConflictsChanged();
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: rows have no children. Qt's model contract asks for 0 under a valid
    // parent; returning the list size would give each row the whole list as children in a
    // tree-aware view or proxy.
    if (parent.isValid()) {
        return 0;
    }
    return static_cast<int>(_finalList.size());
}

int ActivityListModel::rowOf(const Activity &activity) const
{
    // Searches from the front and gives the first match, so the cost grows with the list. The
    // result holds only until rows are next added or removed.
    return static_cast<int>(_finalList.indexOf(activity));
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starts from the base class's names so that the standard roles, such as "display", stay
    // available. The names added below are what QML delegates refer to: renaming one here breaks
    // its bindings without a compile error.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles[IconRole] = "icon";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextRole] = "subject";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ActionRole] = "type";
    roles[MessageRole] = "message";
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[ParloNotificationConversationTokenRole] = "conversationToken";
    roles[ParloNotificationMessageIdRole] = "messageId";
    roles[ParloNotificationMessageSentRole] = "messageSent";
    roles[ParloNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    return roles;
}

// Builds the buttons of a row from its first links. For a "chat" activity with the links DELETE,
// WEB and REPLY, the first two are left out and the one remaining button has actionIndex 2, not 0,
// which is the position slotTriggerAction() expects.
QVariant ActivityListModel::actionButtons(const Activity &activity) const
{
    // Each entry carries its position in the row's full link list: a button
    // triggers that link, whichever links before it were left out.
    QVariantList buttons;
    // The limit counts links looked at, not buttons made: a link left out is not replaced by a
    // later one. With six links, two of the first four being skipped, the row gets two buttons.
    const qsizetype examined = std::min<qsizetype>(activity.links.size(), 4);
    for (qsizetype i = 0; i < examined; ++i) {
        const ActivityLink &link = activity.links.at(i);
        // A DELETE link gets a button only on "remote_share" rows.
        if (link.verb == "DELETE" && activity.objectType != QLatin1String("remote_share")) {
            continue;
        }
        if (link.verb == "WEB" && activity.objectType == QLatin1String("chat")) {
            continue;
        }
        QString image = link.imageSource;
        QString imageHovered = link.imageSourceHovered;
        // A reply gets the bundled icon whatever images the link brought along, and the same one
        // for the hovered state.
        if (link.verb == "REPLY") {
            image = customColorIcon(QStringLiteral("reply.svg")) + QLatin1Char('/');
            imageHovered = image;
        }
        buttons.append(QVariantMap{
            {QStringLiteral("actionIndex"), static_cast<int>(i)},
            {QStringLiteral("imageSource"), image},
            {QStringLiteral("imageSourceHovered"), imageHovered},
            {QStringLiteral("label"), link.label},
            {QStringLiteral("link"), link.link},
            {QStringLiteral("verb"), QString::fromUtf8(link.verb)},
            {QStringLiteral("primary"), link.primary},
        });
    }
    return buttons;
}

// Lists the links from position 3 on for the row's menu. Three links give an empty list; five give
// two entries with actionIndex 3 and 4. As with the buttons, the index refers to the full link
// list.
QVariant ActivityListModel::contextMenuActions(const Activity &activity) const
{
    QVariantList entries;
    if (activity.links.size() <= static_cast<qsizetype>(maxActionButtons())) {
        return entries;
    }
    for (qsizetype i = maxActionButtons(); i < activity.links.size(); ++i) {
        entries.append(QVariantMap{
            {QStringLiteral("actionIndex"), static_cast<int>(i)},
            {QStringLiteral("label"), activity.links.at(i).label},
        });
    }
    return entries;
}

// Asks the folder manager for local files matching a relative path and keeps those whose real
// location lies under a sync folder of the account. With a null account, the folders of all
// accounts count. Without a folder manager the result is empty, which callers treat as no local
// file.
QStringList ActivityListModel::localFilesInSyncFolders(const QString &relPath, const AccountPtr &account) const
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan) {
        return {};
    }
    // Names come from the server: a "../" in them, or a link on the way, must
    // not lead to a file outside the account's sync folders.
    QStringList inside;
    const QStringList found = folderMan->findFileInLocalFolders(relPath, account);
    for (const QString &candidate : found) {
        // canonicalFilePath() resolves links and ".." on disk and returns an empty string for a
        // file that does not exist, so missing files drop out here as well.
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        if (canonical.isEmpty()) {
            continue;
        }
        for (const Folder *folder : folderMan->map()) {
            if (account && folder->accountState()->account() != account) {
                continue;
            }
            // The root has to be resolved in the same way as the candidate. Otherwise a sync
            // folder that is itself reached through a link would match none of its own files.
            QString root = QFileInfo(folder->path()).canonicalFilePath();
            if (root.isEmpty()) {
                continue;
            }
            // The added slash makes the comparison stop at a directory boundary: with the root
            // "/home/u/Sync", "/home/u/Sync/a.txt" passes and "/home/u/Sync2/a.txt" does not.
            if (canonical == root || canonical.startsWith(root + QLatin1Char('/'))) {
                // The path is kept in the spelling it was found with; the canonical form serves
                // only for the check. Leaving the loop at the first matching root keeps a file
                // under nested roots from being listed twice.
                inside.append(candidate);
                break;
            }
        }
    }
    if (inside.size() != found.size()) {
        qCWarning(lcActivity) << "Ignoring a local path that leads out of the sync folders:" << relPath;
    }
    return inside;
}

// Gives the path to show for a row, or an empty string when no local file stands behind it. If the
// folder's remote path is "/Docs/" and the file "a/b.txt", the result is "Docs/a/b.txt". Without a
// known folder, the activity's file is taken as the full relative path.
QString ActivityListModel::displayPath(const Activity &activity, const AccountPtr &account) const
{
    if (activity.file.isEmpty()) {
        return {};
    }
    const Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folder) : nullptr;
    const QString rel = folder ? folder->remotePathTrailingSlash() + activity.file : activity.file;
    if (localFilesInSyncFolders(rel, account).isEmpty()) {
        return {};
    }
    // Removes one leading separator, of either kind.
    if (rel.startsWith(QLatin1Char('/')) || rel.startsWith(QLatin1Char('\\'))) {
        return rel.mid(1);
    }
    return rel;
}

QString ActivityListModel::localPath(const Activity &activity, const AccountPtr &account) const
{
    // After a rename the file is on disk under its new name, so looking for the old one would find
    // nothing.
    const QString fileName = activity.fileAction == QLatin1String("file_renamed") ? activity.renamedFile : activity.file;
    if (fileName.isEmpty()) {
        return {};
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folder) : nullptr;
    const QString rel = folder ? folder->remotePathTrailingSlash() + fileName : fileName;
    const QStringList files = localFilesInSyncFolders(rel, account);
    if (files.isEmpty()) {
        return {};
    }
    if (folder) {
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(rel.mid(1), &record)) {
            qCWarning(lcActivity) << "could not get file from local DB" << rel.mid(1);
        }
        // Encrypted files are not opened from the list.
        if (record.isValid() && (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty())) {
            return {};
        }
    }
    // Several folders may hold a file with the same relative path; the first one found is taken.
    return files.first();
}

// Computes the value when it is asked for, without a cache. The path roles look at the disk on
// each call, so they cost far more than roles that return a stored field.
QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size()) {
        return {};
    }
    const Activity &activity = _finalList.at(index.row());
    const AccountStatePtr rowAccountState = AccountManager::instance()->accountByDisplayName(activity.accName);
    // With an account state set, a row whose account name is no longer known returns nothing for
    // any role. A model without one still serves the row, but account is then null and the roles
    // that need it return an empty value.
    if (!rowAccountState && _accountState) {
        return {};
    }
    const AccountPtr account = rowAccountState ? rowAccountState->account() : AccountPtr();

    switch (role) {
    case IconRole:
        return rowIcon(activity);
    case AccountRole:
        return activity.accName;
    case ObjectTypeRole:
        return activity.objectType;
    case ObjectIdRole:
        return activity.objectId;
    case ObjectNameRole:
        return activity.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : activity.links) {
            links.append(QVariant::fromValue(link));
        }
        return links;
    }
    case ActionsLinksContextMenuRole:
        return contextMenuActions(activity);
    case ActionsLinksForActionButtonsRole:
        return actionButtons(activity);
    // The texts the row shows: a file's name may hold a character no font
    // draws.
    case ActionTextRole:
        // The display form of the subject is preferred; the plain subject is the fallback.
        return Utility::printableText(activity.subjectDisplay.isEmpty() ? activity.subject : activity.subjectDisplay);
    case ActionTextColorRole:
        return activity.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        return actionText(activity);
    case MessageRole:
        return Utility::printableText(activity.message);
    case DisplayPathRole:
        return account ? Utility::printableText(displayPath(activity, account)) : QVariant();
    // Both roles give the same local path. slotTriggerDefaultAction() reads PathRole to choose
    // between opening the file and opening the link.
    case PathRole:
    case OpenablePathRole:
        return account ? localPath(activity, account) : QVariant();
    case DisplayLocationRole: {
        if (!account) {
            return {};
        }
        // Only the directory part is wanted: "Docs/a/b.txt" gives "Docs/a". A file at the top
        // level gives ".", which is turned into an empty string below.
        const QString directory = QFileInfo(displayPath(activity, account)).path();
        if (directory == QLatin1String(".") || directory == QLatin1String("/")) {
            return QString();
        }
        // Shown as plain text (a tool tip): an escaped "&" would read "&amp;".
        return Utility::printableText(directory);
    }
    case LinkRole:
        return activity.link.isEmpty() ? QString() : activity.link.toString();
    case PointInTimeRole:
        // Records with id -1 show no time. For the others both times are made local before they
        // are compared.
        return activity.id == -1 ? QString() : Utility::timeAgoInWords(activity.dateTime.toLocalTime(), now().toLocalTime());
    case AccountConnectedRole:
        return rowAccountState && rowAccountState->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // localPath() comes last because it reads the disk and perhaps the journal; the cheap
        // tests before it spare that work for rows that cannot show details anyway.
        return _displayActions && activity.objectType == QLatin1String("files") && activity.fileAction != QLatin1String("file_deleted")
            && activity.syncFileItemStatus != SyncFileItem::FileIgnored && account && !localPath(activity, account).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return !activity.links.isEmpty() && !isResolvableStatus(activity.syncFileItemStatus);
    case IsCurrentUserFileActivityRole:
        return activity.isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnail(activity);
    case ParloNotificationConversationTokenRole:
        return activity.parloNotificationData.conversationToken;
    case ParloNotificationMessageIdRole:
        return activity.parloNotificationData.messageId;
    case ParloNotificationMessageSentRole:
        return activity.parloNotificationData.messageSent;
    case ParloNotificationUserAvatarRole:
        return activity.parloNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return account ? QVariant(account->serverHasIntegration()) : QVariant();
    default:
        return {};
    }
}

} // namespace FHX
