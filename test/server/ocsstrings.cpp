/*
 * Fills the "{server}" placeholder in stored OCS data and reads single items from a query. A
 * handler takes the URL from serverUrl() for the request at hand and passes it to withServer(),
 * which returns a changed copy and leaves the stored value alone.
 */
#include "ocsstrings.h"

#include "serverstate.h"

namespace FHX::Emulator::OcsStrings {

QString serverUrl(const ServerRequest &request)
{
    QUrl server = request.url;
    server.setPath(QString());
    server.setQuery(QString());
    server.setFragment(QString());
    QString text = server.toString(QUrl::StripTrailingSlash);
    // The route path is what follows the base path.
    const QByteArray fullPath = request.url.path(QUrl::FullyEncoded).toLatin1();
    // The base path is what is left before the route: "/cloud/ocs/x" with route "/ocs/x" gives
    // "/cloud". If the route is not the end of the path, the URL is returned without a base path.
    if (fullPath.endsWith(request.routePath)) {
        text += QString::fromLatin1(fullPath.left(fullPath.size() - request.routePath.size()));
    }
    return text;
}

QJsonValue withServer(const QJsonValue &value, const QString &server)
{
    if (value.isString()) {
        return value.toString().replace(QStringLiteral("{server}"), server);
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray()) {
            array.append(withServer(element, server));
        }
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = withServer(it.value(), server);
        }
        return object;
    }
    return value;
}

QString formValue(const QByteArray &encodedQuery, const QString &key, bool *present)
{
    if (present) {
        *present = false;
    }
    const QList<QByteArray> pairs = encodedQuery.split('&');
    for (const QByteArray &pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        // Split at the first "=", so "a=b=c" has the value "b=c". A name without "=" counts as
        // present with an empty value.
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        name.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(name)) != key) {
            continue;
        }
        if (present) {
            *present = true;
        }
        // Has to come before the percent decoding; otherwise a plus sent as "%2B" would turn into
        // a blank. The first item with the name wins.
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return {};
}

} // namespace FHX::Emulator::OcsStrings
