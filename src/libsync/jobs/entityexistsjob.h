#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Asks with HEAD whether a path below the account's URL exists; the receiver
// reads the answer's status.
class TESSARINESYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // `path` is relative to the account's URL, not to its WebDAV root.
    explicit EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

protected:
    bool finished() override;
};

} // namespace FHX
