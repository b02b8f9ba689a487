#include "account/lscoljob.h"

#include "account/account.h"
#include "account/redirectrule.h"
#include "common/checksums.h"
#include "common/protocolconstants.h"
#include "common/utility.h"
#include "account/propfindbody.h"

#include <QtCore/QBuffer>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>

#include <cmath>
#include <optional>

namespace FHX {

Q_LOGGING_CATEGORY(lcLsColJob, "stratovel.sync.networkjob.lscol", QtInfoMsg)

namespace {

    QByteArray fh(const char *name)
    {
        return QByteArray(fhNamespace) + ':' + name;
    }

    QByteArray sv(const char *name)
    {
        return QByteArray(svNamespace) + ':' + name;
    }

    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
    qint64 daysFromCivil(qint64 year, int month, int day)
    {
        year -= month <= 2;
        const qint64 era = (year >= 0 ? year : year - 399) / 400;
        const qint64 yearOfEra = year - era * 400;
        const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        return era * 146097 + dayOfEra - 719468;
    }

    // Reads "Www, DD Mmm YYYY HH:MM:SS GMT" (or +hhmm), the form servers send, without
    // the cost of the general date parser: a large listing has one date per
    // entry. Anything else (another form, a week day that does not fit the
    // date, a value out of range) is left to the general parser.
    std::optional<qint64> parseCommonRfc2822Date(QStringView text)
    {
        static constexpr const char *monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Indexed by days since 1970-01-01 modulo 7: that day was a Thursday.
        static constexpr const char *dayNames[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

        // "GMT" stands for the offset +0000.
        const bool gmt = text.size() == 29 && text.sliced(25) == QLatin1String(" GMT");
        if (!gmt && text.size() != 31) {
            return std::nullopt;
        }
        const auto digit = [&text](qsizetype at) -> int {
            const char16_t c = text[at].unicode();
            return c >= u'0' && c <= u'9' ? c - u'0' : -1;
        };
        const auto number = [&digit](qsizetype at, int count) -> int {
            int value = 0;
            for (int i = 0; i < count; ++i) {
                const int d = digit(at + i);
                if (d < 0) {
                    return -1;
                }
                value = value * 10 + d;
            }
            return value;
        };
        const auto is = [&text](qsizetype at, char c) { return text[at].unicode() == static_cast<char16_t>(c); };
        if (!is(3, ',') || !is(4, ' ') || !is(7, ' ') || !is(11, ' ') || !is(16, ' ') || !is(19, ':') || !is(22, ':')
            || !is(25, ' ') || !(gmt || is(26, '+') || is(26, '-'))) {
            return std::nullopt;
        }
        const int day = number(5, 2);
        const int year = number(12, 4);
        const int hour = number(17, 2);
        const int minute = number(20, 2);
        const int second = number(23, 2);
        const int offsetHours = gmt ? 0 : number(27, 2);
        const int offsetMinutes = gmt ? 0 : number(29, 2);
        if (day < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
            || offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59) {
            return std::nullopt;
        }
        int month = 0;
        const QStringView monthText = text.mid(8, 3);
        for (int i = 0; i < 12; ++i) {
            if (monthText == QLatin1String(monthNames[i], 3)) {
                month = i + 1;
                break;
            }
        }
        if (month == 0 || !QDate::isValid(year, month, day)) {
            return std::nullopt;
        }
        const qint64 days = daysFromCivil(year, month, day);
        const qint64 weekDay = ((days % 7) + 7) % 7;
        if (text.first(3) != QLatin1String(dayNames[weekDay], 3)) {
            return std::nullopt;
        }
        const qint64 offset = (offsetHours * 3600 + offsetMinutes * 60) * (!gmt && is(26, '-') ? -1 : 1);
        return days * 86400 + hour * 3600 + minute * 60 + second - offset;
    }

    qint64 modtimeFromHttpDate(const QString &value)
    {
        qint64 seconds = 0;
        if (const auto common = parseCommonRfc2822Date(value)) {
            seconds = *common;
        } else {
            QString text = value;
            text.replace(QLatin1String("GMT"), QLatin1String("+0000"));
            const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
            seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
        }
        return seconds > 0 ? seconds : 0;
    }

    // A quota figure: the number truncated, -1 when it is none.
    qint64 quotaValue(const QString &value)
    {
        bool ok = false;
        const double number = value.toDouble(&ok);
        // Beyond the 64-bit range the truncation has no value; such a figure
        // counts as not given.
        if (!ok || !std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) {
            return -1;
        }
        return static_cast<qint64>(number);
    }

} // namespace

LsColJob::LsColJob(AccountPtr account, const QString &path)
    : AbstractNetworkJob(account, path)
{
}

LsColJob::LsColJob(AccountPtr account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
}

void LsColJob::setProperties(QList<QByteArray> properties)
{
    _properties = std::move(properties);
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

void LsColJob::setDepth(int depth)
{
    _depth = depth;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, AccountPtr account)
{
    QList<QByteArray> props{
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        "quota-available-bytes",
        "quota-used-bytes",
        fh("size"),
        fh("id"),
        fh("fileid"),
        fh("downloadURL"),
        fh("dDC"),
        fh("permissions"),
        fh("checksums"),
        sv("is-encrypted"),
        sv("metadata-files-live-photo"),
        sv("share-attributes"),
    };
    if (folderType == RootFolder) {
        props << fh("data-fingerprint");
    }
    if (account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)) {
        // Since server 10.0.0 the share types tell whether the user shared an item.
        props << fh("share-types");
    }
    if (account->capabilities().filesLockAvailable()) {
        props << sv("lock") << sv("lock-owner-displayname") << sv("lock-owner") << sv("lock-owner-type")
              << sv("lock-owner-editor") << sv("lock-time") << sv("lock-timeout") << sv("lock-token");
    }
    props << sv("is-mount-root");
    return props;
}

void LsColJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }
    QNetworkRequest req;
    req.setRawHeader("Depth", QByteArray::number(_depth));
    // The network layer's guard against compressed answers that unpack far
    // beyond their size stays on: the parse reads the listing as it arrives,
    // so a large listing needs no exemption, while a small compressed one
    // could otherwise unpack to gigabytes.

    auto *buf = new QBuffer(this);
    buf->setData(propfindBody(propfindPropertyLines(_properties, PropfindPrefixes::DavAndFh), PropfindPrefixes::DavAndFh));
    buf->open(QIODevice::ReadOnly);
    _askedUrl = _url.isValid() ? _url : makeDavUrl(path());
    sendRequest("PROPFIND", _askedUrl, req, buf);
    AbstractNetworkJob::start();
}

namespace {
    // The decoded path without the trailing '/' a folder's URL may have.
    QString lsColWithoutTrailingSlash(QString path)
    {
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }
}

bool LsColJob::isListedFolder(const QString &name) const
{
    return lsColWithoutTrailingSlash(name) == lsColWithoutTrailingSlash(_listedFolder);
}

QString LsColJob::redirectRefusal(const QUrl &target) const
{
    // The answer is taken as this folder's listing: what another folder
    // holds would be placed here, and what this one holds taken for removed.
    if (lsColWithoutTrailingSlash(target.path(QUrl::FullyDecoded)) == lsColWithoutTrailingSlash(_askedUrl.path(QUrl::FullyDecoded))) {
        return QString();
    }
    qCWarning(lcLsColJob) << "Refusing a redirect of the listing of" << _askedUrl.path() << "to another folder:" << target.path();
    return tr("The server redirected the listing of the folder \"%1\" to \"%2\", another folder. The listing was not taken from there.")
        .arg(_askedUrl.path(QUrl::FullyDecoded), RedirectRule::shownTarget(target));
}

namespace {
    // An answer that is no listing stays unread for the listener, which may
    // read the server's message from it; one longer than this is refused
    // (the network layer fills its buffer never quite to the brim).
    constexpr qint64 otherAnswerBytes = 512 * 1024;
}

qint64 LsColJob::answerSizeLimit() const
{
    // A listing is parsed as it arrives, within bounds of its own.
    return 0;
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A new request (a redirect, a retry) starts a new parse.
    _parser.reset();
    _judgedAnswer = false;
    _listingError.clear();
    if (!reply) {
        return;
    }
    connect(reply, &QIODevice::readyRead, this, [this, reply] {
        if (reply == this->reply()) {
            readArrivedData();
        }
    });
}

bool LsColJob::isListingAnswer() const
{
    const QString contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool xmlContent = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    return httpCode == 207 && xmlContent;
}

void LsColJob::readArrivedData()
{
    QNetworkReply *current = reply();
    if (!current || _reading) {
        return;
    }
    if (!_judgedAnswer) {
        _judgedAnswer = true;
        if (isListingAnswer()) {
            _parser = std::make_unique<LsColXMLParser>();
            connect(_parser.get(), &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
            connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
            connect(_parser.get(), &LsColXMLParser::directoryListingEntryRefused, this, &LsColJob::directoryListingEntryRefused);
            connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
            const QString listedPath = current->request().url().path(QUrl::FullyDecoded);
            _listedFolder = listedPath.endsWith(QLatin1Char('/')) ? listedPath.chopped(1) : listedPath;
            _parser->begin(&folderInfos, listedPath, current->request().url());
        }
    }

    bool failed = !_listingError.isEmpty();
    if (!_parser) {
        if (!failed && current->bytesAvailable() > otherAnswerBytes) {
            _listingError = tr("The server's answer to the folder listing is no listing and larger than %1 KiB")
                                .arg(otherAnswerBytes / 1024);
            abortLater(current);
        }
        return;
    }

    _reading = true;
    char buffer[64 * 1024];
    while (!failed && current->bytesAvailable() > 0) {
        const qint64 length = current->read(buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        if (!_parser->feed(buffer, length)) {
            _listingError = _parser->error();
            failed = true;
        }
    }
    _reading = false;

    if (_finishWaits) {
        _finishWaits = false;
        completeListing();
        return;
    }
    if (failed) {
        abortLater(current);
    }
}

void LsColJob::abortLater(QNetworkReply *current)
{
    if (!current->isRunning()) {
        return;
    }
    // The rest of the answer is not wanted. Ended from the event loop: the
    // end reports to listeners, which must not run inside this read.
    QMetaObject::invokeMethod(
        this,
        [this, current] {
            if (reply() == current && current->isRunning()) {
                current->abort();
            }
        },
        Qt::QueuedConnection);
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                       << replyStatusString();
    if (_reading) {
        // A listener ended the reply while an entry was handed out; the parse
        // is still on the stack.
        _finishWaits = true;
        return false;
    }
    completeListing();
    return false;
}

void LsColJob::completeListing()
{
    // The network layer refuses a compressed answer that unpacks to far more
    // than its size; its own text for that says nothing to a user.
    if (_listingError.isEmpty() && reply()->error() == QNetworkReply::UnknownContentError
        && !reply()->rawHeader("Content-Encoding").isEmpty()) {
        _listingError = tr("The server's compressed answer to the folder listing unpacks to far more than its size and was refused");
    }

    // What arrived with the end of the answer.
    if (reply()->error() == QNetworkReply::NoError && _listingError.isEmpty()) {
        readArrivedData();
    }

    if (_parser && _listingError.isEmpty() && reply()->error() == QNetworkReply::NoError) {
        if (!_parser->finish()) {
            // The parse emitted the entries it could read; the listing as a
            // whole failed.
            _listingError = _parser->error();
            Q_EMIT finishedWithError(reply());
        }
        // Other replies and timers run once this returns to the event loop,
        // before the job goes. Running them from here let a deletion queued
        // by a listener free the job while it was still finishing.
    } else {
        if (!_listingError.isEmpty()) {
            qCWarning(lcLsColJob) << "Listing refused:" << _listingError;
        }
        // The listener tells the user what went wrong.
        Q_EMIT finishedWithError(reply());
    }
    _parser.reset();

    deleteLater();
}

QString LsColJob::errorString() const
{
    if (!_listingError.isEmpty()) {
        return _listingError;
    }
    return AbstractNetworkJob::errorString();
}

void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
    RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            result.modtime = modtimeFromHttpDate(value);
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            result.size = ok && size >= 0 ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // "permissions" sorts before "share-types", so it is known here.
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::PermShared);
                result.sharedByMe = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.isE2eEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            result.locked = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                        : SyncFileItemEnums::LockStatus::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            bool ok = false;
            const qulonglong type = value.toULongLong(&ok);
            result.lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(ok ? static_cast<int>(type) : 0);
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            bool ok = false;
            const qulonglong time = value.toULongLong(&ok);
            result.lockTime = ok ? static_cast<qint64>(time) : 0;
        } else if (property == QLatin1String("lock-timeout")) {
            bool ok = false;
            const qulonglong timeout = value.toULongLong(&ok);
            result.lockTimeout = ok ? static_cast<qint64>(timeout) : 0;
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    if (result.isDirectory) {
        const auto size = map.constFind(QStringLiteral("size"));
        if (size != map.constEnd()) {
            bool ok = false;
            const int folderSize = size->toInt(&ok);
            result.folderSize = ok ? folderSize : 0;
        }
        const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
        const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
        if (used != map.constEnd() && available != map.constEnd()) {
            result.folderQuota.bytesUsed = quotaValue(*used);
            result.folderQuota.bytesAvailable = quotaValue(*available);
        }
    }
}

} // namespace FHX
