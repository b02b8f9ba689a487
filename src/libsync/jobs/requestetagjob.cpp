/*
 * Asks for the getetag property of one resource and reports it together with the time of the
 * answer. start sends a fixed PROPFIND body; finished reads the reply as a stream. Status 207
 * leads to etagRetrieved and then finishedWithResult, while another status leads to
 * finishedWithResult alone, carrying the error.
 */
#include "jobs/requestetagjob.h"

#include "account/propfindbody.h"
#include "core/parseetag.h"

#include <QtCore/QBuffer>
#include <QtCore/QXmlStreamReader>

namespace FHX {

Q_LOGGING_CATEGORY(lcEtagJob, "stratovel.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Depth", "0");

    auto *buf = new QBuffer(this);
    buf->setData(propfindBody("    <d:getetag/>\n", PropfindPrefixes::DavOnly));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);

    // An error that is known right after sending is only logged here; the job is started
    // regardless.
    if (reply() && reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << reply()->errorString();
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                      << replyStatusString();

    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207) {
        Q_EMIT finishedWithResult(HttpError{httpCode, errorString()});
        return true;
    }

    // Every getetag of the answer counts; a reader error keeps what was read.
    QXmlStreamReader reader(reply());
    // Lets the prefix "d" resolve to the DAV namespace even in an answer that does not declare it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    QByteArray etag;
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == QLatin1String("DAV:")
            && reader.name() == QLatin1String("getetag")) {
            const QByteArray etagText = reader.readElementText().toUtf8();
            const QByteArray parsedTag = parseEtag(etagText.constData());
            // Text that parseEtag turns into nothing is used as it came. Several getetag elements
            // are joined, so "a" and "b" give "ab".
            etag += parsedTag.isEmpty() ? etagText : parsedTag;
        }
    }

    // HTTP dates name their zone "GMT", which the RFC 2822 reader does not
    // take; it is the offset +0000.
    QString date = QString::fromUtf8(responseTimestamp());
    // "08:12:31 GMT" becomes "08:12:31 +0000". A missing or unreadable date leaves time invalid,
    // and the ETag is reported nonetheless.
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime time = QDateTime::fromString(date, Qt::RFC2822Date);
    Q_EMIT etagRetrieved(etag, time);
    Q_EMIT finishedWithResult(etag);
    return true;
}

} // namespace FHX
