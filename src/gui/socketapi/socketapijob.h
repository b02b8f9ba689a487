#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

namespace FHX {

class SocketListener;

// One asynchronous request of a client ("ASYNC_" verbs), answered once with
// RESOLVE or REJECT on the connection that sent it.
class SocketApiJob : public QObject
{
    Q_OBJECT

public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    const QString &jobId() const { return _jobId; }
    const QJsonObject &arguments() const { return _arguments; }

    void resolve(const QString &response = QString());
    void resolve(const QJsonObject &response);
    void reject(const QString &response);

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace FHX

Q_DECLARE_METATYPE(QSharedPointer<FHX::SocketApiJob>)
