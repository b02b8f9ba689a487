/*
 * Sends one API request whose parts are collected beforehand and reports the HTTP status of its
 * reply. start() joins the account's URL, the path, the query items and the appended segments,
 * then passes the URL on with verb, headers and any body. Whatever shapes the request must
 * therefore be set before start(), by the setters or through the references that subclasses get.
 * finished() turns the reply into the signal.
 */
#include "account/simpleapijob.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/utility.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "stratovel.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setVerb(Verb value)
{
    _verb = value;
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    _additionalParams = params;
}

// A second value for the same header replaces the first, and start() overwrites any
// "OCS-APIREQUEST" set here.
void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body;
}

void SimpleApiJob::appendPathSegment(const QString &segment)
{
    // Percent-encoding leaves dots as they are, so it could not keep these two from being resolved
    // as path steps.
    FHX_ASSERT(segment != QLatin1String(".") && segment != QLatin1String(".."));
    _pathSegments.append(segment);
}

SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &value) const
{
    // The comparison is case-sensitive: "post" ends up as Get.
    if (value == QLatin1String("POST")) {
        return Verb::Post;
    }
    if (value == QLatin1String("PUT")) {
        return Verb::Put;
    }
    if (value == QLatin1String("DELETE")) {
        return Verb::Delete;
    }
    return Verb::Get;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    case Verb::Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

QByteArray &SimpleApiJob::body()
{
    return _body;
}

QUrlQuery &SimpleApiJob::additionalParams()
{
    return _additionalParams;
}

QNetworkRequest &SimpleApiJob::request()
{
    return _request;
}

void SimpleApiJob::start()
{
    // Tells the server that the request comes from an API client.
    _request.setRawHeader("OCS-APIREQUEST", "true");
    QUrl url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    for (const QString &segment : std::as_const(_pathSegments)) {
        // Read in encoded form, so that an escape from an earlier segment, such as "%2F", is not
        // turned back into a slash.
        QString encodedPath = url.path(QUrl::FullyEncoded);
        if (!encodedPath.endsWith(QLatin1Char('/'))) {
            encodedPath += QLatin1Char('/');
        }
        // The segment is encoded here already: "a/b" after "/users" gives "/users/a%2Fb".
        // StrictMode keeps that escape, where the default mode would encode its percent sign
        // again, to "%252F".
        url.setPath(encodedPath + QString::fromLatin1(QUrl::toPercentEncoding(segment)), QUrl::StrictMode);
    }
    const QByteArray verb = verbToString();
    if (_body.isEmpty()) {
        sendRequest(verb, url, _request);
    } else {
        sendRequest(verb, url, _request, _body);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << path() << errorString() << httpStatus;
    Q_EMIT resultReceived(httpStatus);
    return true;
}

} // namespace FHX
