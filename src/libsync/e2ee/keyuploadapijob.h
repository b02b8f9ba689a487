#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>

namespace FHX {

// One request of the encryption API that sends a single key or certificate
// as a form field and hands every reply to the caller, whatever its status.
// The signing request, the private key and the public key uploads differ
// only in what `KeyUpload` names.
class TESSARINESYNC_EXPORT KeyUploadApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    struct KeyUpload
    {
        QByteArray verb;
        // The form field that carries the value ("csr", "privateKey", ...).
        QByteArray field;
        // Without it the network layer names the body a form all the same.
        bool namesContentType = true;
        const QLoggingCategory &(*category)() = nullptr;
        const char *sendingMessage = nullptr;
        const char *endedMessage = nullptr;
        // Every reply at debug level, or only a failure at info level.
        bool logsEveryReply = false;
    };

public Q_SLOTS:
    void start() override;

protected:
    KeyUploadApiJob(const KeyUpload &upload, const AccountPtr &account, const QString &path, QObject *parent);

    // The form body: the field name, "=" and the percent-encoded value.
    void setValue(const QByteArray &value);

    bool finished() override;

Q_SIGNALS:
    // Every reply, whatever its status; the caller judges the status.
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    KeyUpload _upload;
    QBuffer _body;
};

} // namespace FHX
