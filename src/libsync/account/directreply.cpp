#include "account/directreply.h"

#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

namespace FHX {

DirectReply::DirectReply(QNetworkAccessManager *manager, const QNetworkRequest &request, QNetworkAccessManager::Operation operation)
    : QNetworkReply(manager)
    , _sslConfiguration(request.sslConfiguration())
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
}

QString DirectReply::refusalOf(const QNetworkReply *reply)
{
    const auto *direct = qobject_cast<const DirectReply *>(reply);
    // Every protocol failure of these replies is a refusal of the answer.
    return direct && direct->error() == QNetworkReply::ProtocolFailure ? direct->errorString() : QString();
}

void DirectReply::ignoreSslErrorsImplementation(const QList<QSslError> &errors)
{
    _errorsToIgnore = errors;
    if (_socket) {
        _socket->ignoreSslErrors(errors);
    }
}

void DirectReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    if (_socket) {
        configuration = _socket->sslConfiguration();
    } else {
        configuration = _sslConfiguration;
    }
}

void DirectReply::setSslConfigurationImplementation(const QSslConfiguration &configuration)
{
    _sslConfiguration = configuration;
}

void DirectReply::makeSocket()
{
    _socket = new QSslSocket(this);
    QSslConfiguration configuration = _sslConfiguration;
    // Only HTTP/1.1 is spoken here.
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    _socket->setSslConfiguration(configuration);
    if (!_errorsToIgnore.isEmpty()) {
        _socket->ignoreSslErrors(_errorsToIgnore);
    }
    _socket->setProxy(QNetworkProxy::NoProxy);
    connect(_socket, &QSslSocket::sslErrors, this, &DirectReply::onSslErrors);
    // A request's head and the first of its body go out as separate writes,
    // and so do the records of the handshake: none is to wait for the
    // acknowledgement of the one before (a delayed one takes 40 ms).
    connect(_socket, &QAbstractSocket::connected, _socket, [socket = _socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
}

void DirectReply::onSslErrors(const QList<QSslError> &errors)
{
    // The TLS layer may report the same errors twice in one handshake; the
    // user is asked once, and the answer stands.
    if (_sslErrorsReported) {
        if (_socket && !_errorsToIgnore.isEmpty()) {
            _socket->ignoreSslErrors(_errorsToIgnore);
        }
        return;
    }
    _sslErrorsReported = true;
    // The manager passes the signal on to the account, as for every other
    // request: it may approve the certificate, after asking the user,
    // through ignoreSslErrors().
    Q_EMIT sslErrors(errors);
}

QByteArray DirectReply::requestHead(const QByteArray &method, std::initializer_list<QByteArrayView> dropped, const QByteArray &ending) const
{
    const QNetworkRequest req = request();
    const QUrl target = url();
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty() || path.front() != '/') {
        path.prepend('/');
    }
    QByteArray head = method + " " + path + " HTTP/1.1\r\nHost: " + target.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1()
        + "\r\n";
    const QList<QByteArray> names = req.rawHeaderList();
    bool hasCookie = false;
    for (const QByteArray &name : names) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || std::find(dropped.begin(), dropped.end(), QByteArrayView(lower)) != dropped.end()) {
            continue;
        }
        hasCookie = hasCookie || lower == "cookie";
        head += name + ": " + req.rawHeader(name) + "\r\n";
    }
    QNetworkCookieJar *jar = cookieJar();
    if (!hasCookie && jar
        && req.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt() == QNetworkRequest::Automatic) {
        QByteArray cookies;
        const QList<QNetworkCookie> jarCookies = jar->cookiesForUrl(target);
        for (const QNetworkCookie &cookie : jarCookies) {
            if (!cookies.isEmpty()) {
                cookies += "; ";
            }
            cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!cookies.isEmpty()) {
            head += "Cookie: " + cookies + "\r\n";
        }
    }
    return head + ending;
}

QNetworkCookieJar *DirectReply::cookieJar() const
{
    // The manager adopts the reply once its createRequest has returned it,
    // before the event loop starts the reply.
    return manager() ? manager()->cookieJar() : nullptr;
}

DirectReply::HeadParse DirectReply::parseHead(const QList<QByteArray> &lines, AnswerHead &head)
{
    const QByteArray statusLine = lines.value(0).trimmed();
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    const int status = parts.value(1).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || !ok) {
        return HeadParse::NotHttp;
    }
    if (status >= 100 && status < 200) {
        return HeadParse::Interim;
    }
    head = AnswerHead{};
    head.statusCode = status;
    const qsizetype secondSpace = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
    head.reasonPhrase = secondSpace < 0 ? QByteArray() : statusLine.mid(secondSpace + 1);
    QByteArray lengths;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        head.headers.append({name, value});
        const QByteArray lower = name.toLower();
        if (lower == "content-length") {
            // Every line counts: two lines are read as the list they make.
            lengths += (lengths.isEmpty() ? "" : ", ") + value;
        } else if (lower == "transfer-encoding" && value.toLower().contains("chunked")) {
            head.chunked = true;
        }
    }
    if (!lengths.isEmpty()) {
        head.length = ContentLength::read(lengths);
        if (!head.length.isValid()) {
            return HeadParse::InvalidContentLength;
        }
        head.bodyLength = head.length.value();
    }
    if (head.chunked) {
        // The chunks say where the body ends.
        head.bodyLength = -1;
    }
    if (head.statusCode == 204 || head.statusCode == 304) {
        head.bodyLength = 0;
        head.chunked = false;
    }
    return HeadParse::Final;
}

void DirectReply::publishHead(const AnswerHead &head)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.statusCode);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reasonPhrase));
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, true);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);

    // Repeated headers join as Qt joins them: cookies on lines of their own.
    QList<QByteArray> names;
    QHash<QByteArray, QByteArray> values;
    QList<QNetworkCookie> cookies;
    for (const auto &[name, value] : std::as_const(head.headers)) {
        const QByteArray lower = name.toLower();
        if (lower == "set-cookie") {
            cookies += QNetworkCookie::parseCookies(value);
        }
        auto it = values.find(lower);
        if (it == values.end()) {
            names.append(name);
            values.insert(lower, value);
        } else {
            *it += (lower == "set-cookie" ? "\n" : ", ") + value;
        }
    }
    for (const QByteArray &name : std::as_const(names)) {
        setRawHeader(name, values.value(name.toLower()));
    }
    QNetworkCookieJar *jar = cookieJar();
    if (!cookies.isEmpty() && jar
        && request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt() == QNetworkRequest::Automatic) {
        jar->setCookiesFromUrl(cookies, url());
    }
    if (head.statusCode >= 300 && head.statusCode < 400 && values.contains("location")) {
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(values.value("location")));
    }
    Q_EMIT metaDataChanged();
}

} // namespace FHX
