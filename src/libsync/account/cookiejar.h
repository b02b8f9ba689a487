#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcCookieJar();

// The cookie store of an account's network access. Persistent server cookies
// can be saved to and restored from the account's cookie file, so that they
// survive a restart; expired and session cookies never go into the file and are
// dropped on every save and restore.
class TESSARINESYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    explicit CookieJar(QObject *parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    // Announces every accepted batch with newCookiesForUrl.
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    // Writes the persistent cookies to the file, readable by the user only.
    // False when the file cannot be written.
    bool save(const QString &fileName);
    // Replaces the whole jar by the file's unexpired cookies. False, with the
    // jar unchanged, when the file is missing or unreadable.
    bool restore(const QString &fileName);
    void clearSessionCookies();

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

} // namespace FHX
