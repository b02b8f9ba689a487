#pragma once

#include "serverrequest.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace FHX::Emulator {

// A misbehaviour of the server for the requests that match a verb and a path.
// Built fluently: Fault::on("GET", "*/a.txt").withStatus(503).once().
class Fault
{
public:
    // Empty: every verb.
    QByteArray method;
    // Glob over the decoded request path (base path included): "*" matches any
    // run of characters, "/" too; "?" one character. Empty: every path.
    QString path;

    // Answer with this status instead (0: keep the real answer).
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    HeaderList headers;
    // The request takes effect on the server first; only its answer is replaced.
    bool afterHandling = false;

    int delayMs = 0;
    // The answer waits until ServerState::releaseHeldAnswers(), for a test
    // that acts while the request is under way (not through the control
    // endpoint, which has no release).
    bool held = false;
    bool dropConnection = false;
    // Send only this many body bytes, then close the connection (-1: whole body).
    qint64 truncateAfter = -1;
    // Frame the body in chunked transfer coding and name the entity's
    // Content-Length besides, as a proxy that re-frames answers may: with
    // truncateAfter the chunks end early but properly, so the reader gets a
    // complete answer shorter than announced.
    bool reframed = false;
    bool corruptBody = false;
    // The head names this Content-Length whatever body follows (-1: the
    // body's own). With truncated() the cut body then ends as announced, a
    // complete answer shorter than the entity.
    qint64 announcedLength = -1;
    // The head names no length: the body ends with the connection, which the
    // server closes after it.
    bool withoutLength = false;
    // The head names Content-Length in these lines, each value as given
    // (duplicated, not a number, too large), in place of its own; the body
    // follows whole and ends with the connection.
    QByteArrayList lengthLines;
    // A body made of a repeating pattern as it goes out, in place of the
    // real one, never held whole: this many bytes (-1: the real body), or
    // without end.
    qint64 generatedLength = -1;
    bool endlessBody = false;
    // After the status line the server sends this many bytes of a header line
    // that never ends, then nothing more, and keeps the connection open (0:
    // a proper head). Only over loopback; the in-process face fails the
    // request instead.
    qint64 unendedHeaderLine = 0;
    // Send the body this many bytes at a time, one piece per interval, like
    // a slow line that keeps delivering (0: all at once).
    qint64 trickleBytes = 0;
    int trickleIntervalMs = 0;
    bool wrongChecksum = false;
    // Absolute URL or path; resolved against the request URL.
    QString redirectTo;
    int redirectStatus = 302;
    // A Set-Cookie header value added to the answer.
    QByteArray setCookie;

    // How many more requests it applies to; -1: all of them.
    int times = -1;

    static Fault on(const QByteArray &method, const QString &path);
    Fault &withStatus(int code, const QByteArray &answerBody = {}, const QByteArray &answerContentType = {});
    Fault &afterEffect();
    Fault &withDelay(int milliseconds);
    Fault &heldBack();
    Fault &dropped();
    Fault &truncated(qint64 bytes);
    Fault &reframedAsChunks();
    Fault &corrupted();
    Fault &announcingLength(qint64 length);
    Fault &withoutContentLength();
    Fault &withContentLengthLines(const QByteArrayList &values);
    Fault &withGeneratedBody(qint64 length);
    Fault &withEndlessBody();
    Fault &withUnendedHeaderLine(qint64 bytes);
    Fault &trickled(qint64 bytes, int intervalMs);
    Fault &withWrongChecksum();
    Fault &redirected(const QString &target, int code = 302);
    Fault &withCookie(const QByteArray &cookie);
    Fault &withHeader(const QByteArray &name, const QByteArray &value);
    Fault &once() { return count(1); }
    Fault &count(int requests);

    bool matches(const QByteArray &requestMethod, const QString &requestPath) const;

    QJsonObject toJson() const;
    static Fault fromJson(const QJsonObject &json);
};

} // namespace FHX::Emulator
