#include "account/replyreadbuffer.h"

#include <QtCore/QMetaObject>
#include <QtNetwork/QNetworkReply>

namespace FHX {

namespace {
    // The bound the reply holds now, given to the network thread again.
    void giveAgain(QNetworkReply *reply)
    {
        if (reply->isRunning()) {
            reply->setReadBufferSize(reply->readBufferSize());
        }
    }
}

void ReplyReadBuffer::bound(QNetworkReply *reply, qint64 bytes)
{
    if (!reply) {
        return;
    }
    // A request without a body went to the network thread as the reply was
    // made: the bound follows it there and holds.
    reply->setReadBufferSize(bytes);
    // A request with a body goes there from the event loop, in the step
    // queued as the reply was made; the bound follows right behind it,
    // before the connection can bring an answer.
    QMetaObject::invokeMethod(reply, [reply] { giveAgain(reply); }, Qt::QueuedConnection);
    // A body the network layer reads whole first goes there later still;
    // once the request is sent, the network thread has it for certain.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [reply] { giveAgain(reply); }, Qt::SingleShotConnection);
}

} // namespace FHX
