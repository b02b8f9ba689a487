#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QtCore/QObject>

class QTcpSocket;

namespace FHX::Emulator {

class RequestDispatcher;

// One client connection of the loopback server: reads HTTP/1.1 requests
// (Content-Length or chunked bodies, "Expect: 100-continue"), answers them one
// after the other on the same connection (keep-alive), streams large bodies
// as the socket drains, and carries out the delivery faults (delay, dropped
// connection, truncated body).
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, bool secure, RequestDispatcher *dispatcher, QObject *parent = nullptr);
    ~HttpConnection() override;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Answering, Closed };

    void onReadyRead();
    void process();
    bool parseHead();
    void dispatch();
    void startResponse();
    void writeMore();
    // One piece of a trickled body, the next one after the fault's interval.
    void writeTrickle();
    void finishResponse();
    void fail(int status, const QByteArray &message);
    void close(bool abort);

    QTcpSocket *_socket;
    bool _secure;
    RequestDispatcher *_dispatcher;
    State _state = State::Head;
    QByteArray _buffer;
    ServerRequest _request;
    qint64 _bodyRemaining = 0;
    bool _keepAlive = true;
    ServerResponse _response;
    qint64 _sent = 0;
    qint64 _toSend = 0;
    bool _bodyDone = false;
    bool _tricklePending = false;
};

} // namespace FHX::Emulator
