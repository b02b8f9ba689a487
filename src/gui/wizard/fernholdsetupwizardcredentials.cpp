// The set-up controller's check of the credentials a login page produced.

#include "wizard/fernholdsetupwizard.h"

#include "account/account.h"
#include "wizard/fernholdwizard.h"

#include "common/utility.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "account/jsonapijob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSetupWizard)

namespace {
    // Where the server moved an account whose WebDAV request it redirected:
    // the target without the account's WebDAV path, or nothing when the
    // target is no such move (another path, another host, or a step down
    // from https to http, which would send the password in the clear).
    QUrl adoptedRedirect(const QUrl &accountUrl, QUrl redirect, const QString &davPath)
    {
        if (redirect.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0) {
            return {};
        }
        if (accountUrl.scheme() == QLatin1String("https") && redirect.scheme() != QLatin1String("https")) {
            return {};
        }
        // The path is decoded so that it compares character by character with davPath. The loop is
        // needed because one replacement pass only halves a run of slashes: "////" becomes "//"
        // first and "/" on the second pass.
        QString path = redirect.path(QUrl::FullyDecoded);
        while (path.contains(QLatin1String("//"))) {
            path.replace(QLatin1String("//"), QLatin1String("/"));
        }
        // davPath may end in a slash that the redirect target lacks. With a davPath of
        // "/dav/ann/", the target path "/cloud/dav/ann" matches only after the suffix has lost its
        // last slash.
        QString suffix = davPath;
        if (!path.endsWith(suffix) && suffix.endsWith(QLatin1Char('/'))) {
            suffix.chop(1);
        }
        if (!path.endsWith(suffix)) {
            return {};
        }
        // What remains is the path of the moved account: "/cloud/dav/ann" without "/dav/ann"
        // leaves "/cloud". Scheme, host and port stay those of the redirect, so a move from http
        // to https is taken over.
        path.chop(suffix.length());
        redirect.setPath(path, QUrl::DecodedMode);
        return redirect;
    }
}

// Begins the credentials check for one address. The credentials must be on the account before a
// request is made, since the requests go out through that account. A public share link takes its
// user name from the credentials and goes straight to the WebDAV test; other accounts first ask
// the server who they are and reach the same test through userInfoReceived.
void FernholdSetupWizard::slotConnectToFHUrl(const QString &url)
{
    qCInfo(lcSetupWizard) << "Connect to url: " << url;
    AccountPtr account = _fhWizard->account();
    // The credentials go to the credential store only once the account is
    // activated and has its id; a cancelled wizard leaves nothing behind.
    if (AbstractCredentials *creds = _fhWizard->getCredentials()) {
        account->setCredentials(creds);
    }

    if (account->isPublicShareLink()) {
        // The user may stay empty here; testFernHoldConnect accepts that for a share link and for
        // no other account.
        const QString user = account->credentials() ? account->credentials()->user() : QString();
        account->setDavUser(user);
        account->setDavDisplayName(user);
        _fhWizard->setField(QStringLiteral("FHUrl"), url);
        _fhWizard->appendToConfigurationLog(tr("Trying to connect to %1 at %2…").arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url)));
        testFernHoldConnect();
        return;
    }

    auto *job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"), nullptr);
    // Wrong credentials are this check's answer, not a reason to prompt for
    // a password behind the wizard.
    job->setIgnoreCredentialFailure(true);
    trackPending(job);
    // The job was created without a parent, so it is released here, with deleteLater because it is
    // still emitting its signal at this point. The address is captured by copy: the reference
    // passed to the slot need not live until the reply arrives.
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, url](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        userInfoReceived(json, statusCode, url);
    });
    job->start();
}

void FernholdSetupWizard::userInfoReceived(const QJsonDocument &json, int statusCode, const QString &url)
{
    // 100 is the OCS v1 code for success, not an HTTP status. Another code is only logged, and the
    // WebDAV test still runs and gives the verdict.
    if (statusCode != 100) {
        qCWarning(lcSetupWizard) << "Could not fetch username.";
    }
    // Missing or mistyped keys yield empty objects and strings, so a failed or malformed answer
    // ends as an empty user name. The success handler in testFernHoldConnect then refuses the
    // account.
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    AccountPtr account = _fhWizard->account();
    account->setDavUser(data.value(QLatin1String("id")).toString());
    account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());

    _fhWizard->setField(QStringLiteral("FHUrl"), url);
    _fhWizard->appendToConfigurationLog(tr("Trying to connect to %1 at %2…").arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url)));
    testFernHoldConnect();
}

// Sends a PROPFIND for the WebDAV root with the account's credentials. A usable answer moves the
// wizard on, an error goes to checkFailed. slotAuthError calls this again after changing the
// account's URL, so the job is built anew from the account on each call.
void FernholdSetupWizard::testFernHoldConnect()
{
    AccountPtr account = _fhWizard->account();
    auto *job = new PropfindJob(account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // The redirect has to come back unfollowed: slotAuthError reads its target and may move the
    // account there. If it were followed silently, the account would keep its old address.
    job->setFollowRedirects(false);
    job->setProperties({"getlastmodified"});
    trackPending(job);
    connect(job, &PropfindJob::result, this, [this] {
        // A WebDAV root that answers for nobody proves nothing about the
        // account: without a user the check does not pass.
        if (_fhWizard->account()->davUser().isEmpty() && !_fhWizard->account()->isPublicShareLink()) {
            _fhWizard->displayError(tr("There was an invalid response to an authenticated WebDAV request"), false);
            return;
        }
        _fhWizard->successfulStep();
    });
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &FernholdSetupWizard::checkFailed);
    job->start();
}

// Picks out the one error that still counts as a successful login, a 403 saying that the terms of
// service are unsigned. Other failures, and a 403 with another or no exception, go on to
// slotAuthError.
void FernholdSetupWizard::checkFailed(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::ContentAccessDenied) {
        const auto [exception, message] = getExceptionFromReply(reply);
        if (!exception.isEmpty() && exception == QByteArrayLiteral("FHA\\TermsOfService\\TermsNotSignedException")) {
            qCInfo(lcSetupWizard) << "Terms of service not accepted yet!  Will prompt the user in the next step";
            // Set before successfulStep, because that call asks for the next page at once.
            _fhWizard->termsOfServicePending = true;
            _fhWizard->successfulStep();
            return;
        }
    }
    // A direct call inside the job's signal, so sender() in slotAuthError still returns the
    // PropfindJob. A queued call would lose it.
    slotAuthError();
}

// Chooses between trying again at a new address, moving on and showing an error. The redirect is
// looked at first; the error code counts only when there is none.
void FernholdSetupWizard::slotAuthError()
{
    QString errorMsg;

    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcSetupWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    AccountPtr account = _fhWizard->account();

    const QUrl redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const bool emptyUser = account->davUser().isEmpty() && !account->isPublicShareLink();
    if (!redirect.isEmpty()) {
        // A redirect target may be just a path, so it is completed from the account's URL before
        // hosts and schemes are compared.
        const QUrl target = account->url().resolved(redirect);
        qCInfo(lcSetupWizard) << "Authed request was redirected to" << target.toString();
        const QUrl adopted = adoptedRedirect(account->url(), target, account->davPath());
        if (adopted.isValid() && !adopted.isEmpty()) {
            qCInfo(lcSetupWizard) << "Setting account url to" << adopted;
            // The URL must change before the new test, which reads it from the account.
            account->setUrl(adopted);
            testFernHoldConnect();
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                       .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError && !emptyUser) {
        // The user may learn that the folder is missing: the credentials
        // work.
        _fhWizard->successfulStep();
        return;
    } else if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::ContentNotFoundError) {
        if (account->credentials() && !account->credentials()->stillValid(reply)) {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(account->url().toString()));
        } else {
            // The server's own words, shown as text: it decides nothing about
            // what the page links to.
            errorMsg = Utility::escape(job->errorStringParsingBody());
        }
    } else {
        // Reached without a redirect when the reply carries no error, or a 404 for an account
        // whose user is unknown.
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _fhWizard->bringToTop();
    // displayError shows nothing on this page, so the wizard steps back first. The currentId()
    // below is read afterwards and sees the page it returned to.
    if (_fhWizard->currentId() == FernholdWizard::PageFlow2AuthCreds) {
        _fhWizard->back();
    }
    _fhWizard->displayError(errorMsg, _fhWizard->currentId() == FernholdWizard::PageServerSetup && httpDowngradeAdvised(reply));
}

// Finds the exception and message by plain text search, so XML entities stay undecoded. Both parts
// are empty when the status is not one of the three or no exception is found; the message alone is
// empty when only that is missing.
QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qDebug() << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }
    // Peeking leaves the body in the reply for later readers.
    const QByteArray body = reply->peek(reply->bytesAvailable());
    const QByteArray exceptionTag("<s:exception>");
    int start = body.indexOf(exceptionTag);
    if (start == -1) {
        qDebug() << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    // The tag is 13 bytes long. Found at offset 0 with the value Foo, it puts start at 13 and end
    // at 16, so three bytes are taken.
    start += exceptionTag.size();
    int end = body.indexOf('<', start);
    if (end == -1) {
        return {};
    }
    const QByteArray exception = body.mid(start, end - start);

    const QByteArray messageTag("<s:message>");
    start = body.indexOf(messageTag, end);
    if (start == -1) {
        qDebug() << "Could not parse exception. No <s:message> tag.";
        return {exception, {}};
    }
    start += messageTag.size();
    end = body.indexOf('<', start);
    if (end == -1) {
        return {exception, {}};
    }
    return {exception, body.mid(start, end - start)};
}

} // namespace FHX
