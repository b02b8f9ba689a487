/*
 * Sets up the shared key upload to PUT a certificate in the form field publicKey, with its content
 * type named.
 */
#include "e2ee/storepublickeyapijob.h"

namespace FHX {

// Debug messages of this category need a logging rule to show; info and above do not.
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "stratovel.sync.networkjob.storepublickey", QtInfoMsg)

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyUploadApiJob(
        {
            .verb = "PUT",
            .field = "publicKey",
            .namesContentType = true,
            .category = lcStorePublicKeyApiJob,
            .sendingMessage = "Sending the public key",
            .endedMessage = "Sending public key ended with",
            .logsEveryReply = false,
        },
        account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    setValue(publicKey);
}

} // namespace FHX
