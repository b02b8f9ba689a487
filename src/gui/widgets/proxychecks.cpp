#include "widgets/proxychecks.h"

#include "account/clientproxy.h"

#include <QtCore/QUrl>
#include <QtWidgets/QLineEdit>

namespace FHX::ProxyChecks {

bool isLocalhost(const QUrl &url)
{
    // The note tells the rule the connections follow.
    return ClientProxy::isLoopbackServer(url);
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
