#include "accounts/ocsjob.h"

#include "account/account.h"
#include "account/replysizelimit.h"
#include "core/logexcerpt.h"
#include "common/utility.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcOcs, "stratovel.gui.sharing.ocs", QtInfoMsg)

namespace {
    QString percentEncoded(const QString &text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

    // The parameters for the log. Share passwords are secrets and log files
    // travel (debug archives), so their values never appear.
    QString paramsText(const QHash<QString, QString> &params)
    {
        QStringList pairs;
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            const bool secret = it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
            pairs.append(it.key() + QLatin1Char('=') + (secret ? QStringLiteral("<hidden>") : it.value()));
        }
        return pairs.join(QLatin1Char('&'));
    }
}

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
    , _passStatusCodes{100, 200, 304}
{
    // A refused OCS request says nothing about the account's credentials.
    setIgnoreCredentialFailure(true);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::appendPath(const QString &id)
{
    setPath(path() + QLatin1Char('/') + id);
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const QJsonObject meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    const QJsonValue code = meta.value(QLatin1String("statuscode"));
    const double number = code.toDouble(-1);
    if (!code.isDouble() || number != double(qint64(number))) {
        return 0;
    }
    return int(number);
}

void OcsJob::start()
{
    _request.setRawHeader("Ocs-APIREQUEST", "true");
    _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    // The reply takes the buffer over and frees it.
    auto *buffer = new QBuffer;

    QUrlQuery query;
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            // Encoded here, so that "+" reaches the server as %2B and a blank as %20.
            query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        QStringList pairs;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            pairs.append(percentEncoded(it.key()) + QLatin1Char('=') + percentEncoded(it.value()));
        }
        buffer->setData(pairs.join(QLatin1Char('&')).toLatin1());
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    buffer->open(QIODevice::ReadOnly);

    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    if (!sendRequest(_verb, url, _request, buffer)) {
        delete buffer;
    }
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QString url = reply()->request().url().toString(QUrl::RemoveUserInfo);
    if (ReplySizeLimit::exceeded(reply())) {
        const QString message = errorString();
        qCWarning(lcOcs) << "Reply to" << _verb << url << "refused:" << message;
        Q_EMIT ocsError(reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), message);
        return true;
    }
    const QByteArray body = reply()->readAll();

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    int statusCode = 0;
    QString message;
    if (error.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << url << paramsText(_params) << error.errorString() << ":" << logExcerpt(body);
        // Only an unchanged answer to a conditional request comes without a
        // document. Any other answer that is not JSON (a proxy's or a captive
        // portal's page, a maintenance page) says nothing about the request,
        // whatever its HTTP status: taking it as success would show shares
        // that were never made.
        const bool unchanged = statusCode == 304 && body.isEmpty();
        if (!unchanged) {
            qCWarning(lcOcs) << "Reply to" << _verb << url << "is not an OCS document, HTTP status:" << statusCode;
            Q_EMIT ocsError(statusCode, message);
            return true;
        }
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (!_passStatusCodes.contains(statusCode)) {
        qCWarning(lcOcs) << "Reply to" << _verb << url << paramsText(_params) << "has unexpected status code:" << statusCode << logExcerpt(body);
        Q_EMIT ocsError(statusCode, message);
        return true;
    }

    const QVariant etag = reply()->header(QNetworkRequest::ETagHeader);
    if (etag.isValid()) {
        Q_EMIT etagResponseHeaderReceived(etag.toString().toUtf8(), statusCode);
    }
    Q_EMIT jobFinished(json, statusCode);
    return true;
}

} // namespace FHX
