/*
 * Carries out one account set-up as a chain of asynchronous steps. Local checks come first, then a
 * request for the user's id and display name, then a WebDAV probe that may be repeated at a
 * redirected address. Only after that is the account registered and saved, and the optional sync
 * folder waits until the credentials report that they were stored. The steps hand over through
 * signals and share _account, which has to exist before the first request. Success and failure
 * both end in the same reporting method, which lets the first result win and schedules the job's
 * deletion.
 */
#include "app/accountsetupfromcommandlinejob.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "account/jsonapijob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountSetupFromCommandLineJob, "stratovel.gui.accountsetupcommandlinejob", QtInfoMsg)

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
    QString localDirPath, bool isVfsEnabled, QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

// The checks that need no server run first, and the duplicate check comes before the folder check,
// so a refused duplicate creates nothing on disk.
void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    // The lookup key holds only user and host: user alice on host cloud with port 8443 and some
    // path gives alice@cloud.
    if (AccountManager::instance()->accountFromUserId(QStringLiteral("%1@%2").arg(_userId, _serverUrl.host()))) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(_userId)), true);
        return;
    }

    // An empty path asks for an account without a folder. A folder that exists but is empty is
    // accepted and used as it is.
    if (!_localDirPath.isEmpty()) {
        QDir dir(_localDirPath);
        if (dir.exists() && !dir.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }

        qCInfo(lcAccountSetupFromCommandLineJob) << "Creating folder" << _localDirPath;
        // mkpath with a dot creates the directory itself together with its missing parents, and is
        // skipped when the directory is already there.
        if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }

        FileSystem::setFolderMinimumPermissions(_localDirPath);
        Utility::setupFavLink(_localDirPath);
    }

    // Credentials and address go onto the account before fetchUserName, because both the user
    // request and the later probe are built on this account.
    auto *credentials = new WebFlowCredentials(_userId, _appPassword, QSslCertificate(), QSslKey(), {});
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setUrl(_serverUrl);

    fetchUserName();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    // Created without a parent, so its lifetime isn't tied to this object; onUserNameFetched
    // schedules its deletion.
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), nullptr);
    connect(job, &JsonApiJob::jsonReceived, this, &AccountSetupFromCommandLineJob::onUserNameFetched);
    job->start();
}

void AccountSetupFromCommandLineJob::onUserNameFetched(const QJsonDocument &json, int statusCode)
{
    // The request job is still emitting its signal here, so it is deleted later rather than at
    // once. A direct call has no sender.
    if (sender()) {
        sender()->deleteLater();
    }
    // This is the status inside the OCS reply, where version 1 of that interface uses 100 for
    // success. It isn't the HTTP code: a 200 here counts as a failure.
    if (statusCode != 100) {
        printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
        return;
    }
    // Missing or mistyped keys give empty objects and strings in Qt, so these lookups need no
    // checks in between. The id is the server's own, not the one from the command line.
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    _account->setDavUser(data.value(QLatin1String("id")).toString());
    _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
    checkLastModifiedWithPropfind();
}

// Runs once after the user data arrived and again after each accepted redirect, then with the
// corrected account address.
void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects come back as a result instead of being followed, so that the failure handler can
    // read the target and correct the account's address.
    job->setFollowRedirects(false);
    // One property is enough: the success slot takes no arguments, so only the outcome of the
    // request counts, not the value.
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

// Sorts the failed probe into a redirect, a missing folder, another network error or an unusable
// reply. The redirect is tested first, since such a reply need not carry a network error.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QNetworkReply *reply = job->reply();
    QString errorMessage;

    const QUrl redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectTarget.isEmpty()) {
        qCInfo(lcAccountSetupFromCommandLineJob) << "Authed request was redirected to" << redirectTarget.toString();

        // A redirect is accepted if its path ends in the DAV path, and what precedes that becomes
        // the new base. With a DAV path of dav/u and a target path of /cloud/dav/u, the last 6 of
        // 12 characters go and /cloud remains.
        const QString path = redirectTarget.path(QUrl::FullyDecoded);
        const QString expectedPath = QLatin1Char('/') + _account->davPath();
        // A server that keeps answering with another redirect to a DAV root
        // would otherwise be asked again for ever.
        if (path.endsWith(expectedPath) && _redirects < maxRedirects) {
            // Counted over the whole job and not reset. Ten redirects are followed; the eleventh
            // falls through to the error message.
            ++_redirects;
            QUrl redirectUrl = redirectTarget;
            // The path was read fully decoded, so it is written back in decoded mode; otherwise a
            // literal percent sign could be taken for an escape. Scheme, host and port stay those
            // of the redirect target.
            redirectUrl.setPath(path.left(path.size() - expectedPath.size()), QUrl::DecodedMode);
            qCInfo(lcAccountSetupFromCommandLineJob) << "Setting account url to" << redirectUrl.toString();
            _account->setUrl(redirectUrl);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMessage = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                           .arg(Utility::escape(redirectTarget.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // A server without the folder yet still accepted the credentials.
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Separates refused credentials from other errors, for which the reply's own message says
        // more.
        if (_account->credentials()->stillValid(reply)) {
            errorMessage = job->errorStringParsingBody();
        } else {
            errorMessage = tr("Access forbidden by server. To verify that you have proper access, "
                              "<a href=\"%1\">click here</a> to access the service with your browser.")
                               .arg(Utility::escape(_account->url().toString()));
        }
    } else {
        // Reached when the transfer itself had no error and no redirect, yet the job still
        // reported a failure.
        errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorMessage), true);
}

// Also called by the failure handler for a missing folder. It registers the account and leaves the
// rest to the lambda, which runs when the credentials report back.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountManager *accountManager = AccountManager::instance();
    AccountState *accountState = accountManager->addAccount(_account);
    // The account state may be gone by the time the credentials are stored; the guarded pointer is
    // then null, and setupLocalSyncFolder reports that as a failure.
    QPointer<AccountState> statePointer(accountState);
    connect(_account->credentials(), &AbstractCredentials::credentialsPersisted, this, [this, statePointer] {
        // A repeated signal may arrive between the final report and the deletion of this job, and
        // must not set up a second folder.
        if (_ended) {
            return;
        }
        const auto *credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());
        const QString keychainError = credentials ? credentials->passwordWriteError() : QString();
        if (!keychainError.isEmpty()) {
            // Without its password the account could never sign in, so it is
            // not kept. The server is not told: the app password stays valid
            // for another try once the keychain can be used.
            if (statePointer) {
                AccountManager::instance()->removeAccountKeepingAppToken(statePointer.data());
            }
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line failed: the app password could not be stored in the keychain: %2")
                    .arg(_account->displayName(), keychainError),
                true);
            return;
        }
        if (_localDirPath.isEmpty()) {
            qCInfo(lcAccountSetupFromCommandLineJob) << "Set up a new account without a folder.";
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
            return;
        }
        setupLocalSyncFolder(statePointer.data());
    });
    // Comes after the connection above, so a signal sent during the save isn't missed.
    accountManager->save(true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    FolderMan *folderMan = FolderMan::instance();
    if (!accountState || !folderMan) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()), true);
        return;
    }

    FolderDefinition definition;
    definition.localPath = _localDirPath;
    // Without a remote path the whole remote tree is synced, starting at its root.
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    // The alias is the current number of folders: with two present, the new one gets 2.
    definition.alias = QString::number(folderMan->map().size());
    // Sync folders are not shown in a file manager's side pane on this
    // platform, so the folder keeps the null id.
    definition.paused = false;

    // The new folder waits for the next start of the program; a running
    // instance that took the set-up over syncs again once it is done.
    folderMan->setSyncEnabled(false);

    if (Folder *folder = folderMan->addFolder(accountState, definition)) {
        // Tests the mode chosen, not the one asked for: bestAvailableVfsMode can itself yield Off,
        // and then there is nothing to pin.
        if (definition.virtualFilesMode != Vfs::Off) {
            folder->setRootPinState(PinState::OnlineOnly);
        }
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
        qCInfo(lcAccountSetupFromCommandLineJob) << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
    } else {
        // Takes back the account registered earlier, so a failed folder doesn't leave an account
        // behind without it.
        AccountManager::instance()->deleteAccount(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()), true);
    }
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure)
{
    if (_ended) {
        return;
    }
    // Set before the timer is queued, so later reports are dropped and the job finishes with a
    // single exit code.
    _ended = true;
    if (isFailure) {
        qCWarning(lcAccountSetupFromCommandLineJob) << status;
    } else {
        qCInfo(lcAccountSetupFromCommandLineJob) << status;
    }

    // Deferred for two reasons. The set-up can fail while the application is still being
    // constructed, where ending an event loop that isn't running has no effect. The delay also
    // lets the caller choose the ending and connect to the signal after an immediate failure.
    QTimer::singleShot(0, this, [this, isFailure] {
        // Takes effect only after control is back in the event loop, so the members and the signal
        // below can still be used.
        deleteLater();
        const int code = isFailure ? 1 : 0;
        if (_ending == AccountSetupCommandLineManager::Ending::Report) {
            // Turns on again what setupLocalSyncFolder turned off, on failure as well as on
            // success.
            if (auto *folderMan = FolderMan::instance()) {
                folderMan->setSyncEnabled(true);
            }
            Q_EMIT finished(code);
            return;
        }
        Q_EMIT finished(code);
        // quit() carries no exit code and stands for 0, so a failure needs exit() with its own
        // code.
        if (isFailure) {
            QCoreApplication::exit(1);
        } else {
            QCoreApplication::quit();
        }
    });
}

} // namespace FHX
