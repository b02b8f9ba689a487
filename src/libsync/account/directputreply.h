#pragma once

#include "account/directreply.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPointer>

namespace FHX {

// A PUT of a large body sent on a socket of its own in this thread, in
// blocks of a MiB. Qt's HTTP stack hands a request body from the sending
// thread to its own in pieces of 16 KiB, with a round trip between the
// threads for each; for the chunks of a large upload that halves the
// throughput. The reply behaves as the stack's own would towards the jobs:
// the same attributes, headers, errors and signals, the account's TLS
// settings, cookies and certificate approval, and the abort of a time-out.
//
// Only HTTP/1.1 over TLS without a proxy: `canSend` says when a request may go
// this way.
class TESSARINESYNC_EXPORT DirectPutReply : public DirectReply
{
    Q_OBJECT

public:
    // A request attribute (bool): its sender would like the body sent this way.
    static constexpr QNetworkRequest::Attribute DirectSendAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

    // True for a PUT that asked for it, to an https URL the manager reaches
    // without a proxy, with a body of known size.
    static bool canSend(const QNetworkAccessManager *manager, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        const QIODevice *body);

    DirectPutReply(QNetworkAccessManager *manager, const QNetworkRequest &request, QIODevice *body);
    ~DirectPutReply() override;

    void abort() override;
    bool isSequential() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    void connectToServer();
    void onConnected();
    void onSocketError();
    void onDisconnected();
    void sendMore();
    void receive();
    // Parses what has come in; true once the whole answer is there.
    bool parseAnswer();
    void finishWithAnswer();
    void finishWithError(QNetworkReply::NetworkError code, const QString &text);
    void closeSocket();
    qint64 unsentBytes() const;

    QPointer<QIODevice> _body;
    // The TLS handshake is done: the head and the body may go.
    bool _connected = false;

    qint64 _bodySize = 0;
    // Read from the body, and so written to the socket.
    qint64 _bodyRead = 0;
    qint64 _lastReportedSent = -1;
    QByteArray _block;

    // The answer as it comes in, and once parsed.
    QByteArray _incoming;
    AnswerHead _answer;
    qsizetype _headEnd = -1;
    QByteArray _answerBody;
    qint64 _answerRead = 0;
};

} // namespace FHX
