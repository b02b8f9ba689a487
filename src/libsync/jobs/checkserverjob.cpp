/*
 * Probes a server through its "status.php" and reports the base URL it answers under. A request
 * goes out from the account's URL, permanent redirects may move the remembered URL while it is
 * under way, and the end of the request either starts one more attempt in the subfolder or judges
 * the JSON body. Both attempts run in the same job, and each sets the remembered URL anew. TLS
 * details are copied to the account along the way.
 */
#include "jobs/checkserverjob.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "common/utility.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtNetwork/QSslConfiguration>

namespace FHX {

Q_LOGGING_CATEGORY(lcCheckServerJob, "stratovel.sync.networkjob.checkserver", QtInfoMsg)

namespace {

    const QString statusPhpC = QStringLiteral("status.php");
    const QString subfolderC = QStringLiteral("stratovel");

    // What the connection view shows of the last connection; an empty value
    // never hides what an earlier connection reported.
    void copyTlsSessionDetailsToAccount(const QSslConfiguration &configuration, const AccountPtr &account)
    {
        if (!configuration.peerCertificateChain().isEmpty()) {
            account->_peerCertificateChain = configuration.peerCertificateChain();
        }
        if (!configuration.sessionCipher().isNull()) {
            account->_sessionCipher = configuration.sessionCipher();
        }
        if (!configuration.sessionTicket().isEmpty()) {
            account->_sessionTicket = configuration.sessionTicket();
        }
    }

} // namespace

CheckServerJob::CheckServerJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, statusPhpC, parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    _serverUrl = account()->url();
    // Built before the subfolder is appended below: on the retry path() already holds
    // "stratovel/status.php", so the other order would ask for "stratovel/stratovel/status.php".
    QNetworkReply *newReply = sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    if (_subdirFallback) {
        // The server answers in the subfolder: that is its URL from now on.
        _serverUrl = Utility::concatUrlPath(_serverUrl, subfolderC);
    }
    if (newReply) {
        connect(newReply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
        connect(newReply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    }
    AbstractNetworkJob::start();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

// A missing value or one that is not a JSON boolean, such as the string "true", reads as false.
bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        Q_EMIT timeout(reply()->url());
        // The reply goes with the job, so finished() never runs.
        deleteLater();
        return;
    }
    if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    deleteLater();
}

void CheckServerJob::metaDataChangedSlot()
{
    if (!reply()) {
        return;
    }
    account()->setSslConfiguration(reply()->sslConfiguration());
    copyTlsSessionDetailsToAccount(reply()->sslConfiguration(), account());
}

void CheckServerJob::encryptedSlot()
{
    if (!reply()) {
        return;
    }
    copyTlsSessionDetailsToAccount(reply()->sslConfiguration(), account());
}

// If redirect 0 is a 301, the count becomes 1; a 302 as redirect 1 leaves it there, so a 301 as
// redirect 2 no longer matches and the server URL stays where the first move put it.
void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString ending = QLatin1Char('/') + statusPhpC;

    // Only an unbroken chain of permanent moves of "status.php" itself moves
    // the server; the count of such moves equals the number of redirects so
    // far exactly as long as the chain is unbroken.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirectsCount && path.endsWith(ending)) {
        path.chop(ending.size());
        // The whole target is taken over before the path is replaced, so a move to another host or
        // scheme moves the server too. A target path of "/cloud/status.php" leaves "/cloud".
        _serverUrl = targetUrl;
        _serverUrl.setPath(path, QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is" << _serverUrl;
        ++_permanentRedirectsCount;
    }
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->sslConfiguration().sessionTicket().isEmpty()
        && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    copyTlsSessionDetailsToAccount(reply()->sslConfiguration(), account());

    // Some installations keep the server in a subfolder of the site.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subdirFallback) {
        // Set before start(), which reads it. It also limits the retry to one: a second 404 falls
        // through to the status check below.
        _subdirFallback = true;
        setPath(subfolderC + QLatin1Char('/') + statusPhpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << (reply() ? reply()->url() : QUrl());
        return false;
    }

    // Peeking leaves the body in the reply for receivers of instanceNotFound. Only the first 4096
    // bytes are parsed, so longer JSON is cut off and ends as not found.
    const QByteArray body = reply()->peek(4 * 1024);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << logExcerpt(body);
        Q_EMIT instanceNotFound(reply());
        return true;
    }

    QJsonParseError error;
    const QJsonDocument status = QJsonDocument::fromJson(body, &error);
    // Needs no return: a document that failed to parse gives an empty object, which has no
    // "installed" value and so ends in instanceNotFound below.
    if (error.error != QJsonParseError::NoError || status.isNull()) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << logExcerpt(body) << reply()->request().url() << error.errorString();
    }

    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();

    const QJsonObject info = status.object();
    if (installed(info)) {
        // After a temporary redirect this differs from the reply's URL, since only permanent moves
        // change it.
        Q_EMIT instanceFound(_serverUrl, info);
    } else {
        // A server that says it is not installed cannot serve the client.
        if (info.contains(QLatin1String("installed"))) {
            qCWarning(lcCheckServerJob) << "status.php says the server is not installed:" << reply()->url();
        } else {
            qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
        }
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

} // namespace FHX
