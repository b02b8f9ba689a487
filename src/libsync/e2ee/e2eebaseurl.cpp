#include "e2ee/e2eebaseurl.h"

#include "account/account.h"
#include "account/capabilities.h"

#include <QtCore/QUrl>

namespace FHX {

Q_LOGGING_CATEGORY(lcCseJob, "stratovel.sync.networkjob.clientsideencrypt", QtInfoMsg)

bool e2eeApiIsVersion2(const AccountPtr &account)
{
    return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

QString e2eeBaseUrl(const AccountPtr &account)
{
    if (!account) {
        qCWarning(lcCseJob) << "Account must be not null!";
    }
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/")
        .arg(e2eeApiIsVersion2(account) ? QStringLiteral("v2") : QStringLiteral("v1"));
}

QByteArray e2eeFormValue(const QByteArray &value)
{
    // The bytes are read as UTF-8 text first, so invalid sequences become the
    // replacement character, as in any other text form field.
    return QUrl::toPercentEncoding(QString::fromUtf8(value));
}

} // namespace FHX
