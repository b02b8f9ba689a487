// The set-up controller's last steps: the first sync folder on both sides
// and the hand-over of the new account.

#include "wizard/fernholdsetupwizard.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "wizard/fernholdwizard.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "common/vfspluginloader.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "jobs/entityexistsjob.h"
#include "jobs/mkcoljob.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QMessageBox>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSetupWizard)

namespace {
    // Strips every leading and trailing slash and keeps inner ones: "//Docs/2024/" becomes
    // "Docs/2024", while "/" becomes an empty string.
    QString withoutOuterSlashes(QString path)
    {
        while (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }
}

// Prepares the local folder first and asks for the remote one only if that worked. The rest is
// asynchronous: the answer arrives in slotRemoteFolderExists, which may create the folder, and the
// paths end in completeSetup.
void FernholdSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    qCInfo(lcSetupWizard) << "Setup local sync folder for new fH connection " << localFolder;
    const QDir fi(localFolder);

    bool nextStep = true;
    if (fi.exists()) {
        FileSystem::setFolderMinimumPermissions(localFolder);
        Utility::setupFavLink(localFolder);
        _fhWizard->appendToConfigurationLog(tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(Utility::escape(localFolder)));
    } else {
        QString res = tr("Creating local sync folder %1…").arg(Utility::escape(localFolder));
        // mkpath also creates missing parent folders. The outcome is added to res, so the log gets
        // one entry for the attempt and its result.
        if (fi.mkpath(localFolder)) {
            FileSystem::setFolderMinimumPermissions(localFolder);
            Utility::setupFavLink(localFolder);
            res += tr("OK");
        } else {
            res += tr("failed.");
            qCWarning(lcSetupWizard) << "Failed to create " << fi.path();
            _fhWizard->displayError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)), false);
            nextStep = false;
        }
        _fhWizard->appendToConfigurationLog(res);
    }
    // The page already shows the reason; completeSetup(false) adds only the log entry, and the
    // wizard stays where it is.
    if (!nextStep) {
        completeSetup(false);
        return;
    }

    const AccountPtr account = _fhWizard->account();
    qCInfo(lcSetupWizard) << "Sanitize got URL path:" << QString(account->url().toString() + QLatin1Char('/') + account->davPath() + remoteFolder);
    // Trimming both parts leaves exactly one slash between them: "/dav/ann/" and "/Docs/" give
    // "dav/ann/Docs". For the root folder "/" the second part is empty and the path is "dav/ann/".
    const QString checkPath = withoutOuterSlashes(account->davPath()) + QLatin1Char('/') + withoutOuterSlashes(remoteFolder);
    qCInfo(lcSetupWizard) << "Sanitized to URL path:" << QString(account->url().toString() + QLatin1Char('/') + checkPath);

    auto *job = new EntityExistsJob(account, checkPath, this);
    connect(job, &EntityExistsJob::exists, this, &FernholdSetupWizard::slotRemoteFolderExists);
    job->start();
}

// Handles found and not found alike, told apart by the reply's error. Only a 404 leads to creating
// the folder; another error could hide an existing folder or a failed connection, so it ends the
// step.
void FernholdSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    auto *job = qobject_cast<EntityExistsJob *>(sender());
    const QNetworkReply::NetworkError errId = reply->error();

    if (errId == QNetworkReply::NoError) {
        qCInfo(lcSetupWizard) << "Remote folder found, all cool!";
        completeSetup(true);
        return;
    }
    QString error;
    if (errId == QNetworkReply::ContentNotFoundError) {
        if (!_remoteFolder.isEmpty()) {
            createRemoteFolder();
            return;
        }
        error = tr("No remote folder specified!");
    } else {
        // The job's own text is preferred. The cast gives null if the sender is not an
        // EntityExistsJob, and then the reply's text is used.
        error = tr("Error: %1").arg(job ? job->errorString() : reply->errorString());
    }
    _fhWizard->displayError(Utility::escape(error), false);
    completeSetup(false);
}

// Asks the server for the missing folder. Success is finished in the lambda below, while errors go
// to slotCreateRemoteFolderFinished, where some of them still count as success.
void FernholdSetupWizard::createRemoteFolder()
{
    _fhWizard->appendToConfigurationLog(tr("creating folder on %1").arg(QStringLiteral("Tessarine")) + QStringLiteral(": ") + Utility::escape(_remoteFolder));

    auto *job = new MkColJob(_fhWizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &FernholdSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _fhWizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(Utility::escape(_remoteFolder)));
        completeSetup(true);
    });
    job->start();
}

// Sorts the errors of the creation request. The order of the tests matters: the "already exists"
// case also lies within the range of content errors tested further down and must be taken out
// before it.
void FernholdSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCWarning(lcSetupWizard) << "** webdav mkdir request finished " << error;

    // WebDAV servers answer MKCOL on an existing resource with 405, which Qt reports as this
    // error. It can happen when the folder appears after the existence check, and the folder is
    // then used as it is.
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _fhWizard->appendToConfigurationLog(tr("The remote folder %1 already exists. Connecting it for syncing.").arg(Utility::escape(_remoteFolder)));
        completeSetup(true);
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        _fhWizard->displayError(tr("The remote folder creation failed because the provided credentials are wrong!"
                                   "<br/>Please go back and check your credentials.</p>"),
            false);
        _fhWizard->appendToConfigurationLog(tr("<p><font color=\"red\">Remote folder creation failed probably because the provided credentials are wrong.</font>"
                                               "<br/>Please go back and check your credentials.</p>"));
        _remoteFolder.clear();
        completeSetup(false);
        return;
    }
    // Qt numbers its content errors from 201, access denied, to 299, unknown content error. Not
    // found is 203 and conflict is 206; both are excluded here and fall through to the failure
    // below.
    if (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
        && error != QNetworkReply::ContentNotFoundError && error != QNetworkReply::ContentConflictError) {
        // Other content errors leave the folder as the server has it.
        const QString msg = tr("The folder creation resulted in HTTP error code %1").arg(static_cast<int>(error));
        _fhWizard->displayError(msg, false);
        _fhWizard->appendToConfigurationLog(msg);
        completeSetup(true);
        return;
    }
    // No such parent (404) or a conflict (409) means there is no folder on
    // the server to sync with: that is a failure, as is any other error.
    const QString msg = tr("Remote folder %1 creation failed with error <tt>%2</tt>.").arg(Utility::escape(_remoteFolder)).arg(static_cast<int>(error));
    _fhWizard->appendToConfigurationLog(msg);
    _fhWizard->displayError(msg, false);
    _remoteFolder.clear();
    completeSetup(false);
}

// Common end of the folder step. Success logs the result and calls successfulStep, which leads to
// the finish of the wizard when no page follows. Failure only logs, so callers show their own
// error on the page beforehand.
void FernholdSetupWizard::completeSetup(bool success)
{
    if (success) {
        const QString localFolder = _fhWizard->property("localFolder").toString();
        // The line about a sync connection is written only when both of its ends are known.
        if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
            _fhWizard->appendToConfigurationLog(
                tr("A sync connection from %1 to remote directory %2 was set up.").arg(Utility::escape(localFolder), Utility::escape(_remoteFolder)));
        }
        _fhWizard->appendToConfigurationLog(QStringLiteral(" "));
        _fhWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>") + tr("Successfully connected to %1!").arg(Theme::instance()->appNameGUI())
            + QStringLiteral("</b></font></p>"));
        _fhWizard->successfulStep();
    } else {
        _fhWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.").arg(Theme::instance()->appNameGUI()) + QStringLiteral("</font></p>"));
    }
}

// Hands the wizard's account to the account manager and returns its new state object. The order is
// fixed: the account is taken from the wizard before a fresh one replaces it, then added, and its
// credentials are stored before the account is saved.
AccountState *FernholdSetupWizard::applyAccountChanges()
{
    AccountPtr newAccount = _fhWizard->account();
    // The wizard works on a fresh account from here on, so nothing it still
    // does can touch the one being activated.
    _fhWizard->setAccount(AccountManager::createAccount());

    AccountManager *manager = AccountManager::instance();
    AccountState *newState = manager->addAccount(newAccount);
    if (newAccount->isPublicShareLink()) {
        qCInfo(lcSetupWizard) << "setting up public share link account";
    }
    // Only now does the account have the id its credential store entries
    // are named with.
    if (newAccount->credentials()) {
        newAccount->credentials()->persist();
    }
    manager->saveAccount(newAccount);
    return newState;
}

// Runs when the wizard ends, accepted or rejected. A rejection leaves the accounts alone. An
// acceptance activates the account first, because adding a folder needs its state object; a folder
// that then fails, or is given up by the user, does not undo the account.
void FernholdSetupWizard::slotAssistantFinished(int result)
{
    FolderMan *folderMan = FolderMan::instance();

    if (result == QDialog::Rejected) {
        qCInfo(lcSetupWizard) << "Rejected the new config, use the old!";
    } else if (result == QDialog::Accepted) {
        AccountState *account = applyAccountChanges();

        const QString localFolder = FolderDefinition::prepareLocalPath(_fhWizard->localFolder());
        const bool startFromScratch = _fhWizard->field(QStringLiteral("FHSyncFromScratch")).toBool();
        // Without a fresh start the right-hand call is skipped. With one, the folder is added only
        // after the old content has been dealt with; if the user aborts, no folder is added.
        if (!startFromScratch || startFromScratchWithRetry(localFolder)) {
            qCInfo(lcSetupWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
            FolderDefinition folderDefinition;
            folderDefinition.localPath = localFolder;
            folderDefinition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
            folderDefinition.ignoreHiddenFiles = folderMan && folderMan->ignoreHiddenFiles();
            // The mode keeps the definition's default unless the user chose virtual files, and the
            // best available mode may itself be Off. That is why the mode is tested again before
            // the pin state is set.
            if (_fhWizard->virtualFilesEnabled()) {
                folderDefinition.virtualFilesMode = bestAvailableVfsMode();
            }
            if (folderMan && folderMan->navigationPaneHelper().showInExplorerNavigationPane()) {
                folderDefinition.navigationPaneClsid = QUuid::createUuid();
            }

            Folder *folder = folderMan ? folderMan->addFolder(account, folderDefinition) : nullptr;
            if (folder) {
                if (folderDefinition.virtualFilesMode != Vfs::Off && _fhWizard->virtualFilesEnabled()) {
                    // Pinning the root as online-only applies to the whole tree, so files start as
                    // placeholders and not as full downloads.
                    folder->setRootPinState(PinState::OnlineOnly);
                }
                folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, _fhWizard->selectiveSyncBlackList());
                // When the user did not ask to confirm big folders, the root goes on the white
                // list, which covers everything below it.
                if (!_fhWizard->confirmBigFolderChecked()) {
                    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
                }
                _fhWizard->appendToConfigurationLog(
                    tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(Utility::escape(localFolder)));
            } else {
                // The account is active, but nothing syncs: say so instead
                // of reporting a folder that does not exist.
                qCWarning(lcSetupWizard) << "The folder manager refused the folder" << localFolder;
                _fhWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
                    + tr("Local sync folder %1 could not be set up.").arg(Utility::escape(localFolder)) + QStringLiteral("</font></p>"));
            }
        }
    }

    // A wizard the user closed is already done; closing it again would
    // report the end a second time.
    if (_fhWizard->isVisible()) {
        // The wizard is still visible when successfulStep reported the end. That method has cut
        // the link from finished to basicSetupFinished, so done() does not lead back into this
        // slot.
        static_cast<QDialog *>(_fhWizard)->done(result);
    }
    Q_EMIT fernHoldWizardDone(result);
}

// Repeats the attempt until it succeeds or the user gives up. True means that startFromScratch has
// succeeded; without a folder manager the loop is never entered and the result is false.
bool FernholdSetupWizard::startFromScratchWithRetry(const QString &localFolder)
{
    FolderMan *folderMan = FolderMan::instance();
    while (folderMan && !folderMan->startFromScratch(localFolder)) {
        const auto button = QMessageBox::question(nullptr, tr("Folder rename failed"),
            tr("Cannot remove and back up the folder because the folder or a file in it is open in another program. "
               "Please close the folder or file and hit retry or cancel the setup."),
            QMessageBox::Retry | QMessageBox::Abort, QMessageBox::Retry);
        // Any answer but Retry counts as giving up, including closing the box.
        if (button != QMessageBox::Retry) {
            return false;
        }
    }
    return folderMan != nullptr;
}

// Finishes with the account but without a folder. The account is activated exactly as in
// slotAssistantFinished, and the folder part is left out.
void FernholdSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    // Has to come before done(): closing with Rejected emits finished, which the wizard passes on
    // as basicSetupFinished. Still connected, slotAssistantFinished would announce a rejected
    // wizard before the accepted result below.
    disconnect(_fhWizard, &FernholdWizard::basicSetupFinished, this, &FernholdSetupWizard::slotAssistantFinished);
    static_cast<QDialog *>(_fhWizard)->done(QDialog::Rejected);
    Q_EMIT fernHoldWizardDone(QDialog::Accepted);
}

} // namespace FHX
