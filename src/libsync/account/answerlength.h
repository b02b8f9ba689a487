#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>

class QNetworkReply;

namespace FHX {

// Holds a good answer to the length its "Content-Length" names, whatever
// framing the network layer applies. Qt's HTTP stack frames a body only by a
// single plain number: a list ("6, 6", which ContentLength reads as 6) or a
// value it cannot read leaves the body to end with the connection, and a
// chunked answer ends where its chunks say, whatever length it names. So an
// answer whose length the network layer does not frame is refused as soon as
// its head is in, and one that brings more than its length is refused at the
// first byte past it. (A reply of the client's own socket frames the body by
// ContentLength itself.) A compressed answer names the length of what came
// over the wire; it is not counted.
class TESSARINESYNC_EXPORT AnswerLength
{
public:
    // Watches `reply` from now on, for as long as it lives. A refused reply
    // is aborted from the event loop.
    static void watch(QNetworkReply *reply);
    // Why `reply` was refused for its length; empty when it was not.
    static QString refusalOf(const QNetworkReply *reply);
    // Refuses `reply` for `text`, as watch() does: a reader that finds a
    // body past its length first says so the same way.
    static void refuse(QNetworkReply *reply, const QString &text);
    // The text for an answer that brought more than the `length` bytes it named.
    static QString tooLongText(qint64 length);
    // What was wrong when `reply` ended short of the length it named, for
    // the user; empty when it did not.
    static QString shortfallOf(const QNetworkReply *reply);
};

} // namespace FHX
