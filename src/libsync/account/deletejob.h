#pragma once

#include "account/simplefilejob.h"
#include "tessarinesynclib.h"

#include <QtCore/QMap>

namespace FHX {

// A WebDAV DELETE of a path (or of a full URL), with the encrypted folder's
// token and the switch that bypasses the server's trash bin when asked for.
// Reports the reply through finishedSignal; the receiver judges it.
class TESSARINESYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT

public:
    explicit DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent = nullptr);
    explicit DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent = nullptr);

    void start() override;

    QByteArray folderToken() const;
    void setFolderToken(const QByteArray &folderToken);

    bool skipTrashbin() const;
    void setSkipTrashbin(bool skipTrashbin);

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace FHX
