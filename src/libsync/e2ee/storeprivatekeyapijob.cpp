#include "e2ee/storeprivatekeyapijob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "stratovel.sync.networkjob.storeprivatekey", QtInfoMsg)

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyUploadApiJob(
        {
            .verb = "POST",
            .field = "privateKey",
            // The body goes without a content type; the network layer names it a form.
            .namesContentType = false,
            .category = lcStorePrivateKeyApiJob,
            .sendingMessage = "Sending the private key",
            .endedMessage = "Sending private key ended with",
            .logsEveryReply = false,
        },
        account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    setValue(privateKey);
}

} // namespace FHX
