#pragma once

#include "account/directreply.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>

namespace FHX {

// A GET of a large body received on a socket of its own in this thread. Qt's
// HTTP stack decrypts a body in pieces of 4 KiB on a thread of its own and
// hands each piece to the receiving thread as an event, which wakes that
// thread up each time; for a large file those hand-overs cost more than the
// transfer itself. Here the body stays in the socket until the reader takes
// it, no more of it than a bounded buffer, so a slow reader holds the
// connection back instead of filling the memory. The reply behaves as the
// stack's own would towards the jobs: the same attributes, headers, errors
// and signals, the account's TLS settings, cookies and certificate approval,
// and the abort of a time-out.
//
// Only HTTP/1.1 over TLS without a proxy: `canSend` says when a request may go
// this way.
class TESSARINESYNC_EXPORT DirectGetReply : public DirectReply
{
    Q_OBJECT

public:
    // A request attribute (bool): its sender expects a large body and would
    // like it received this way.
    static constexpr QNetworkRequest::Attribute DirectReceiveAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
    // The most the socket holds of a body the reader has not taken yet, once
    // encrypted and once decrypted.
    static constexpr qint64 socketBufferSize = 4 * 1024 * 1024;
    // The longest line of an answer's head that is taken: a longer one, or
    // one whose end is not in by then, fails the answer at once instead of
    // leaving it waiting for an end that may never come.
    static constexpr qsizetype headLineLimit = 64 * 1024;

    // True for a GET that asked for it, to an https URL the manager reaches
    // without a proxy.
    static bool canSend(const QNetworkAccessManager *manager, QNetworkAccessManager::Operation op, const QNetworkRequest &request);

    DirectGetReply(QNetworkAccessManager *manager, const QNetworkRequest &request);
    ~DirectGetReply() override;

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
    void receive();
    // Parses the head once it is there; false while it is not, or after a
    // failure ended the reply.
    bool parseAnswerHead();
    // Moves what the socket holds into _decoded for a body that is not read
    // from the socket itself; true once the body is whole, or once the start
    // of an answer that is not the file is in.
    bool decode();
    // The body of a good answer, read from the socket as it is: whether all
    // of it has arrived.
    bool streamedBodyArrived() const;
    void reportProgress(bool force);
    void finishStreamed();
    void finishWithAnswer();
    void finishWithError(QNetworkReply::NetworkError code, const QString &text);
    void closeSocket();

    bool _connected = false;

    // The head as it comes in, and once parsed.
    QByteArray _head;
    bool _headParsed = false;
    AnswerHead _answer;
    // A good answer's body framed by its length (or the end of the
    // connection) is read from the socket directly.
    bool _streamed = false;
    // Body bytes handed to the reader from the socket.
    qint64 _bodyTaken = 0;

    // Any other body, decoded from its framing.
    QByteArray _decoded;
    qsizetype _decodedRead = 0;
    qint64 _decodedTotal = 0;
    qint64 _chunkLeft = -1;
    bool _inTrailers = false;
    bool _bodyWhole = false;

    QElapsedTimer _progressChoke;
};

} // namespace FHX
