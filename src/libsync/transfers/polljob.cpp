#include "transfers/polljob.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "account/redirectrule.h"
#include "account/replysizelimit.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/parseetag.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcPollJob, "stratovel.sync.networkjob.poll", QtInfoMsg)

int PollJob::pollAgainWhileRunningMs = 5000;
int PollJob::pollAgainAfterFailureMs = 8000;
int PollJob::maxFailedPollsInARow = 5;

namespace {
    constexpr int pollTimeoutMs = 120000;
}

PollJob::PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _item(item)
{
}

void PollJob::start()
{
    setTimeout(pollTimeoutMs);

    // The location is a path on the account's server, from its root: the
    // account's own path (its WebDAV or installation folder) is no part of it.
    const QUrl accountUrl = account()->url();
    QString url = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority();
    if (!path().startsWith(QLatin1Char('/'))) {
        url += QLatin1Char('/');
    }
    url += path();
    sendRequest("GET", QUrl::fromUserInput(url));

    // A long answer keeps the job alive while it flows.
    connect(reply(), &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);

    AbstractNetworkJob::start();
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    // An empty poll path deletes the row.
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    QNetworkReply *networkReply = reply();
    const QNetworkReply::NetworkError err = networkReply->error();
    if (err != QNetworkReply::NoError) {
        const int httpStatus = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_httpErrorCode = static_cast<quint16>(httpStatus);
        _item->_requestId = requestId();
        _item->_status = classifyError(err, httpStatus, nullptr, QByteArray());
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(networkReply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);

        if (ReplySizeLimit::exceeded(networkReply)) {
            // The server's answer, refused as an invalid one is: asking
            // again brings the same; the record stays for a later run.
            _item->_status = SyncFileItem::NormalError;
            Q_EMIT finishedSignal();
            return true;
        }
        if (_item->_status == SyncFileItem::FatalError) {
            Q_EMIT finishedSignal();
            return true;
        }

        if (httpStatus < 400) {
            // No answer of the server's own (a dropped connection): ask again,
            // but not forever. A run must not wait without end for a server
            // that is out of reach; the record stays for a later run.
            ++_failedPollsInARow;
            if (_failedPollsInARow < maxFailedPollsInARow) {
                QTimer::singleShot(pollAgainAfterFailureMs, this, &PollJob::start);
                return false;
            }
            qCWarning(lcPollJob) << "Giving up polling" << _item->_file << "after" << _failedPollsInARow
                                 << "requests without an answer";
            Q_EMIT finishedSignal();
            return true;
        }

        if (httpStatus != 503) {
            // The server's final word on this location.
            removePollInfo();
        }
        Q_EMIT finishedSignal();
        return true;
    }
    _failedPollsInARow = 0;

    // A poll redirected elsewhere may read well; only the account's own
    // server can say that the upload is done. The record stays, so a later
    // run asks the server again.
    if (!RedirectRule::isServerOrigin(account()->url(), networkReply->url())) {
        qCWarning(lcPollJob) << "poll of" << _item->_file << "answered by another origin:" << RedirectRule::shownTarget(networkReply->url());
        _item->_status = SyncFileItem::NormalError;
        _item->_errorString = RedirectRule::foreignAnswerText(networkReply->url());
        Q_EMIT finishedSignal();
        return true;
    }

    const QByteArray body = networkReply->readAll().trimmed();
    QJsonParseError jsonParseError;
    const QJsonObject json = QJsonDocument::fromJson(body, &jsonParseError).object();
    qCInfo(lcPollJob) << ">" << logExcerpt(body) << "<" << networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                      << json << jsonParseError.errorString();
    if (jsonParseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        Q_EMIT finishedSignal();
        return true;
    }

    const QString status = json.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("init") || status == QLatin1String("started")) {
        QTimer::singleShot(pollAgainWhileRunningMs, this, &PollJob::start);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    _item->_httpErrorCode = static_cast<quint16>(json.value(QStringLiteral("errorCode")).toInt());

    if (status == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = json.value(QStringLiteral("fileId")).toString().toUtf8();

        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(json.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode, nullptr, QByteArray());
        _item->_errorString = json.value(QStringLiteral("errorMessage")).toString();
    }

    removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace FHX
