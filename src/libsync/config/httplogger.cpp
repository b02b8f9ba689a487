#include "config/httplogger.h"

#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <utility>

namespace FHX {

Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace {

    constexpr qint64 peekSize = 1048576;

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
        return value;
    }

    // A URL may carry a password or a share token as its user-info.
    QString loggedUrl(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo);
    }

    void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
        const HeaderList &header, QIODevice *device)
    {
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
            if (isTextBody(contentType)) {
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
    logHttp(requestVerb(operation, request), loggedUrl(request.url()), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(*reply), loggedUrl(reply->url()), reply->request().rawHeader("X-Request-ID"),
            reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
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
