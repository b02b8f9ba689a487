/*
 * Offers the actions that the server declares for a file's type as a list model, sends the chosen
 * one and publishes the answer as a label with a link. Account, local path and file id may arrive
 * in different orders: their setters store the value and rebuild the list once enough is known.
 * Rebuilding goes through one function that also raises a generation number. A request carries
 * that number and its row along, and its answer is used only if the list is still the same one.
 * The response is shared by the whole model, not kept per row.
 */
#include "integration/fileactionsmodel.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/activitydata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrlQuery>

namespace FHX {

// The default level is info, so the debug messages below appear only when logging rules turn them
// on.
Q_LOGGING_CATEGORY(lcFileActions, "stratovel.gui.fileactions", QtInfoMsg)

namespace {

    // Names of the dynamic properties that createRequest puts on a job and processRequest reads
    // back from the sender.
    const char rowProperty[] = "row";
    const char generationProperty[] = "fileActionsGeneration";

    // Only the browser may open a link that a server app sent; any other
    // scheme would hand it to whatever local program is registered for it.
    bool isWebAddress(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }

} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<QueryList>("FHX::FileActionsModel::QueryList");
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and rows outside the list, so at() below stays within range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const FileAction &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    // The two response roles ignore the row: they give the model's latest response whichever
    // action is asked.
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[FileActionIconRole] = "actionIcon";
    roles[FileActionNameRole] = "name";
    roles[FileActionUrlRole] = "url";
    roles[FileActionMethodRole] = "method";
    roles[FileActionParamsRole] = "params";
    roles[FileActionResponseLabelRole] = "responseLabel";
    roles[FileActionResponseUrlRole] = "responseUrl";
    return roles;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    if (!accountState || accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    // Set before setupFileProperties, which puts this address in front of the icon path. That call
    // may also take the file id from the journal, which is why the id is tested after it.
    _accountUrl = accountState->account()->url().toString();
    Q_EMIT accountStateChanged();
    if (!_localPath.isEmpty()) {
        setupFileProperties();
    }
    if (!_fileId.isEmpty() && !_localPath.isEmpty()) {
        parseEndpoints();
    }
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    // Comes before the test of the id, since a journal record can supply or replace it. If the
    // account is not set yet, parseEndpoints leaves the list empty and setAccountState builds it
    // later.
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        parseEndpoints();
    }
    Q_EMIT fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    // With the account or the path still absent nothing is built here; the setter that brings the
    // last of them does it.
    if (_accountState && !_localPath.isEmpty()) {
        parseEndpoints();
    }
    Q_EMIT fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath) {
        return;
    }
    _remoteItemPath = remoteItemPath;
    Q_EMIT fileChanged();
}

void FileActionsModel::setupFileProperties()
{
    _filePath = _localPath;
    _filePathInSyncFolder = false;
    // By default the type comes from the file name alone. Content is looked at only for a file in
    // a sync folder whose record says that it is no placeholder.
    auto matchMode = QMimeDatabase::MatchExtension;
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr) {
        // The extra 1 skips the separator: with the clean path "/data/Sync", 10 characters long,
        // "/data/Sync/docs/a.txt" becomes "docs/a.txt". Outside a sync folder _filePath stays the
        // full local path.
        _filePath = _localPath.mid(folder->cleanPath().size() + 1);
        _filePathInSyncFolder = true;
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(_filePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        // An empty id in the record does not wipe an id that was set from outside.
        if (!record._fileId.isEmpty()) {
            _fileId = record._fileId;
        }
        // A placeholder has no content yet to look into.
        if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload) {
            matchMode = QMimeDatabase::MatchDefault;
        }
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = _accountUrl + Activity::fileTypeIconPath(_mimeType);
}

void FileActionsModel::clearFileActions()
{
    setFileActions({});
}

void FileActionsModel::setFileActions(const QList<FileAction> &fileActions)
{
    beginResetModel();
    _fileActions = fileActions;
    // Raised on each replacement, clearing included, so that a running request can tell that its
    // row number belongs to an earlier list. Two lists with equal contents still get different
    // numbers.
    ++_listGeneration;
    endResetModel();
    Q_EMIT fileActionModelChanged();
}

void FileActionsModel::setResponse(const Response &response)
{
    _response = response;
    Q_EMIT responseChanged();
}

// Checks what the list depends on before asking for the declared actions: account, connection,
// file id, then file type. From the connection check on, a failed check leaves a response that
// explains to the user why there is nothing to offer.
void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        clearFileActions();
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse({tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl});
        clearFileActions();
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse({tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl});
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse({tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl});
        clearFileActions();
        return;
    }
    const QList<QVariantMap> declared = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (declared.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities" << _localPath;
        setResponse({tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                         .arg(_mimeType.filterString()),
            _accountUrl});
        clearFileActions();
        return;
    }

    QList<FileAction> fileActions;
    for (const QVariantMap &entry : declared) {
        FileAction action;
        const QVariantMap params = entry.value(QStringLiteral("params")).toMap();
        // The server's map is used for its keys; the values are filled in here. A key other than
        // these two gets no value and is left out: fileId, filePath and "lang" yield two
        // parameters for a file in a sync folder. Outside one, filePath is left out too, because
        // _filePath then holds the full path on this computer.
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            QByteArray value;
            if (it.key() == QLatin1String("fileId")) {
                value = _fileId;
            } else if (it.key() == QLatin1String("filePath") && _filePathInSyncFolder) {
                value = _filePath.toUtf8();
            }
            if (!value.isEmpty()) {
                action.params.append({it.key(), value});
            }
        }
        const QString icon = entry.value(QStringLiteral("icon")).toString();
        // An action without an icon gets a built-in one; otherwise the server's icon path is
        // appended to the account address for the image provider.
        action.icon = icon.isEmpty() ? QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/")
                                     : QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
        action.name = entry.value(QStringLiteral("name")).toString();
        // Fills the id into the address itself: with the id 42, "/apps/x/{fileId}" becomes
        // "/apps/x/42".
        action.url = entry.value(QStringLiteral("url")).toString().replace(QStringLiteral("{fileId}"), QString::fromUtf8(_fileId));
        action.method = entry.value(QStringLiteral("method")).toString();
        fileActions.append(action);
    }
    setFileActions(fileActions);
    qCDebug(lcFileActions) << "File" << _localPath << "has" << _fileActions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    // The row comes from the caller and may be out of date, so it is checked before at(), which
    // requires a valid index.
    if (row < 0 || row >= _fileActions.size()) {
        qCWarning(lcFileActions) << "No file action in row" << row << "for" << _localPath;
        return;
    }
    const FileAction &action = _fileActions.at(row);
    auto *job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const QueryItem &item : action.params) {
        query.addQueryItem(item.name, QString::fromUtf8(item.value));
    }
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    // Both are set before the start, so they are on the job when its answer comes in. The row
    // alone would not do: after a rebuild the same number can mean another action.
    job->setProperty(rowProperty, row);
    job->setProperty(generationProperty, _listGeneration);
    job->start();
}

QString FileActionsModel::defaultResponseUrl() const
{
    // Inside a sync folder the link leads to that folder's remote path, not to the file. Elsewhere
    // the remote item path is used, and an empty result means that neither is known.
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr) {
        return _accountUrl + folder->remotePath();
    }
    if (!_remoteItemPath.isEmpty()) {
        return _accountUrl + _remoteItemPath;
    }
    return {};
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const QObject *job = sender();
    // Without a sender the row becomes -1, which the test below turns away.
    const int row = job ? job->property(rowProperty).toInt() : -1;
    // The list may have been rebuilt (the account went offline, the file
    // changed) while the request ran: the row then names another action or
    // none, and the answer no longer belongs to what the window shows.
    if (!job || job->property(generationProperty).toULongLong() != _listGeneration || row < 0 || row >= _fileActions.size()) {
        qCWarning(lcFileActions) << "Dropped the answer of a file action whose list has changed since, for" << _localPath;
        return;
    }
    // Read only after the checks above have shown that the row still names the action that was
    // sent.
    const QString actionName = _fileActions.at(row).name;

    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({tr("%1 did not succeed, please try again later. If you need help, contact your server administrator.",
                         "file action error message")
                         .arg(actionName),
            _accountUrl});
        return;
    }

    const QJsonObject top = json.object();
    const QJsonObject data = top.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    // The layout is looked for at the top level first and then inside "ocs" and "data", while the
    // tooltip is read from the latter place alone. Absent keys give empty objects, so an
    // unexpected answer falls through to the default response.
    QJsonObject root = top.value(QStringLiteral("root")).toObject();
    if (root.isEmpty()) {
        root = data.value(QStringLiteral("root")).toObject();
    }
    const QString tooltip = data.value(QStringLiteral("tooltip")).toString();
    const QString label = !tooltip.isEmpty() ? tooltip : tr("%1 done.", "file action success message").arg(actionName);

    // Fetched before the rows are read, as it is the link to fall back on when none of them offers
    // a usable one.
    const QString defaultUrl = defaultResponseUrl();
    if (defaultUrl.isEmpty()) {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }

    const QJsonArray rows = root.value(QStringLiteral("rows")).toArray();
    // The first complete URL element with an acceptable link ends the search, and later ones are
    // ignored. Elements with an empty field, of another kind or with a refused link are passed
    // over, so a good one after them is still found.
    for (const QJsonValue &rowValue : rows) {
        const QJsonArray children = rowValue.toObject().value(QStringLiteral("children")).toArray();
        for (const QJsonValue &childValue : children) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(QStringLiteral("element")).toString();
            const QString text = child.value(QStringLiteral("text")).toString();
            const QString url = child.value(QStringLiteral("url")).toString();
            if (element.isEmpty() || text.isEmpty() || url.isEmpty()) {
                continue;
            }
            if (element != QLatin1String("URL")) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for" << _localPath;
                continue;
            }
            const QUrl parsed(url);
            QString absolute;
            if (parsed.scheme().isEmpty()) {
                // A path on the server. Joined with one "/" so that a text
                // such as "evil.example/x" cannot become part of the host.
                absolute = _accountUrl;
                // An account address ending in "/cloud" and the text "apps/x" give
                // "/cloud/apps/x"; if either side already brings the slash, none is added.
                if (!absolute.endsWith(QLatin1Char('/')) && !url.startsWith(QLatin1Char('/'))) {
                    absolute += QLatin1Char('/');
                }
                absolute += url;
            } else if (isWebAddress(parsed)) {
                absolute = parsed.toString();
            } else {
                qCWarning(lcFileActions) << "Refused a file action link that is no web address:" << url << "for" << _localPath;
                continue;
            }
            setResponse({text, absolute});
            return;
        }
    }
    // Reached when no element gave a link: the tooltip, or else "… done." with the action's name,
    // is shown with the default link.
    setResponse({label, defaultUrl});
}

} // namespace FHX
