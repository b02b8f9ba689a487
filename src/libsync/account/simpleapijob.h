#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QStringList>
#include <QtCore/QUrlQuery>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcSimpleApiJob();

// One request to the server's OCS web API, on a path below the account's
// server URL, with a chosen verb, query items, raw headers and an optional
// body. Reports the HTTP status.
class TESSARINESYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum class Verb {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(Verb value);
    // Replaces the additional query as a whole.
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    void setBody(const QByteArray &body);
    // Appends a value from outside, a user id for example, to the path as one
    // percent-encoded segment, so that it can neither add segments nor end the
    // path. "." and ".." cannot be one segment: every URL layer resolves them,
    // so callers refuse them.
    void appendPathSegment(const QString &segment);

    // "POST", "PUT" and "DELETE" give their verbs, every other text Get.
    Verb stringToVerb(const QString &value) const;

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // The HTTP status of the reply; 0 when there was none.
    void resultReceived(int statusCode);

protected:
    bool finished() override;

    QByteArray verbToString() const;
    QByteArray &body();
    QUrlQuery &additionalParams();
    QNetworkRequest &request();

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
    QStringList _pathSegments;
};

} // namespace FHX
