#pragma once

#include "account/contentlength.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslError>

#include <initializer_list>

class QNetworkCookieJar;
class QSslSocket;

namespace FHX {

// What the replies that carry a request over HTTP/1.1 on a TLS socket of their
// own share: the socket with the account's TLS settings and certificate
// approval, the request's head with its cookies, and the answer's head read
// and published as Qt's HTTP stack does, so that the jobs cannot tell the
// difference.
class TESSARINESYNC_EXPORT DirectReply : public QNetworkReply
{
    Q_OBJECT

public:
    // What was wrong with the server's answer when such a reply refused it
    // (a head that is no HTTP, a length or chunk that cannot be, an answer
    // too long); empty for any other reply or ending.
    static QString refusalOf(const QNetworkReply *reply);

protected:
    // The status line and headers of an answer.
    struct AnswerHead
    {
        int statusCode = 0;
        QByteArray reasonPhrase;
        QList<QPair<QByteArray, QByteArray>> headers;
        // -1 when the chunks or the end of the connection frame the body.
        qint64 bodyLength = -1;
        // The Content-Length as read, with what is wrong with it.
        ContentLength length;
        bool chunked = false;
    };
    enum class HeadParse {
        Final,
        // "100 Continue" and the like, which come before the real answer.
        Interim,
        NotHttp,
        InvalidContentLength,
    };

    DirectReply(QNetworkAccessManager *manager, const QNetworkRequest &request, QNetworkAccessManager::Operation operation);

    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;

    // Makes _socket, not yet connected: HTTP/1.1 only, no proxy, the
    // request's TLS settings and the certificates approved so far.
    void makeSocket();
    // The head of the request: the request's own headers but those named in
    // `dropped` (lower case), the cookie jar's cookies unless the request
    // has its own, and the lines of `ending`, which closes the head.
    QByteArray requestHead(const QByteArray &method, std::initializer_list<QByteArrayView> dropped, const QByteArray &ending) const;
    // Reads the status line and header lines of an answer's head.
    static HeadParse parseHead(const QList<QByteArray> &lines, AnswerHead &head);
    // Sets the status, headers, cookies and redirection target as Qt's stack
    // does, then says metaDataChanged.
    void publishHead(const AnswerHead &head);
    QNetworkCookieJar *cookieJar() const;

    QSslSocket *_socket = nullptr;

private:
    void onSslErrors(const QList<QSslError> &errors);

    QSslConfiguration _sslConfiguration;
    QList<QSslError> _errorsToIgnore;
    bool _sslErrorsReported = false;
};

} // namespace FHX
