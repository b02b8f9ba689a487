/*
 * Sets properties of one resource by sending a PROPPATCH whose XML body is put together by hand.
 * start splits each key of the map into namespace and local name, escapes namespaces and values
 * through xmlEscaped and sends the body from a buffer the job owns. The map must be filled through
 * setProperties before that. finished decides by the status code alone between success and
 * finishedWithError.
 */
#include "jobs/proppatchjob.h"

#include <QtCore/QBuffer>

namespace FHX {

Q_LOGGING_CATEGORY(lcProppatchJob, "stratovel.sync.networkjob.proppatch", QtInfoMsg)

namespace {

    // Text made safe for character data and attribute values, so that no
    // value can close its element or add elements to the request.
    QByteArray xmlEscaped(const QByteArray &text)
    {
        // One pass over the input means that the ampersands added here are not escaped again:
        // "a<b" becomes "a&lt;b".
        QByteArray result;
        result.reserve(text.size());
        for (const char c : text) {
            switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\r':
                // A literal carriage return would reach the server as a line feed.
                result += "&#13;";
                break;
            default:
                result += c;
            }
        }
        return result;
    }

} // namespace

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(QMap<QByteArray, QByteArray> properties)
{
    _properties = std::move(properties);
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

void ProppatchJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    }
    QNetworkRequest req;

    QByteArray propStr;
    for (auto it = _properties.cbegin(); it != _properties.cend(); ++it) {
        const QByteArray &keyName = it.key();
        // The last colon separates the two parts, because a namespace URI may hold colons itself.
        // "DAV::displayname" has its last colon at index 4, which gives the namespace "DAV:" and
        // the local name "displayname". Without a colon the whole key is the local name.
        const qsizetype colon = keyName.lastIndexOf(':');
        QByteArray keyNs;
        QByteArray localName = keyName;
        if (colon >= 0) {
            keyNs = keyName.left(colon);
            localName = keyName.mid(colon + 1);
        }

        propStr += "    <" + localName;
        // Each property declares its namespace as the default one on its own element, so no
        // prefixes have to be invented or kept apart.
        if (!keyNs.isEmpty()) {
            propStr += " xmlns=\"" + xmlEscaped(keyNs) + "\" ";
        }
        propStr += ">" + xmlEscaped(it.value()) + "</" + localName + ">\n";
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
        + propStr
        + "  </d:prop></d:set>\n"
          "</d:propertyupdate>\n";

    auto *buf = new QBuffer(this);
    buf->setData(xml);
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                           << replyStatusString();

    // The code is 0 when no HTTP answer came, and that counts as a failure too.
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207) {
        Q_EMIT success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpCode
                                  << (httpCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        Q_EMIT finishedWithError();
    }
    return true;
}

} // namespace FHX
