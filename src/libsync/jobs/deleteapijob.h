#pragma once

#include "account/simplefilejob.h"
#include "tessarinesynclib.h"

namespace FHX {

// A DELETE with the OCS request header, sent to the account's WebDAV URL
// joined with the job's path. Reports the HTTP status; when the reply has no
// network error it also reports the reply through finishedSignal.
class TESSARINESYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT

public:
    explicit DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void result(int httpCode);

protected:
    bool finished() override;
};

} // namespace FHX
