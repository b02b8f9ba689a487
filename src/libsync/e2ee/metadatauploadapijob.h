#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>

namespace FHX {

// Sends the metadata of an encrypted folder under the folder's lock: the
// first metadata of a newly encrypted folder, or a replacement of it. The two
// differ in the verb, the rendering of the body and their log lines.
class TESSARINESYNC_EXPORT MetadataUploadApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    enum class Upload {
        First,
        Replacement,
    };

    MetadataUploadApiJob(Upload upload, const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent);

    bool finished() override;

private:
    QByteArray body() const;

    Upload _upload;
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
    QBuffer _body;
};

} // namespace FHX
