#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUrl>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcCheckServerJob();

// Asks "status.php" whether a server is installed at the account's URL. It
// follows redirects and adopts a new server URL as long as every redirect so
// far moved "status.php" permanently; when "status.php" is missing it looks
// once more in the subfolder "stratovel/". It also copies the TLS session
// details of the connection into the account.
//
// A started probe emits exactly one of instanceFound, instanceNotFound and
// timeout, then deletes itself.
class TESSARINESYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit CheckServerJob(AccountPtr account, QObject *parent = nullptr);

    void start() override;

    // Readers of the "status.php" object.
    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

Q_SIGNALS:
    // `url` is the base URL under which "status.php" answered: the account's
    // URL, moved by permanent redirects, or its "stratovel" subfolder.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    // The reply is still owned by the job.
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

private Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    bool _subdirFallback = false;
    // Where the server answers, as far as this probe knows it.
    QUrl _serverUrl;
    int _permanentRedirectsCount = 0;
};

} // namespace FHX
