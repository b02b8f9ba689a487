#include "config/httplogger.h"

#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <utility>

namespace FHX {

Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace {

    constexpr qint64 peekSize = 1048576;

    // Header and query item of a folder lock token of the encryption API.
    constexpr char lockTokenName[] = "e2e-token";

    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

    bool isTextBody(const QString &contentType)
    {
        static const QRegularExpression textTypes(QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
        return textTypes.match(contentType).hasMatch();
    }

    // Logs end up in bug reports; nothing in them may let a reader log in as the
    // user. Header names are compared without regard to case because HTTP/2
    // delivers them in lower case.
    QByteArray loggedHeaderValue(const QByteArray &name, const QByteArray &value)
    {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0) {
            return (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic")) + " [redacted]";
        }
        if (name.compare("Cookie", Qt::CaseInsensitive) == 0 || name.compare("Set-Cookie", Qt::CaseInsensitive) == 0) {
            return QByteArrayLiteral("[redacted]");
        }
        // A folder lock token lets anyone change the folder's metadata.
        if (name.compare(lockTokenName, Qt::CaseInsensitive) == 0) {
            return QByteArrayLiteral("[redacted]");
        }
        return value;
    }

    // The bodies of the encryption API's lock requests carry the lock token,
    // those of its private-key requests the user's wrapped private key.
    bool isSecretBody(const QUrl &url)
    {
        const QString path = url.path();
        return path.contains(QLatin1String("/apps/end_to_end_encryption/"))
            && (path.endsWith(QLatin1String("/private-key")) || path.contains(QLatin1String("/lock/")));
    }

    void logHttp(const QByteArray &verb, const QUrl &requestUrl, const QByteArray &id, const QString &contentType,
        const HeaderList &header, QIODevice *device)
    {
        const QString url = HttpLogger::loggableUrl(requestUrl);
        const auto reply = qobject_cast<QNetworkReply *>(device);
        const qint64 contentLength = device ? device->size() : 0;

        QString msg = QString::fromUtf8(id) + QStringLiteral(": ");
        msg += reply ? QStringLiteral("Response: ") : QStringLiteral("Request: ");
        msg += QString::fromUtf8(verb);
        if (reply) {
            msg += QLatin1Char(' ') + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        }
        msg += QLatin1Char(' ') + url + QStringLiteral(" Header: { ");
        for (const auto &[name, value] : header) {
            msg += QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(loggedHeaderValue(name, value)) + QStringLiteral(", ");
        }
        msg += QStringLiteral("} Data: [");
        if (contentLength > 0) {
            if (isSecretBody(requestUrl)) {
                msg += QString::number(contentLength) + QStringLiteral(" bytes, not shown");
            } else if (isTextBody(contentType)) {
                if (!device->isOpen()) {
                    device->open(QIODevice::ReadOnly);
                }
                // A peek: whoever reads the body later still gets all of it.
                msg += QString::fromUtf8(device->peek(peekSize));
                if (contentLength > peekSize) {
                    msg += QStringLiteral("...(") + QString::number(contentLength - peekSize) + QStringLiteral("bytes elided)");
                }
            } else {
                msg += QString::number(contentLength) + QStringLiteral(" bytes of ") + contentType + QStringLiteral(" data");
            }
        }
        msg += QLatin1Char(']');

        // Quoted by the stream, so that a body with line breaks stays on one line.
        qCInfo(lcHttpLogger) << msg;
    }

} // namespace

void HttpLogger::logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    if (!lcHttpLogger().isInfoEnabled()) {
        return;
    }

    const QNetworkRequest request = reply->request();
    HeaderList header;
    const QList<QByteArray> names = request.rawHeaderList();
    header.reserve(names.size());
    for (const QByteArray &name : names) {
        header.append({name, request.rawHeader(name)});
    }
    logHttp(requestVerb(operation, request), request.url(), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(*reply), reply->url(), reply->request().rawHeader("X-Request-ID"),
            reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
}

QString HttpLogger::loggableUrl(const QUrl &url)
{
    QUrl shown = url;
    QUrlQuery query(shown);
    if (query.hasQueryItem(QLatin1String(lockTokenName))) {
        query.removeAllQueryItems(QLatin1String(lockTokenName));
        query.addQueryItem(QLatin1String(lockTokenName), QStringLiteral("[redacted]"));
        shown.setQuery(query);
    }
    // Tokens that are the path segment after an endpoint's name: whoever
    // holds an edit-locally link's token may open the file, whoever holds a
    // call's conversation token may join a public conversation.
    static const QStringList tokenEndpoints{QStringLiteral("/openlocaleditor/"), QStringLiteral("/apps/confab/api/v1/call/"),
        QStringLiteral("/apps/confab/api/v4/call/")};
    for (const QString &tokenEndpoint : tokenEndpoints) {
        const QString path = shown.path();
        const qsizetype endpoint = path.indexOf(tokenEndpoint);
        if (endpoint >= 0) {
            const qsizetype tokenStart = endpoint + tokenEndpoint.size();
            const qsizetype tokenEnd = path.indexOf(QLatin1Char('/'), tokenStart);
            shown.setPath(path.left(tokenStart) + QStringLiteral("[redacted]") + (tokenEnd < 0 ? QString() : path.mid(tokenEnd)));
        }
    }
    return shown.toString(QUrl::RemoveUserInfo);
}

QByteArray HttpLogger::requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    // The network layer never reports an unknown operation for a reply of ours.
    return {};
}

} // namespace FHX
