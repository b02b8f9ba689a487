#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QVariantMap>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropfindJob();

// A PROPFIND of depth 0 for chosen properties of one resource, answered as a
// map from each property's local name to its text; "tags" and "system-tags"
// come as lists.
class TESSARINESYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit PropfindJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Property names: a bare local name for the DAV namespace, otherwise the
    // namespace URI, ':' and the local name.
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);
    // Never emitted.
    void finishedWithError();

protected:
    bool finished() override;

private:
    QList<QByteArray> _properties;
};

} // namespace FHX
