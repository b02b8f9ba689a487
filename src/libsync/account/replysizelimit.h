#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>

class QNetworkReply;

namespace FHX {

// A bound on the body of a good answer that a job reads whole (a JSON
// document), so that a server cannot make the client hold as much as it
// sends. A reply that announces a longer body, or delivers more, is aborted
// at once and marked, so that its job can say why it failed. (Of an error
// answer or a redirect, every job keeps only the start: AbstractNetworkJob.)
class TESSARINESYNC_EXPORT ReplySizeLimit
{
public:
    // The bound for answers read whole: JSON answers of the OCS API, XML
    // answers of WebDAV requests that are no listing, images. The largest a
    // server writes (its capabilities, a long list of shares or
    // notifications) are a few MiB; parsing takes several times the
    // document's size in memory.
    static constexpr qint64 jsonAnswerBytes = 32 * 1024 * 1024;

    // Watches `reply` from now on, for as long as it lives.
    static void apply(QNetworkReply *reply, qint64 maximumBytes);
    // Whether `reply` was aborted for being larger than its bound.
    static bool exceeded(const QNetworkReply *reply);
    // The bound `reply` was watched with; 0 when it was not.
    static qint64 limitOf(const QNetworkReply *reply);
    // The text for a reply that was.
    static QString errorString(qint64 maximumBytes);

    // Aborts `reply` from the event loop, for a refusal decided inside one
    // of its own signals: its end reports to the job at once.
    static void abortSoon(QNetworkReply *reply);
};

} // namespace FHX
