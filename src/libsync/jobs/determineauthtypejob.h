#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>

class QNetworkReply;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcDetermineAuthTypeJob();

// Decides which login method the setup offers for a server. It sends three
// probes at once: an anonymous GET of the server URL (a basic challenge
// there means user name and password), an anonymous PROPFIND of the WebDAV
// URL, and a capabilities request (global-scale servers ask for the embedded
// web login). Once all three have answered it weighs them with the server
// version and the "forceLoginV2" setting, emits authType and deletes itself.
// It never fails: a failed probe counts as its fallback answer.
class TESSARINESYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT

public:
    enum AuthType {
        NoAuthType = 0, // none decided; never emitted
        WebViewFlow = 1,
        Basic = 2,
        LoginFlowV2 = 3,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void authType(FHX::DetermineAuthTypeJob::AuthType);

private:
    void getResult(QNetworkReply *reply);
    void propfindResult(QNetworkReply *reply);
    void capabilitiesResult(const QJsonDocument &json, int statusCode);
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    AuthType _resultOldFlow = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _oldFlowDone = false;
    bool _isForceLoginV2 = false;
};

} // namespace FHX
