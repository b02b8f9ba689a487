/*
 * Sets up the shared key upload to POST a certificate signing request in the form field csr, with
 * a log line for every reply.
 */
#include "e2ee/signpublickeyapijob.h"

namespace FHX {

// Debug messages are off by default; info and above are shown.
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "stratovel.sync.networkjob.sendcsr", QtInfoMsg)

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyUploadApiJob(
        {
            .verb = "POST",
            .field = "csr",
            .namesContentType = true,
            .category = lcSignPublicKeyApiJob,
            .sendingMessage = "Sending the CSR",
            .endedMessage = "Sending CSR ended with",
            .logsEveryReply = true,
        },
        account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    setValue(csr);
}

} // namespace FHX
