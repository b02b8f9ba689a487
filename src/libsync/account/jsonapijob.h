#pragma once

#include "account/simpleapijob.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonDocument>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcJsonApiJob();

// An OCS request that asks for JSON and reports the parsed document with the
// OCS status code of the reply. The receiver judges success by the code its
// endpoint answers on success: 100 under "ocs/v1.php", 200 under
// "ocs/v2.php", 304 for an unchanged resource; a network failure gives the
// HTTP status (often 0) and a null document. An answer larger than
// ReplySizeLimit::jsonAnswerBytes is refused as a network failure.
class TESSARINESYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT

public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    using SimpleApiJob::setBody;
    // Sends the document, indented, as "application/json".
    void setBody(const QJsonDocument &body);

    // The OCS status code of a reply body: the "statuscode" of an XML reply,
    // else of a JSON reply; 0 when there is none.
    static int ocsStatusCode(const QByteArray &body, int httpStatus);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace FHX
