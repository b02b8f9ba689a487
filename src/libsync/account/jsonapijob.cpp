/*
 * Sends an API request that asks for JSON and hands the parsed answer to listeners together with a
 * status code found in the body. On a network error the HTTP status and a null document go out
 * instead, and the body stays unread. Otherwise the body is read once, searched for its status
 * code and then parsed, and the ETag is reported before the document.
 */
#include "account/jsonapijob.h"

#include "core/logexcerpt.h"
#include "config/httplogger.h"

#include <QtCore/QRegularExpression>

namespace FHX {

Q_LOGGING_CATEGORY(lcJsonApiJob, "stratovel.sync.networkjob.jsonapi", QtInfoMsg)

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    qCDebug(lcJsonApiJob) << "Set body for request:" << SimpleApiJob::body();
    // A null document serialises to nothing, and then no content type is set.
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    // Added before the base class starts, so that the parameter is in place when the request goes
    // out.
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

// Searches the text with a pattern instead of parsing it, so a code is found even in JSON that
// does not parse. The first match counts: {"ocs":{"meta":{"statuscode":200}}} gives 200. Digits
// too large for an int give 0, as does a missing code.
int JsonApiJob::ocsStatusCode(const QByteArray &body, int httpStatus)
{
    const QString text = QString::fromUtf8(body);

    if (text.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        // The value counts, not its layout: blanks around it read the same.
        static const QRegularExpression xmlStatus(QStringLiteral("<statuscode>\\s*(\\d+)\\s*</statuscode>"));
        const auto match = xmlStatus.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    // A 304 answer has no body to search, so the HTTP status stands in. An empty body with another
    // status falls through and gives 0.
    if (text.isEmpty() && httpStatus == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatus;
        return 304;
    }
    // A serialiser may put a blank after the colon; the value is the same.
    static const QRegularExpression jsonStatus(QStringLiteral("\"statuscode\"\\s*:\\s*(\\d+)"));
    const auto match = jsonStatus.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool JsonApiJob::finished()
{
    // The URL may end in a token (a call's): shown as the logs may show it.
    const QString loggedUrl = HttpLogger::loggableUrl(reply()->request().url());
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << loggedUrl << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << loggedUrl << errorString() << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        Q_EMIT jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }

    // Reading drains the reply, so the same bytes serve the status search, the parse and the log.
    const QByteArray body = reply()->readAll();
    const int statusCode = ocsStatusCode(body, httpStatus);

    const QVariant etag = reply()->header(QNetworkRequest::ETagHeader);
    if (etag.isValid()) {
        Q_EMIT etagResponseHeaderReceived(etag.toString().toUtf8(), statusCode);
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    // Bad JSON is only logged: listeners still get jsonReceived, with a null document and the code
    // found in the text, so a good code alone does not prove there is data.
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatus != 304) {
        qCWarning(lcJsonApiJob) << "invalid JSON!" << logExcerpt(body) << error.errorString();
    }

    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

} // namespace FHX
