#include "editlocally/editlocallyverificationjob.h"

#include "account/simpleapijob.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "stratovel.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
    const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    if (token.isEmpty()) {
        return false;
    }
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty()) {
        return false;
    }
    // A backslash is a separator on some systems and an ordinary character
    // here; a link that holds one is refused everywhere alike.
    if (relPath.contains(QLatin1Char('\\'))) {
        return false;
    }
    const QString path = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    return path == QDir::cleanPath(path);
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        // The token is a credential: its length says enough to tell the cases apart.
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. "
                                                << "Token received was of length" << _token.size();
        Q_EMIT error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        Q_EMIT error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        Q_EMIT error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    const QString encodedRelPath = QString::fromLatin1(QUrl::toPercentEncoding(_relPath));
    auto *job = new SimpleApiJob(_accountState->account(), QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor"));
    // Percent-encoded as one segment, and kept out of the job's path, which
    // the network jobs log: the token is a credential.
    job->appendPathSegment(_token);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + encodedRelPath);
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    if (statusCode == 200) {
        Q_EMIT finished();
        return;
    }
    Q_EMIT error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace FHX
