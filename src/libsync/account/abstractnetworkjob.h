#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <optional>

class QHttpMultiPart;
class QIODevice;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcNetworkJob();

// The base of every network job: one logical request for one account, one
// report. The base owns the reply and the time-out, sends the request again
// when the network layer, a redirect or the credentials ask for it, turns
// failures into texts for the user, and deletes the job once its subclass
// says it is done.
//
// A subclass implements start() (build the URL and the request, call one of
// the sendRequest overloads, then the base start()) and finished() (read the
// reply, emit its results, return whether it is done).
class TESSARINESYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT

public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    virtual void start();

    AccountPtr account() const { return _account; }

    QString path() const { return _path; }
    void setPath(const QString &path);

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    // Whether the job follows 3xx redirects itself (it does by default).
    void setFollowRedirects(bool follow);

    // The raw "Date" header of the last finished reply.
    QByteArray responseTimestamp();
    // The "X-Request-ID" of the current request; empty without a reply.
    QByteArray requestId();

    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedout; }

    // The most of an error answer's body that is read: far more than any
    // message meant for a person. A server may send gigabytes there.
    static constexpr qint64 errorBodyLimit = 64 * 1024;

    // The most of an answer that a job reading it as it arrives (a listing,
    // a download) finds waiting unread; the rest stays in the connection
    // until the job reads. Wide, because each read of the job lets the
    // network thread go on, and with a narrow bound that hand-shake between
    // the two threads costs more than the transfer on a fast line. It is
    // given once and never changed: a download held back by a bandwidth limit
    // stopped for good when the bound was raised as the limit was lifted.
    static constexpr qint64 streamedAnswerBufferBytes = 8 * 1024 * 1024;

    // What an answer read as it arrives (a listing, a download) must bring
    // at least, per second: from its head on, each stretch as long as the
    // job's time-out must bring this much times its seconds, or the job
    // ends as timed out, with tooSlowText(). Bytes that trickle in keep the
    // time-out itself from ever firing. Far below any line a user has: a
    // slow but moving transfer of a large file goes on.
    static constexpr qint64 minimumStreamedBytesPerSecond = 1024;
    // Why the answer was stopped for coming too slowly; empty when it was not.
    QString tooSlowText() const { return _tooSlowText; }

    // The user-facing text of the job's failure.
    virtual QString errorString() const;
    // errorString(), or the message of the server's XML error body when it
    // has one (the start of the reply's remaining body, errorBodyLimit at
    // most, is read and copied to `body`).
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;

    // "OK", or the reply's error name and errorString().
    QString replyStatusString();

    // The strict-transport-security text for a handshake failure with a host
    // under such a policy.
    static std::optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    // Sends the current request again, with a new request identifier and the
    // jar's current cookies.
    void retry();

    // Default time-out of new jobs in seconds; 0 means 300.
    static int httpTimeout;
    // When false a time-out does nothing.
    static bool enableTimeout;

public Q_SLOTS:
    void setTimeout(qint64 msec);
    void resetTimeout();

Q_SIGNALS:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    // Emitted before a redirect is followed; a receiver may switch following off.
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    // Called each time a reply is adopted, so a subclass can connect to it.
    virtual void newReplyHook(QNetworkReply *) {}

    // True when the job is done and may be deleted.
    virtual bool finished() = 0;

    // Aborts the reply, or deletes the job when there is none.
    virtual void onTimedOut();

    // Why a redirect to `target` that the redirect rule would follow is no
    // answer to this job's request after all; empty to follow it. The text
    // is the job's failure, and nothing is sent to `target`.
    virtual QString redirectRefusal(const QUrl &target) const;

    // The most of a good answer the job takes, read whole; a longer one
    // fails the job (ReplySizeLimit). 0 for a job that reads its answer as
    // it arrives (streamedAnswerBufferBytes) and bounds what it keeps itself.
    virtual qint64 answerSizeLimit() const;

    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    // The multipart becomes a child of the reply, as a device body does.
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    void adoptRequest(QNetworkReply *reply);
    void setupConnections(QNetworkReply *reply);

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    int maxRedirects() const { return 10; }

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    QString _path;
    QTimer _timer;
    int _redirectCount = 0;
    int _http2ResendCount = 0;

private Q_SLOTS:
    void slotFinished();
    void slotTimeout();

private:
    // How the body of the current request was given. A resend or redirect
    // sends the same body again in the same form.
    enum class BodyKind {
        None,
        Device,
        Bytes,
        MultiPart,
    };

    // Bounds what `reply` may hold of its answer (answerSizeLimit,
    // errorBodyLimit, its Content-Length) and, for an answer read as it
    // arrives, how slowly it may come (minimumStreamedBytesPerSecond).
    void boundAnswer(QNetworkReply *reply);
    void watchProgress(QNetworkReply *reply);
    void checkProgress();
    // Ends the current reply, an error answer or redirect longer than
    // errorBodyLimit, and goes on with its start.
    void cutErrorAnswer();
    // What follows the end of the current reply.
    void handleFinishedReply();

    // Sends the current request again with its body, to `url`.
    QNetworkReply *resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    // Puts the body back to its start before it is sent again; `reopen`
    // opens a closed device first.
    void rewindRequestBody(bool reopen);
    bool hasRequestBody() const;
    bool hasSequentialBody() const;
    // The body was a device or a multipart that no longer exists.
    bool requestBodyLost() const;

    // Times the stretches of an answer read as it arrives.
    QTimer _progressWatch;
    QElapsedTimer _windowClock;
    qint64 _receivedBytes = 0;
    qint64 _windowStartBytes = 0;
    // The answer piled up unread when the current stretch began.
    bool _windowBeganHeldBack = false;
    QString _tooSlowText;

    BodyKind _bodyKind = BodyKind::None;
    // The body when it is a device; owned by the reply that sends it.
    QPointer<QIODevice> _requestBody;
    QByteArray _requestBodyBytes;
    // The body when it is a multipart; owned by the reply that sends it.
    QPointer<QHttpMultiPart> _requestMultiPart;
    // The device the network layer reads a multipart through; it must be
    // rewound before the multipart is sent again.
    QPointer<QIODevice> _multiPartDevice;
};

// The message of a server's XML error body ("message", else "exception").
TESSARINESYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);
// The exception name of a server's XML error body.
TESSARINESYNC_EXPORT QString extractException(const QByteArray &errorResponse);
// `baseError`, followed by " (<message>)" when the body carries a message.
TESSARINESYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);
// The user-facing text for the reply's HTTP status.
TESSARINESYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

} // namespace FHX
