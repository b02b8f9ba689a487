/*
 * Declares a job that takes its target as a path or a URL and answers with either an error signal
 * or a success signal.
 */
#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QUrl>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcMkColJob();

// Creates a folder on the server with MKCOL.
class TESSARINESYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // The path is relative to the account's WebDAV root.
    explicit MkColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);
    explicit MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    bool finished() override;

private:
    // When valid, this is the target; the path constructors leave it empty, which makes start()
    // build the URL from path().
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace FHX
