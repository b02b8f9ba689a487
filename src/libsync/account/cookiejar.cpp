/*
 * Keeps cookies in memory through Qt's jar and moves the lasting ones to and from a file. save()
 * and restore() share one layout, a version, a count and then each cookie in raw form, so a change
 * to one needs the same change in the other and a new version number. Both pass their cookies
 * through removeExpired, as clearSessionCookies does.
 */
#include "account/cookiejar.h"

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace FHX {

Q_LOGGING_CATEGORY(lcCookieJar, "stratovel.sync.cookiejar", QtInfoMsg)

namespace {
    // The first integer of a cookie file; a file of another version is read as empty.
    constexpr qint32 cookieFileVersion = 23;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (!QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        return false;
    }
    // Carries the list as received. The base class returns true once it took at least one cookie,
    // so some in the list may have been turned down.
    Q_EMIT newCookiesForUrl(cookieList, url);
    return true;
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists()) {
        QDir().mkpath(info.absolutePath());
    }

    qCDebug(lcCookieJar) << fileName;

    // Session cookies are as good as a login: nobody but the user may read them.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        return false;
    }
    // A file left by an older version may be readable by others.
    if (file.permissions() != ownerOnly && !file.setPermissions(ownerOnly)) {
        qCWarning(lcCookieJar) << "Could not make the cookie file private:" << fileName << file.errorString();
        // Opening has already emptied the file and no cookie is written yet, so removing it loses
        // nothing more.
        file.close();
        file.remove();
        return false;
    }

    // Filters a copy: the jar in memory keeps its session cookies after a save.
    const auto cookies = removeExpired(allCookies());
    QDataStream stream(&file);
    stream << cookieFileVersion;
    stream << static_cast<quint32>(cookies.size());
    for (const auto &cookie : cookies) {
        stream << cookie.toRawForm();
    }

    // A full disk must not pass for a saved jar.
    const bool written = stream.status() == QDataStream::Ok && file.flush();
    file.close();
    // Looked at after close(), which can report an error of its own.
    if (!written || file.error() != QFileDevice::NoError) {
        qCWarning(lcCookieJar) << "Could not write the cookie file:" << fileName << file.errorString();
        return false;
    }
    return true;
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }

    QList<QNetworkCookie> cookies;
    QDataStream stream(&file);
    qint32 version = 0;
    stream >> version;
    // With another version the list stays empty, so the jar is emptied below and the result is
    // still true.
    if (version == cookieFileVersion) {
        quint32 count = 0;
        stream >> count;
        // The count alone is not relied on: the end of the data stops the loop as well.
        for (quint32 read = 0; read < count && !stream.atEnd(); ++read) {
            QByteArray raw;
            stream >> raw;
            // An entry cut short ends the reading, but the cookies before it are kept.
            if (stream.status() != QDataStream::Ok) {
                break;
            }
            const auto parsed = QNetworkCookie::parseCookies(raw);
            if (parsed.isEmpty() && !raw.isEmpty()) {
                qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << raw;
            }
            cookies.append(parsed);
        }
    }

    setAllCookies(removeExpired(cookies));
    file.close();
    return true;
}

void CookieJar::clearSessionCookies()
{
    // Expired cookies go too, because the filter drops both kinds.
    setAllCookies(removeExpired(allCookies()));
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    const auto now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept;
    for (const auto &cookie : cookies) {
        // A session cookie has no expiry date, so it is sorted out first. A cookie that expires
        // exactly now is dropped.
        if (!cookie.isSessionCookie() && cookie.expirationDate().toUTC() > now) {
            kept.append(cookie);
        }
    }
    return kept;
}

} // namespace FHX
