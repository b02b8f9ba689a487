#pragma once

#include "common/syncfilestatus.h"
#include "common/syncjournalfilerecord.h"
#include "socketapi/socketapijob.h"
#include "socketapi/socketlistener.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtNetwork/QLocalServer>

#include <functional>

namespace FHX {

class DirectEditor;
class Folder;
class FolderHost;

// The server of the file manager extensions: a line protocol on a local
// socket through which they ask for status icons and context menus and send
// commands, and through which status changes and folder registrations are
// pushed to them. One instance, owned by the folder manager; GUI thread only.
class SocketApi : public QObject
{
    Q_OBJECT

public:
    // `folders` knows the sync folders (the folder manager). The socket is
    // the endpoint `endpointName` in the user's private endpoint folder.
    explicit SocketApi(FolderHost *folders, const QString &endpointName = defaultEndpointName(), QObject *parent = nullptr);
    ~SocketApi() override;

    // The clients served at once; a connection beyond them is closed at
    // once. File manager extensions hold one connection per process.
    static constexpr int maxConnections = 64;
    // The bytes of unfinished lines that all clients together may leave
    // waiting. A client whose line would pass it has that line refused as
    // one too long: together with the per-line cap and the connection cap,
    // local clients cannot make the program hold ever more memory.
    static constexpr qsizetype maxQueuedInput = 16 * 1024 * 1024;

    static QString defaultEndpointName();
    // The full socket path, empty when not listening.
    QString serverPath() const;

    void broadcastMessage(const QString &message, bool waitUntilWritten = false);

    // What nearly every command knows about its path argument.
    struct FileData
    {
        static FileData get(FolderHost *folders, const QString &localFile);
        SyncFileStatus syncFileStatus() const;
        SyncJournalFileRecord journalRecord() const;
        FileData parentFolder() const;

        FolderHost *folders = nullptr;
        Folder *folder = nullptr;
        // Cleaned, '/' separated, no trailing '/'.
        QString localPath;
        QString folderRelativePath;
        QString serverRelativePath;
    };

    // The folder holding `path`, or none: the first folder, in alias order,
    // whose root is a prefix of the cleaned path ending at a separator;
    // compared ignoring letter case only where the file system does.
    static Folder *folderForPath(FolderHost *folders, const QString &path);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    // A conflict copy is to be settled in the conflict window: its base file's
    // name, the copy (local version) and the base file (remote version).
    void resolveConflictCommandReceived(const QString &baseFileName, const QString &localVersion,
        const QString &remoteVersion, const QString &folderAlias);

public Q_SLOTS:
    void slotUpdateFolderView(FHX::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, FHX::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // Parameter types are spelled as the dispatcher looks them up.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    void handleLine(const QByteArray &bytes, const QSharedPointer<SocketListener> &listener);
    // The bytes of unfinished and unhandled lines of every client.
    qsizetype queuedInput() const;
    QString buildRegisterPathMessage(const QString &path) const;
    QList<Folder *> foldersInAliasOrder() const;
    Folder *folderByAlias(const QString &alias) const;

    // The record of a path argument that a command acts on, or one without
    // folder when the argument names a ".." component: such a path would be
    // judged inside a folder by its text while the system may resolve it
    // elsewhere. The client is told on `listener`.
    FileData actionFileData(const QString &verb, const QString &argument, SocketListener *listener) const;

    // The path with every link on its way resolved, when it lies inside the
    // folder (not the root itself); else empty.
    static QString canonicalPathInside(Folder *folder, const QString &path);

    void processEncryptRequest(const QString &localFile);
    void setFileLock(const QString &localFile, SocketListener *listener, bool lock);
    void setPinState(const QString &filesArg, SocketListener *listener, const char *verb, bool alwaysLocal);
    void fetchPrivateLinkUrlHelper(const QString &localFile, SocketListener *listener, const char *verb,
        const std::function<void(const QString &url)> &target);
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener);
    void sendLockFileInfoMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendLockFileCommandMenuEntries(const FileData &fileData, SocketListener *listener);
    void sendEncryptFolderCommandMenuEntries(const FileData &fileData, SocketListener *listener);

public:
    DirectEditor *directEditorForLocalFile(const QString &localFile);

private:
    FolderHost *_folders;
    QSet<QString> _registeredAliases;
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    QLocalServer _localServer;
};

} // namespace FHX
