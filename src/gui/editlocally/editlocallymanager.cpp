/*
 * Takes a link from the desktop through two asynchronous stages: a verification job that asks the
 * server about the token, then an edit job for the file. Each stage's job is stored under the
 * token until it reports, and its handler then removes the entry, which may destroy the job. A
 * successful verification starts the edit stage; a failed one ends in the generic message. The
 * loading dialog opened for verification is closed on both outcomes.
 */
#include "editlocally/editlocallymanager.h"

#include "accounts/accountmanager.h"
#include "editlocally/editlocallyjob.h"
#include "editlocally/editlocallyverificationjob.h"
#include "tray/systray.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QMessageBox>

namespace FHX {

// With QtInfoMsg as the threshold, the debug lines below stay silent unless logging rules turn
// them on.
Q_LOGGING_CATEGORY(lcEditLocallyManager, "stratovel.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    // Created on the first call and never deleted, so it has no destruction order to respect at
    // exit.
    static EditLocallyManager *manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyManager(QObject *parent)
    : QObject(parent)
{
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    // Decoded first, so an encoded slash separates segments like a plain one.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path of "/alice/Docs//a.txt" gives "alice", "Docs" and "a.txt": the user id is "alice" and
    // the relative path "Docs/a.txt", without a leading slash or the empty segment.
    if (segments.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " << segments.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = segments.first();
    data.relPath = segments.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    const QString tokenKey = QStringLiteral("token");
    if (query.hasQueryItem(tokenKey)) {
        data.token = query.queryItemValue(tokenKey);
    } else {
        // The result still goes back, with an empty token; the verification job refuses that, so
        // the user gets a message.
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    }
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // Any program or web page can hand the desktop a link; only ours are taken.
    if (url.scheme() != QLatin1String("sv") || url.host() != QLatin1String("open")) {
        // The query is stripped because it can hold the token.
        qCWarning(lcEditLocallyManager) << "Not an edit-locally link:" << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        showGenericError();
        return;
    }
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    const AccountStatePtr accountState = AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    Systray::instance()->createEditFileLocallyLoadingDialog(QString());

    const QSharedPointer<EditLocallyVerificationJob> job(new EditLocallyVerificationJob(accountState, relPath, token));
    // A job already there for the token is released here and never reports.
    _verificationJobs.insert(token, job);

    // The handlers hold their own copies of the values, so they can go on after the remove below
    // has released the job.
    connect(job.data(), &EditLocallyVerificationJob::error, this, [this, token] {
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        _verificationJobs.remove(token);
        showGenericError();
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, accountState, relPath, token] {
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        _verificationJobs.remove(token);
        // The token stays out of the log: it opens the file to whoever has it.
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        editLocally(accountState, relPath, token);
    });
    // An unusable token, path or account is reported from inside this call, and the handler then
    // drops the map's entry. The local pointer keeps the job alive until start returns.
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // A repeated link is dropped quietly while its first edit runs; once that job has reported,
    // the same token can start another.
    if (_editLocallyJobs.contains(token)) {
        return;
    }
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    const QSharedPointer<EditLocallyJob> job(new EditLocallyJob(accountState, relPath));
    // Stored and connected before the start, so that even an immediate report finds the entry to
    // remove.
    _editLocallyJobs.insert(token, job);
    const auto removeJob = [this, token] { _editLocallyJobs.remove(token); };
    connect(job.data(), &EditLocallyJob::error, this, removeJob);
    connect(job.data(), &EditLocallyJob::finished, this, removeJob);
    job->startSetup();
}

void EditLocallyManager::showGenericError()
{
    showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    Systray::instance()->showMessage(message, informativeText, QSystemTrayIcon::Critical);

    // The box has no parent; closing it frees it through WA_DeleteOnClose. It is shown without a
    // nested event loop, so the caller carries on at once.
    auto *messageBox = new QMessageBox;
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    messageBox->setText(message);
    messageBox->setInformativeText(informativeText);
    messageBox->setIcon(QMessageBox::Warning);
    messageBox->addButton(QMessageBox::StandardButton::Ok);
    messageBox->show();
    messageBox->activateWindow();
    messageBox->raise();

    qCWarning(lcEditLocallyManager) << message << informativeText;
}

} // namespace FHX
