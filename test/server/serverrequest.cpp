/*
 * Answers questions about a received request from its raw fields, without caching, so a handler
 * sees any change the dispatcher makes to them. Paths are decoded from routePath, which has to be
 * filled in first, while query items come from the full URL.
 */
#include "serverrequest.h"

#include <QtCore/QTemporaryFile>

namespace FHX::Emulator {

qint64 ServerRequest::bodySize() const
{
    return bodyFile ? bodyFile->size() : body.size();
}

QByteArray ServerRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

bool ServerRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString ServerRequest::path() const
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(routePath));
}

QStringList ServerRequest::pathSegments() const
{
    QStringList segments;
    // Splitting comes before decoding, so an encoded slash stays inside its name: "a%2Fb/c" gives
    // "a/b" and "c", where path() gives "a/b/c".
    const auto parts = routePath.split('/');
    for (const QByteArray &part : parts) {
        if (!part.isEmpty()) {
            segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(part)));
        }
    }
    return segments;
}

QUrlQuery ServerRequest::query() const
{
    return QUrlQuery(url);
}

QString ServerRequest::queryItem(const QString &key) const
{
    return query().queryItemValue(key, QUrl::FullyDecoded);
}

bool ServerRequest::wantsJson() const
{
    if (queryItem(QStringLiteral("format")) == QLatin1String("json")) {
        return true;
    }
    // A form posted without a type names the format among its fields.
    const QByteArray type = header("Content-Type");
    // Only a body held in memory is searched; one that arrived in bodyFile leaves nothing to find
    // here.
    if (method == "POST" && (type.isEmpty() || type.startsWith("application/x-www-form-urlencoded"))
        && QUrlQuery(QString::fromUtf8(body)).queryItemValue(QStringLiteral("format")) == QLatin1String("json")) {
        return true;
    }
    // A plain substring test: JSON counts wherever it stands in the list, whatever its q value.
    return header("Accept").contains("application/json");
}

} // namespace FHX::Emulator
