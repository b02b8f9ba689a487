#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QtGlobal>

class QNetworkReply;

namespace FHX {

// Bounds how much of an answer the network layer holds unread for its
// reader. Past the bound the rest waits in the connection until the reader
// takes some, so memory stays flat however fast the server sends and however
// slowly the reader works through what arrived.
//
// Qt's HTTP stack (6.4) passes the bound to its network thread only as a
// signal, and that thread drops it until its own request object exists; it
// never reads the bound the reply was given before. A request with a body is
// handed to that thread only from the event loop, after the reply is made, so
// a bound set on the new reply was kept by the reply but never applied: the
// network thread read the whole answer as fast as it came and queued it to
// the reader. So the bound is given again once the request has gone to the
// network thread.
class TESSARINESYNC_EXPORT ReplyReadBuffer
{
public:
    // Sets the bound of `reply` to `bytes` now and makes it hold for the
    // whole answer. A later change of the reply's bound (a job that reads
    // less of an error answer) is what is given again.
    static void bound(QNetworkReply *reply, qint64 bytes);
};

} // namespace FHX
