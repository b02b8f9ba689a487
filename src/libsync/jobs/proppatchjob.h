#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcProppatchJob();

// A PROPPATCH that sets properties of one resource.
class TESSARINESYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Property name to value. Names: a bare local name (sent without any
    // namespace), otherwise the namespace URI, ':' and the local name. Values
    // are text; they are escaped for the request body.
    void setProperties(QMap<QByteArray, QByteArray> properties);
    QMap<QByteArray, QByteArray> properties() const;

Q_SIGNALS:
    void success();
    void finishedWithError();

protected:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

} // namespace FHX
