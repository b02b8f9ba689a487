/*
 * Runs a remote wipe from the server's order to its confirmation. A retrieved app password starts
 * the check; slotCheckJob reads the answer and either hands the account to its invalid-credentials
 * handling or emits authorized. The account is then deleted, directly or from slotWipeDone after
 * the folder manager has reported, and its removal leads through onAccountRemoved to the
 * confirmation request. The flags _accountWiped, _successNotified and _released tie these steps
 * together, because the object may have to outlive the account state that released it.
 */
#include "accounts/remotewipe.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "common/utility.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcRemoteWipe, "stratovel.gui.remotewipe", QtInfoMsg)

namespace {
// The form body both endpoints take: the app password as the one field
// "token", fully percent-encoded.
QByteArray tokenBody(const QString &appPassword)
{
    const QUrlQuery query(QStringLiteral("token=%1").arg(appPassword));
    return query.query(QUrl::FullyEncoded).toLatin1();
}

// The reply's body as a JSON object, and whether it parsed.
QJsonObject readReply(QNetworkReply *reply, QJsonParseError *parseError)
{
    // readAll() consumes the body, so this works only once for a reply. A body that does not parse
    // gives an empty object, in which later lookups find just their defaults.
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), parseError);
    return document.object();
}

// The warning for a failed reply: the server's own error text when it sent
// one, else the network error, else why the body did not parse.
QString failureText(const QJsonObject &json, QNetworkReply *reply, const QJsonParseError &parseError, const QString &endpointText)
{
    const QString serverError = json.value(QStringLiteral("error")).toString();
    if (!serverError.isEmpty()) {
        return QStringLiteral("Error returned from the server: <em>%1<em>").arg(Utility::escape(serverError));
    }
    // Tested before the parse error because a failed request often has no JSON body either; the
    // parse error would then hide the real cause.
    if (reply->error() != QNetworkReply::NoError) {
        return endpointText.arg(Utility::escape(reply->errorString()));
    }
    return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
}
} // namespace

// The access manager is a child of this object, so deleting the object also ends the requests
// still running. Whether a folder manager takes part is decided once, here; one created later is
// not used.
RemoteWipe::RemoteWipe(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _networkManager(new QNetworkAccessManager(this))
{
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &RemoteWipe::onAccountRemoved);
    // With a folder manager the account's sync folders go first, and the
    // account only once they all went; without one the wipe removes the
    // account, its settings, cookies and secrets.
    if (auto *folderMan = FolderMan::instance()) {
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        _cleanUpThroughFolderManager = true;
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
    // The separate access manager reports its certificate errors itself, so they are routed to the
    // account's own handler.
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
}

RemoteWipe::~RemoteWipe() = default;

void RemoteWipe::release()
{
    _released = true;
    // Between the deletion of the account and the sending of the confirmation there is no reply to
    // look at yet, so this state has to be tested separately from _networkReplySuccess.
    const bool confirmationOwed = _accountWiped && !_successNotified;
    if (!confirmationOwed && !_networkReplySuccess) {
        deleteLater();
    }
}

void RemoteWipe::onAccountRemoved(AccountState *accountState)
{
    // The manager reports the removal of other accounts too. For this one, a removal that no wipe
    // caused leaves _accountWiped false and sends nothing.
    if (!accountState || accountState->account() != _account) {
        return;
    }
    if (_accountWiped && !_successNotified) {
        notifyServerSuccess();
    }
}

AccountStatePtr RemoteWipe::findAccountState() const
{
    const auto states = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : states) {
        if (state->account() == _account) {
            return state;
        }
    }
    return {};
}

// The caller has to dispose of the returned reply; both finished slots do so with deleteLater().
QNetworkReply *RemoteWipe::post(const QString &path, const QString &appPassword)
{
    QNetworkRequest request(Utility::concatUrlPath(_account->url().toString(), path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    return _networkManager->post(request, tokenBody(appPassword));
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    // Kept for the confirmation, which is sent when the account has already been removed.
    _appPassword = appPassword;
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"), appPassword);
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    // The deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();

    QJsonParseError parseError{};
    const QJsonObject json = readReply(reply, &parseError);
    bool wipe = false;
    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError) {
        qCWarning(lcRemoteWipe).noquote()
            << failureText(json, reply, parseError, QStringLiteral("There was an error accessing the 'token' endpoint: <br><em>%1</em>"));
    } else {
        // Only a JSON true orders a wipe. A missing field, the text "true" or the number 1 all
        // give false, and so does a failed request, which never gets here.
        wipe = json.value(QStringLiteral("wipe")).toBool(false);
    }

    // By identity: another account of the same user on the same host shares
    // the display name, and must not be wiped or prompted in its place.
    const AccountStatePtr accountState = findAccountState();
    if (!accountState) {
        qCWarning(lcRemoteWipe) << "The account" << _account->displayName()
                                << "is no longer known, ignoring the remote wipe answer, wipe:" << wipe;
        return;
    }

    if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        // Set before the signal, so that the receivers of authorized already find the account
        // marked.
        _account->setRemoteWipeRequested();
        Q_EMIT authorized(accountState.data());

        // With a folder manager the deletion is left to slotWipeDone, which waits for wipeDone.
        if (!_cleanUpThroughFolderManager) {
            qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
            // Set before deleteAccount, because onAccountRemoved and release() read it and may run
            // while the deletion is under way; set afterwards, the confirmation could be lost.
            _accountWiped = true;
            AccountManager::instance()->deleteAccount(accountState.data());
            AccountManager::instance()->save(true);
        }
    } else {
        // Reached for a plain "no" and for a failed check alike: without a clear order to wipe,
        // the rejected credentials are handled as usual.
        accountState->handleInvalidCredentials();
    }
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    // Both conditions are needed. A report about another account must not remove this one, and if
    // this account's folders were not wiped, the account stays and the server is told nothing.
    if (dataWiped && isCurrentAccount) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        _accountWiped = true;
        AccountManager::instance()->deleteAccount(accountState);
        AccountManager::instance()->save(true);
        return;
    }
    qCWarning(lcRemoteWipe).nospace().noquote() << "will not notify server about wipe success dataWiped="
                                                << (dataWiped ? "true" : "false")
                                                << " isCurrentAccount=" << (isCurrentAccount ? "true" : "false");
}

void RemoteWipe::notifyServerSuccess()
{
    // Set before the request goes out, so that a second removal signal cannot send it again. From
    // here on _networkReplySuccess is what holds back release().
    _successNotified = true;
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"), _appPassword);
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    reply->deleteLater();

    QJsonParseError parseError{};
    const QJsonObject json = readReply(reply, &parseError);
    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError) {
        qCWarning(lcRemoteWipe).noquote()
            << failureText(json, reply, parseError, QStringLiteral("There was an error accessing the 'success' endpoint: <br><em>%1</em>"));
    }
    // A failed confirmation is logged and not repeated, so a released object is finished either
    // way. It must not be deleted directly: the reply whose signal is being handled belongs to the
    // access manager, a child of this object.
    if (_released) {
        deleteLater();
    }
}

} // namespace FHX
