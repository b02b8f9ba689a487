#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

class QTimer;

namespace FHX::Emulator {

class RequestDispatcher;

// A network reply that no socket carries: the request goes to the dispatcher
// on the next turn of the event loop and its answer is delivered the way Qt's
// HTTP replies deliver one (status and reason attributes, headers, redirect
// target, the error Qt maps an HTTP status to, progress signals), with the
// delivery faults carried out.
class InProcessReply : public QNetworkReply
{
    Q_OBJECT

public:
    InProcessReply(RequestDispatcher *dispatcher, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, QIODevice *outgoingData, QObject *parent = nullptr);
    ~InProcessReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The error Qt's HTTP layer reports for a status (NoError below 400).
    static NetworkError errorForStatus(int status);

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    void collectOutgoing();
    void dispatchRequest();
    // The answer's delay, then its delivery.
    void startDelivery();
    void deliver();
    // The next piece of a trickled body; the end of the answer after the last.
    void deliverPiece();
    // Truncation, the HTTP error, or success, once the body is out.
    void endDelivery();
    void finishWithError(NetworkError code, const QString &text);
    void finishReply();

    RequestDispatcher *_dispatcher;
    QIODevice *_outgoing = nullptr;
    ServerRequest _serverRequest;
    ServerResponse _response;
    QByteArray _data;
    qint64 _readPosition = 0;
    qint64 _toSend = 0;
    QTimer *_delayTimer = nullptr;
    bool _dispatched = false;
};

} // namespace FHX::Emulator
