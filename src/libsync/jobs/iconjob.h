#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>

namespace FHX {

// Downloads the raw bytes of an icon URL. Sends at once; the result arrives
// through jobFinished or error, after which the object deletes itself.
//
// Icon URLs come from server data and may name any host: the account's
// credentials only go with a request to the account's own scheme, host and
// port, and such a request follows redirects only within that origin. Other
// requests go without credentials and follow any redirect that does not lead
// from https to http.
class TESSARINESYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT

public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    // The bytes as received, undecoded.
    void jobFinished(QByteArray iconData);
    void error(QNetworkReply::NetworkError errorType);

private Q_SLOTS:
    void finished();
};

} // namespace FHX
