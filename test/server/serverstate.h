#pragma once

#include "connectionrelay.h"
#include "faultinjector.h"
#include "serveruser.h"
#include "shareregistry.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

#include <map>
#include <memory>

namespace FHX::Emulator {

// Behaviour switches a test may flip.
struct ServerOptions
{
    // "status.php" answers 404 at the server URL and only in the subfolder "stratovel/".
    bool statusInSubfolder = false;
    bool installed = true;
    // status.php says so and every other request answers 503.
    bool maintenance = false;
    // An anonymous GET of the server URL answers 401 with a basic challenge
    // (else 200 with a small page).
    bool basicChallengeOnRoot = false;
    // PROPFIND answers list properties the server lacks in a 404 propstat, as
    // a real server does; off leaves them out.
    bool listMissingProperties = true;
    // A DELETE obeys "If-Match"; off, it ignores the header, as some servers do.
    bool deleteObeysIfMatch = true;
    // Seconds a new lock lasts; 0 never expires.
    qint64 lockTimeout = 1800;
    // The "/_emulator/" control endpoint answers (for a server in its own
    // process), to requests that carry this token in "X-Control-Token" and
    // no Origin header (a web page in a browser cannot reach it).
    bool controlEndpoint = false;
    // Random unless set.
    QByteArray controlToken;
    // A loopback connection that moves no byte either way for this long is closed.
    int idleTimeoutMs = 60 * 1000;
    // An https listener opened from then on asks every client for its
    // certificate (and takes any); each recorded request keeps the one shown.
    bool askClientCertificate = false;
    // A PROPFIND writes the href of the folder it lists without the trailing
    // slash, as a server may: a collection's href need not end in one.
    bool folderHrefWithoutSlash = false;
    QString productName = QStringLiteral("Stratovel");
    // Returned as "data-fingerprint" of each user's root folder.
    QString dataFingerprint;
    // Sent as "Strict-Transport-Security" with every answer over https
    // ("max-age=15552000" and the like); empty sends none.
    QByteArray strictTransportSecurity;
};

// One request as it reached the server, for tests to inspect.
struct RecordedRequest
{
    QByteArray method;
    QUrl url;
    HeaderList headers;
    // The first ServerState::maxRecordedBody bytes of the body.
    QByteArray body;
    QString user;
    // The certificate the client showed; null when it showed none or the
    // listener asked for none (ServerOptions::askClientCertificate).
    QSslCertificate clientCertificate = QSslCertificate();
    int status = 0;
    // Numbers the recorded requests from 1 on, in the order they were answered.
    qint64 serial = 0;
    // Milliseconds on the server's monotonic clock (ServerState::elapsedMs):
    // when the request began to arrive, and when the last byte of its answer
    // was handed to the connection (or the connection went away); -1 while
    // the answer is still on its way.
    qint64 startedMs = -1;
    qint64 endedMs = -1;

    QByteArray header(const QByteArray &name) const;
};

// Everything the server knows: users and their files, version, capabilities,
// options and the faults in force. Both faces serve the same state.
class ServerState : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxRecordedBody = 16 * 1024;

    // With a data folder, each user's files live in "<dataFolder>/<user id>/files".
    explicit ServerState(const QString &dataFolder = {}, QObject *parent = nullptr);
    ~ServerState() override;

    // Replaces a user of the same id; null for an id that is no valid folder name.
    ServerUser *addUser(const QString &id, const QByteArray &password, const QString &displayName = {});
    ServerUser *user(const QString &id) const;
    QList<ServerUser *> users() const;
    void removeUser(const QString &id);

    // Four-part version ("30.0.5.1"); the version string is its first three parts.
    QString version() const { return _version; }
    QString versionString() const;
    void setVersion(const QString &version);

    QJsonObject capabilities() const { return _capabilities; }
    void setCapabilities(const QJsonObject &capabilities) { _capabilities = capabilities; }
    // Path of keys joined with "/", for example "files/locking"; missing objects are created.
    void setCapability(const QString &path, const QJsonValue &value);
    void removeCapability(const QString &path);

    ServerOptions &options() { return _options; }
    // Shares between users, received as mount points.
    ShareRegistry &shares() { return *_shares; }
    FaultInjector &faults() { return _faults; }

    // Path prefix of the server URL, "" or for example "/cloud".
    QString basePath() const { return _basePath; }
    void setBasePath(const QString &path);

    // The latest 2000 requests.
    const QList<RecordedRequest> &requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }
    // Keeps the request and returns its serial number.
    qint64 record(const RecordedRequest &request);
    // The answer to the recorded request of that serial number is out; a
    // request no longer kept, or ended before, is left alone.
    void markEnded(qint64 serial);
    // Milliseconds since the server state was made, never going backwards:
    // the clock of the requests' start and end times.
    qint64 elapsedMs() const { return _monotonic.elapsed(); }
    // PROPFIND requests served since the start or the last reset; unlike the
    // recorded requests, never trimmed.
    int propfindCount() const { return _propfindCount; }
    void resetPropfindCount() { _propfindCount = 0; }

    // Seconds since the epoch; a test may stop the clock (0 lets it run again).
    qint64 now() const;
    void setClock(qint64 secondsSinceEpoch) { _clock = secondsSinceEpoch; }

    // Sends every answer a held-back fault keeps waiting, in both faces; an
    // in-process answer is delivered before this returns.
    void releaseHeldAnswers() { Q_EMIT heldAnswersReleased(); }

    // A new file id, never handed out before over the same data folder, also
    // not by a run that crashed: ids are reserved on disk in blocks before use.
    qint64 nextFileId();

    // The path of the push service's WebSocket at the server's own origin.
    static constexpr char pushPath[] = "/push/ws";
    // Where the listeners hand a connection that opens a WebSocket on
    // pushPath (ServerEmulator::startPush); none leaves it an ordinary request.
    ConnectionRelay *webSocketRelay() const { return _webSocketRelay; }
    void setWebSocketRelay(ConnectionRelay *relay) { _webSocketRelay = relay; }
    // An id found in the data folder at start: true when the file may keep it,
    // false when another file holds it already (someone copied the server's
    // record along with a file) or a file of this run got it.
    bool claimFileId(qint64 id);
    QByteArray nextEtag();
    QString instanceId() const { return _instanceId; }
    // The long id of "id": the numeric id zero-padded to 8 digits and the instance id.
    QString longFileId(qint64 fileId) const;
    QString dataFolder() const { return _dataFolder; }

Q_SIGNALS:
    // A file or folder of the user changed (content, name, place, lock); also
    // emitted for each folder above it.
    void filesChanged(const QString &userId, qint64 fileId);
    // A message for the user's push connections ("notify_notification",
    // "notify_activity", ...), asked for through the control endpoint.
    void pushRequested(const QString &userId, const QString &message);
    void heldAnswersReleased();

private:
    QString _dataFolder;
    std::map<QString, std::unique_ptr<ServerUser>> _users;
    QString _version = QStringLiteral("30.0.5.1");
    QJsonObject _capabilities;
    ServerOptions _options;
    FaultInjector _faults;
    QString _basePath;
    std::unique_ptr<ShareRegistry> _shares;
    QList<RecordedRequest> _requests;
    qint64 _lastSerial = 0;
    QElapsedTimer _monotonic;
    int _propfindCount = 0;
    qint64 _clock = 0;
    // Writes the highest id that may be handed out before the next write.
    void reserveFileIds();

    qint64 _lastFileId = 0;
    // The ids up to this one may be in use on disk; with a data folder it
    // is written there before any id beyond it is handed out.
    qint64 _reservedFileIds = 0;
    // Where this run started counting; ids up to it come from earlier runs.
    qint64 _firstFileIdOfRun = 0;
    // The ids of earlier runs that files found at start hold.
    QSet<qint64> _claimedFileIds;
    quint64 _etagCounter = 0;
    quint64 _etagSeed = 0;
    QString _instanceId;
    QPointer<ConnectionRelay> _webSocketRelay;
};

} // namespace FHX::Emulator
