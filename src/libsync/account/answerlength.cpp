/*
 * Holds a watched reply to the length its head names. The head sets the accepted length, progress
 * signals are compared with it, and the findings stay on the reply as dynamic properties. A copy
 * of those properties, such as BoundedAnswerReply makes, carries them on. refusalOf and
 * shortfallOf turn them into texts afterwards. watch has to come before the head arrives, since it
 * acts on later signals alone.
 */
#include "account/answerlength.h"

#include "account/contentlength.h"
#include "account/directreply.h"
#include "account/replysizelimit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcAnswerLength, "stratovel.sync.networkjob.answerlength", QtInfoMsg)

namespace {
    constexpr char answerLengthRefusal[] = "answerLengthRefusal";
    // The body length taken from the head; unset while there is none to hold
    // the answer to.
    constexpr char answerLengthAccepted[] = "answerLengthAccepted";
    constexpr char answerLengthReceived[] = "answerLengthReceived";

    // The first refusal stands: a later one neither changes the text nor aborts again. The text
    // must not be empty, as an empty one reads as no refusal.
    void answerLengthRefuse(QNetworkReply *reply, const QString &text)
    {
        if (!reply->property(answerLengthRefusal).toString().isEmpty()) {
            return;
        }
        qCWarning(lcAnswerLength) << "Refusing the answer of" << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << ":" << text;
        // Noted before the abort, so that whoever handles the end of the reply finds the reason.
        reply->setProperty(answerLengthRefusal, text);
        ReplySizeLimit::abortSoon(reply);
    }

    void answerLengthJudgeHead(QNetworkReply *reply)
    {
        // The signal can come more than once for a reply; a length from an earlier head must not
        // bound a later body.
        reply->setProperty(answerLengthAccepted, QVariant());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An error page or a redirect is read only in its start; a HEAD has
        // no body whatever length it names.
        if (status < 200 || status >= 300 || reply->operation() == QNetworkAccessManager::HeadOperation) {
            return;
        }
        const QByteArray raw = reply->rawHeader("Content-Length");
        const ContentLength length = ContentLength::read(raw);
        if (length.problem() == ContentLength::Problem::Absent) {
            return;
        }
        if (!length.isValid()) {
            answerLengthRefuse(reply, length.problemText());
            return;
        }
        // ContentLength reads "6, 6" as a valid 6, so the comma has to be looked for in the raw
        // header. A DirectReply may pass with it.
        const bool framedByItsReader = qobject_cast<const DirectReply *>(reply);
        if (!framedByItsReader && raw.contains(',')) {
            answerLengthRefuse(reply,
                QCoreApplication::translate("FHX", "The server named the length of its answer more than once (%1); the connection cannot tell where such an answer ends, so it was refused.")
                    .arg(QString::fromLatin1(raw.left(64))));
            return;
        }
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            return;
        }
        reply->setProperty(answerLengthAccepted, length.value());
    }

    void answerLengthCount(QNetworkReply *reply, qint64 received)
    {
        // This is the total so far, not the last step, and it is kept even without an accepted
        // length. With 6 accepted, a total of 6 passes and 7 is refused.
        reply->setProperty(answerLengthReceived, received);
        const QVariant accepted = reply->property(answerLengthAccepted);
        if (accepted.isValid() && received > accepted.toLongLong()) {
            answerLengthRefuse(reply, AnswerLength::tooLongText(accepted.toLongLong()));
        }
    }
}

void AnswerLength::watch(QNetworkReply *reply)
{
    if (!reply) {
        return;
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { answerLengthJudgeHead(reply); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) { answerLengthCount(reply, received); });
}

void AnswerLength::refuse(QNetworkReply *reply, const QString &text)
{
    if (reply) {
        answerLengthRefuse(reply, text);
    }
}

QString AnswerLength::tooLongText(qint64 length)
{
    return QCoreApplication::translate("FHX", "The server sent more than the %1 bytes its answer's Content-Length named; the answer was refused.")
        .arg(length);
}

QString AnswerLength::refusalOf(const QNetworkReply *reply)
{
    return reply ? reply->property(answerLengthRefusal).toString() : QString();
}

QString AnswerLength::shortfallOf(const QNetworkReply *reply)
{
    if (!reply || reply->error() == QNetworkReply::NoError || reply->error() == QNetworkReply::OperationCanceledError
        || !refusalOf(reply).isEmpty()) {
        return QString();
    }
    const QVariant accepted = reply->property(answerLengthAccepted);
    // Without a progress signal this reads as 0. With 100 accepted and 40 received the text names
    // both numbers; at 100 it stays empty, whatever error the reply carries.
    const qint64 received = reply->property(answerLengthReceived).toLongLong();
    if (!accepted.isValid() || received >= accepted.toLongLong()) {
        return QString();
    }
    return QCoreApplication::translate("FHX", "The server's answer ended after %1 of the %2 bytes its Content-Length named.")
        .arg(received)
        .arg(accepted.toLongLong());
}

} // namespace FHX
