/*
 * Keeps the proxy setup and the bandwidth limits, with the proxy password held apart from the
 * rest. Plain values are looked up with getValue(), which can fall back on machine-wide defaults,
 * and are written to the settings file. The password goes to the credential store under one fixed
 * key. A password found in the settings wins over the store until proxyPassword() has moved it, so
 * setProxyType() clears the file entry once it has stored a new one.
 */
#include "config/configfile.h"
#include "config/configfile_p.h"

#include "config/keychainchunk.h"
#include "config/theme.h"

#include <QtCore/QCoreApplication>

namespace FHX {

using namespace ConfigFilePrivate;

// --- proxy and bandwidth ---

QString ConfigFile::keychainProxyPasswordKey() const
{
    return QStringLiteral("proxy-password");
}

int ConfigFile::proxyType() const
{
    // A theme that forces the system proxy overrules the stored type; 0 is also the answer when no
    // type is stored.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(proxyTypeC, QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(proxyPortC).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC).toString();
}

QString ConfigFile::proxyPassword() const
{
    // Older clients kept the password in the file, as Base64 of its UTF-8 form.
    const QByteArray encoded = getValue(proxyPassC).toByteArray();
    // A missing entry decodes to an empty string, which sends the lookup to the store. A stored
    // YWJj becomes abc and is migrated instead.
    QString password = QString::fromUtf8(QByteArray::fromBase64(encoded));
    const QString key = keychainProxyPasswordKey();

    if (password.isEmpty()) {
        KeychainChunk::ReadJob job(key);
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        if (job.exec()) {
            password = job.textData();
        }
    } else {
        KeychainChunk::WriteJob job(key, password.toUtf8());
        job.setAutoDelete(false);
        if (job.exec()) {
            // The file entry goes only after the store has accepted the password; the other order
            // could lose it.
            changeSettings([&](QSettings &settings) {
                settings.remove(proxyPassC);
            });
            qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
        }
        // Otherwise it stays in the file and moves on the next read.
    }
    return password;
}

Result<void, QString> ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    Result<void, QString> result;

    changeSettings([&](QSettings &settings) {
        settings.setValue(proxyTypeC, proxyType);

        // Other types leave the stored host, port, user and password as they were and ignore those
        // arguments: setProxyType(0) changes only Proxy/type.
        if (proxyType == httpProxyType || proxyType == socks5ProxyType) {
            settings.setValue(proxyHostC, host);
            settings.setValue(proxyPortC, port);
            settings.setValue(proxyNeedsAuthC, needsAuth);
            settings.setValue(proxyUserC, user);

            const QString key = keychainProxyPasswordKey();
            if (pass.isEmpty()) {
                settings.remove(proxyPassC);
                KeychainChunk::DeleteJob job(key);
                job.setAutoDelete(false);
                job.exec();
            } else {
                KeychainChunk::WriteJob job(key, pass.toUtf8());
                job.setAutoDelete(false);
                if (job.exec()) {
                    // A leftover entry would win in proxyPassword(), which would then overwrite
                    // the new password in the store with the old one.
                    settings.remove(proxyPassC);
                } else {
                    // The password is stored nowhere: whoever asked must know.
                    result = QCoreApplication::translate("ConfigFile", "The proxy password could not be stored in the credential store: %1")
                                 .arg(job.errorString());
                }
            }
        }
    });
    return result;
}

int ConfigFile::useUploadLimit() const
{
    return getValue(QLatin1String(useUploadLimitC), QString(), 0).toInt();
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QLatin1String(useDownloadLimitC), QString(), 0).toInt();
}

int ConfigFile::uploadLimit() const
{
    return getValue(QLatin1String(uploadLimitC), QString(), 10).toInt();
}

int ConfigFile::downloadLimit() const
{
    return getValue(QLatin1String(downloadLimitC), QString(), 80).toInt();
}

void ConfigFile::setUseUploadLimit(int val)
{
    setValue(QLatin1String(useUploadLimitC), val);
}

void ConfigFile::setUseDownloadLimit(int val)
{
    setValue(QLatin1String(useDownloadLimitC), val);
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QLatin1String(uploadLimitC), kbytes);
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QLatin1String(downloadLimitC), kbytes);
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    // One write drops all four keys; the getters then give 0, 0, 10 and 80 unless a machine-wide
    // default exists.
    changeSettings([&](QSettings &settings) {
        settings.remove(QLatin1String(useUploadLimitC));
        settings.remove(QLatin1String(useDownloadLimitC));
        settings.remove(QLatin1String(uploadLimitC));
        settings.remove(QLatin1String(downloadLimitC));
    });
}

} // namespace FHX
