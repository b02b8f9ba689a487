#include "widgets/proxychecks.h"

#include <QtCore/QUrl>
#include <QtWidgets/QLineEdit>

namespace FHX::ProxyChecks {

bool isLocalhost(const QUrl &url)
{
    // QUrl gives an IPv6 host without its brackets.
    const QString host = url.host(QUrl::FullyDecoded);
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
        || host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

void markIfEmpty(QLineEdit *field, bool mustBeFilled)
{
    if (mustBeFilled && field->text().isEmpty()) {
        field->setStyleSheet(QStringLiteral("border: 1px solid red"));
    } else {
        field->setStyleSheet(QString());
    }
}

} // namespace FHX::ProxyChecks
