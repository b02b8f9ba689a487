#pragma once

#include "requestbody.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QtCore/QObject>

#include <memory>

class QTcpSocket;
class QTimer;

namespace FHX::Emulator {

class RequestDispatcher;

// One client connection of the loopback server: reads HTTP/1.1 requests
// (Content-Length or chunked bodies, "Expect: 100-continue"), answers them one
// after the other on the same connection (keep-alive), streams large bodies
// in both directions with bounded memory, and carries out the delivery faults
// (delay, dropped connection, truncated body). A request it cannot parse gets
// a 400 and the connection is closed; so is a connection left idle.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, bool secure, RequestDispatcher *dispatcher, QObject *parent = nullptr);
    ~HttpConnection() override;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, ChunkTrailer, Answering, Closed };

    void onReadyRead();
    // Consumes what the buffer holds, until it needs more input or answers.
    void process();
    bool parseHead();
    // Hands the connection to the push service when `request` opens a
    // WebSocket on its path; true when it did, and this object goes.
    bool handOverWebSocket(const ServerRequest &request, const QByteArray &rawHead);
    bool takeBody(const char *data, qint64 size);
    void readBodyFromSocket();
    // Writes what the body gathered to its file.
    void flushBody();
    void bodyComplete();
    void dispatch();
    // The answer's delay, then its start.
    void answerAfterDelay();
    void startResponse();
    void writeMore();
    // One piece of a trickled body, the next one after the fault's interval.
    void writeTrickle();
    // One piece of the body, as a chunk of its own when the answer is
    // reframed in chunked transfer coding.
    void writePiece(const QByteArray &piece);
    // The last chunk when there are chunks, then the answer's end.
    void endBody();
    qint64 queuedBytes() const;
    void finishResponse();
    // Tells the server state that the recorded request's answer is out.
    void endRecordedRequest();
    void fail(int status, const QByteArray &message);
    void close(bool abort);
    void restartIdleTimer();

    QTcpSocket *_socket;
    bool _secure;
    RequestDispatcher *_dispatcher;
    QTimer *_idleTimer;
    State _state = State::Head;
    QByteArray _buffer;
    // Body bytes on their way from the socket to the body's file.
    QByteArray _bodyPiece;
    ServerRequest _request;
    // When the first byte of the request head now being read arrived; -1 before.
    qint64 _headStartedMs = -1;
    std::unique_ptr<RequestBody> _body;
    qint64 _bodyRemaining = 0;
    bool _keepAlive = true;
    ServerResponse _response;
    qint64 _sent = 0;
    qint64 _toSend = 0;
    bool _bodyDone = false;
    bool _tricklePending = false;
    // The body goes out in chunked transfer coding.
    bool _chunked = false;
    bool _flushPending = false;
};

} // namespace FHX::Emulator
