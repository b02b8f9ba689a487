#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtNetwork/QLocalServer>

#include <chrono>

class QLocalSocket;
class QTimer;

namespace FHX {

class Folder;
class FolderHost;
class SyncJournalFileRecord;

// Answers the file manager's shell extensions over a local socket: which
// state icons a file has (locked, shared; the share state refreshed from the
// server when it is old) and a thumbnail of a file from the server's preview
// service. One JSON request and one JSON reply per connection. Nothing here
// waits: every exchange goes on from the socket's and the network's signals,
// and a client that stays silent is closed after a while.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT

public:
    struct CustomStateRequestInfo
    {
        QString path;
        QString folderAlias;

        bool isValid() const { return !path.isEmpty() && !folderAlias.isEmpty(); }
    };

    struct ThumbnailRequest
    {
        QString path;
        QSize size;
        QString folderAlias;

        bool isValid() const { return !path.isEmpty() && !size.isEmpty() && !folderAlias.isEmpty(); }
    };

    // A client that sends nothing, or does not take its reply, for this long
    // is disconnected.
    static constexpr std::chrono::milliseconds defaultSilentConnectionTimeout{30000};

    // Listens at the given socket path (the user's endpoint for the shell
    // extensions when empty). `folders` finds the sync folders.
    explicit ShellExtensionsServer(FolderHost *folders, const QString &endpointPath = QString(), QObject *parent = nullptr);
    ~ShellExtensionsServer() override;

    bool isListening() const { return _localServer.isListening(); }
    QString fullServerName() const { return _localServer.fullServerName(); }

    // Custom-state replies waiting for a share-state listing.
    int parkedReplyCount() const { return static_cast<int>(_pendingReplies.size()); }

    void setSilentConnectionTimeout(std::chrono::milliseconds timeout) { _silentConnectionTimeout = timeout; }

Q_SIGNALS:
    // A share-state listing of the folder ended (also when it failed).
    void directoryListingIterationFinished(const QString &folderAlias);

private Q_SLOTS:
    void slotNewConnection();

private:
    // A custom-state reply that waits for the share-state listing of its
    // file's folder.
    struct ParkedReply
    {
        QString folderAlias;
        QString listingPath;
        QString relativePath;
    };

    void readRequest(QLocalSocket *socket);
    void handleCustomStateRequest(QLocalSocket *socket, const QVariantMap &message);
    void handleThumbnailRequest(QLocalSocket *socket, const QVariantMap &message);
    void processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &customStateRequestInfo);
    void fetchThumbnail(QLocalSocket *socket, const ThumbnailRequest &request);

    void writeMessage(QLocalSocket *socket, const QVariantMap &message);
    void finishExchange(QLocalSocket *socket);
    void replyEmptyAndFinish(QLocalSocket *socket);
    void armSilenceTimer(QLocalSocket *socket);

    Folder *folderForPath(const QString &path) const;
    Folder *folder(const QString &alias) const;
    // The folder-relative path of a local path in the folder; empty when the
    // path is not inside it.
    static QString relativePathIn(const Folder *folder, const QString &path);
    // The server folder whose listing refreshes the file's share state,
    // relative to the account's WebDAV root; "/" for the top.
    static QString listingPathForFile(const Folder *folder, const QString &relativePath);
    static QVariantMap customStateDataFromRecord(const SyncJournalFileRecord &record);

    void onListedEntry(const QString &folderAlias, const QString &listingPath, const QString &entryPath,
        const QMap<QString, QString> &properties);
    void onListingEnded(const QString &folderAlias, const QString &listingPath);
    // Answers the replies parked for this folder's listing from its journal.
    void answerParkedReplies(const QString &folderAlias, const QString &listingPath);

    FolderHost *_folders;
    QLocalServer _localServer;
    // Running share-state listings, as folder alias and listing path.
    QList<QPair<QString, QString>> _runningListingPaths;
    QHash<QLocalSocket *, ParkedReply> _pendingReplies;
    qint64 _shareStateMaxAgeMs = 120000;
    std::chrono::milliseconds _silentConnectionTimeout = defaultSilentConnectionTimeout;
};

} // namespace FHX
