#pragma once

#include "account/abstractnetworkjob.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

// The base of the program's own requests to the server's OCS web API. A
// subclass fixes the path; its operations set the verb and the parameters and
// start the job. The answer is always asked for as JSON, its OCS status code
// decides between success and failure, and exactly one report follows:
// ocsError, or etagResponseHeaderReceived (only when the reply has an ETag)
// followed by jobFinished. An answer larger than
// ReplySizeLimit::jsonAnswerBytes is refused with ocsError.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb);
    // Inserts the parameter or replaces its value.
    void addParam(const QString &name, const QString &value);
    void addPassStatusCode(int code);
    void appendPath(const QString &id);
    // Only before start().
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    // The "statuscode" of the document's meta block (0 when missing or not a
    // whole number); `message` receives its "message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

protected Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

private Q_SLOTS:
    bool finished() override;

private:
    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
};

} // namespace FHX
