#include "serverstate.h"

#include "datafolder.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcServerState, "stratovel.test.server.serverstate", QtInfoMsg)

namespace {
    // Ids are reserved on disk this many at a time, so that a crash never
    // lets a later run hand out an id a file got already.
    constexpr qint64 fileIdBlock = 4096;
    // Version of the data folder's record: "1 <reserved ids> <instance id>".
    constexpr char rootRecordVersion[] = "1";

    // The log stays small whatever the traffic: 2000 requests with at most
    // 16 KiB of body each.
    constexpr qsizetype maxRecordedRequests = 2000;

    QJsonObject defaultCapabilities()
    {
        // Only what the emulator really implements is announced, so that a
        // client never chooses a protocol path the server cannot serve.
        return QJsonObject{
            {QStringLiteral("core"), QJsonObject{
                {QStringLiteral("pollinterval"), 60},
                {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")},
            }},
            {QStringLiteral("files"), QJsonObject{
                {QStringLiteral("bigfilechunking"), false},
                {QStringLiteral("blacklisted_files"), QJsonArray{QStringLiteral(".htaccess")}},
                {QStringLiteral("forbidden_filenames"), QJsonArray{QStringLiteral(".htaccess")}},
                {QStringLiteral("locking"), QStringLiteral("1.0")},
                {QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0")},
                {QStringLiteral("undelete"), true},
            }},
            {QStringLiteral("checksums"), QJsonObject{
                {QStringLiteral("supportedTypes"), QJsonArray{QStringLiteral("SHA1")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")},
            }},
            {QStringLiteral("files_sharing"), QJsonObject{
                {QStringLiteral("api_enabled"), false},
            }},
            {QStringLiteral("user_status"), QJsonObject{
                {QStringLiteral("enabled"), true},
                {QStringLiteral("supports_emoji"), true},
                {QStringLiteral("supports_busy"), true},
            }},
            {QStringLiteral("activity"), QJsonObject{
                {QStringLiteral("apiv2"), QJsonArray{QStringLiteral("previews"), QStringLiteral("rich-strings")}},
            }},
            {QStringLiteral("notifications"), QJsonObject{
                {QStringLiteral("ocs-endpoints"), QJsonArray{QStringLiteral("list"), QStringLiteral("get"), QStringLiteral("delete"),
                    QStringLiteral("delete-all"), QStringLiteral("rich-strings")}},
            }},
        };
    }

    QJsonObject withValueAt(QJsonObject object, QStringList keys, const QJsonValue &value, bool remove)
    {
        const QString key = keys.takeFirst();
        if (keys.isEmpty()) {
            if (remove) {
                object.remove(key);
            } else {
                object.insert(key, value);
            }
            return object;
        }
        object.insert(key, withValueAt(object.value(key).toObject(), keys, value, remove));
        return object;
    }
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

ServerState::ServerState(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , _dataFolder(dataFolder)
    , _capabilities(defaultCapabilities())
    , _shares(std::make_unique<ShareRegistry>(this))
{
    _monotonic.start();
    // ETags of a restarted server must not repeat those of an earlier run.
    _etagSeed = static_cast<quint64>(QDateTime::currentSecsSinceEpoch()) << 20;
    _instanceId = QStringLiteral("sv") + QString::number(QRandomGenerator::global()->generate() | 0x10000000u, 16);
    if (!_dataFolder.isEmpty()) {
        // Ids and the instance id that makes the long ids stay those of the
        // earlier runs over the same folder, so a client sees its files unchanged.
        QDir().mkpath(_dataFolder);
        char buffer[256];
        const ssize_t size = ::getxattr(QFile::encodeName(_dataFolder).constData(), DataFolder::recordAttribute, buffer, sizeof buffer);
        const QList<QByteArray> fields = size > 0 ? QByteArray(buffer, size).split(' ') : QList<QByteArray>();
        bool valid = fields.size() == 3 && fields.at(0) == rootRecordVersion;
        const qint64 reserved = valid ? fields.at(1).toLongLong(&valid) : 0;
        if (valid && reserved > 0 && !fields.at(2).isEmpty()) {
            _reservedFileIds = reserved;
            _lastFileId = reserved;
            _instanceId = QString::fromLatin1(fields.at(2));
        }
        _firstFileIdOfRun = _lastFileId;
    }
    QByteArray token(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(token.begin(), token.end());
    _options.controlToken = token.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

ServerState::~ServerState() = default;

ServerUser *ServerState::addUser(const QString &id, const QByteArray &password, const QString &displayName)
{
    // The id names the user's folder in the data folder.
    if (!FileTree::isValidName(id)) {
        return nullptr;
    }
    const QString diskRoot = _dataFolder.isEmpty() ? QString() : _dataFolder + QLatin1Char('/') + id + QStringLiteral("/files");
    auto user = std::make_unique<ServerUser>(this, id, password, diskRoot);
    if (!displayName.isEmpty()) {
        user->displayName = displayName;
    }
    // A change also changes every folder above it (their ETags), and clients
    // watching by id may only know those.
    user->files().onChanged = [this, id](FileNode *node) {
        const FileNode *changed = node;
        for (; node; node = node->parent) {
            Q_EMIT filesChanged(id, node->fileId);
        }
        // Mount points of shares of what changed change with it.
        _shares->userFilesChanged(id, changed);
    };
    ServerUser *raw = user.get();
    _users[id] = std::move(user);
    return raw;
}

ServerUser *ServerState::user(const QString &id) const
{
    const auto it = _users.find(id);
    return it == _users.end() ? nullptr : it->second.get();
}

QList<ServerUser *> ServerState::users() const
{
    QList<ServerUser *> result;
    for (const auto &entry : _users) {
        result.append(entry.second.get());
    }
    return result;
}

void ServerState::removeUser(const QString &id)
{
    _users.erase(id);
}

QString ServerState::versionString() const
{
    return _version.section(QLatin1Char('.'), 0, 2);
}

void ServerState::setVersion(const QString &version)
{
    _version = version;
}

void ServerState::setCapability(const QString &path, const QJsonValue &value)
{
    _capabilities = withValueAt(_capabilities, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), value, false);
}

void ServerState::removeCapability(const QString &path)
{
    _capabilities = withValueAt(_capabilities, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), {}, true);
}

void ServerState::setBasePath(const QString &path)
{
    _basePath = path;
    while (_basePath.endsWith(QLatin1Char('/'))) {
        _basePath.chop(1);
    }
    if (!_basePath.isEmpty() && !_basePath.startsWith(QLatin1Char('/'))) {
        _basePath.prepend(QLatin1Char('/'));
    }
}

qint64 ServerState::record(const RecordedRequest &request)
{
    if (request.method == "PROPFIND") {
        ++_propfindCount;
    }
    if (_requests.size() >= maxRecordedRequests) {
        _requests.removeFirst();
    }
    _requests.append(request);
    QByteArray &body = _requests.last().body;
    if (body.size() > maxRecordedBody) {
        // A copy of the start, so the log never keeps a large body's buffer alive.
        body = QByteArray(body.constData(), maxRecordedBody);
    }
    _requests.last().serial = ++_lastSerial;
    return _lastSerial;
}

void ServerState::markEnded(qint64 serial)
{
    if (serial <= 0) {
        return;
    }
    // Answers end soon after they were recorded: look from the newest back.
    for (auto it = _requests.rbegin(); it != _requests.rend(); ++it) {
        if (it->serial == serial) {
            if (it->endedMs < 0) {
                it->endedMs = elapsedMs();
            }
            return;
        }
        if (it->serial < serial) {
            return;
        }
    }
}

qint64 ServerState::now() const
{
    return _clock > 0 ? _clock : QDateTime::currentSecsSinceEpoch();
}

qint64 ServerState::nextFileId()
{
    ++_lastFileId;
    if (_lastFileId > _reservedFileIds) {
        reserveFileIds();
    }
    return _lastFileId;
}

bool ServerState::claimFileId(qint64 id)
{
    if (id <= 0) {
        return false;
    }
    if (id > _lastFileId) {
        // Beyond all that this run knows of (its record of reserved ids was
        // lost): counting goes on from there.
        _lastFileId = id;
        if (_lastFileId > _reservedFileIds) {
            reserveFileIds();
        }
        return true;
    }
    if (id > _firstFileIdOfRun) {
        return false;
    }
    if (_claimedFileIds.contains(id)) {
        return false;
    }
    _claimedFileIds.insert(id);
    return true;
}

void ServerState::reserveFileIds()
{
    _reservedFileIds = _lastFileId + fileIdBlock;
    if (_dataFolder.isEmpty()) {
        return;
    }
    const QByteArray record = QByteArray(rootRecordVersion) + ' ' + QByteArray::number(_reservedFileIds) + ' ' + _instanceId.toLatin1();
    const int folder = ::open(QFile::encodeName(_dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On disk before any id of the block is used.
    const bool written = folder >= 0 && ::fsetxattr(folder, DataFolder::recordAttribute, record.constData(), record.size(), 0) == 0
        && ::fsync(folder) == 0;
    if (!written) {
        const int error = errno;
        qCWarning(lcServerState) << "Could not keep the reserved file ids in" << _dataFolder << ":" << strerror(error);
    }
    if (folder >= 0) {
        ::close(folder);
    }
}

QByteArray ServerState::nextEtag()
{
    return QByteArray::number(_etagSeed + ++_etagCounter, 16);
}

QString ServerState::longFileId(qint64 fileId) const
{
    return QStringLiteral("%1").arg(fileId, 8, 10, QLatin1Char('0')) + _instanceId;
}

} // namespace FHX::Emulator
