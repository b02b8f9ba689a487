#pragma once

#include "vfs/cfapi/cfapiwrapper.h"

#include <QtCore/QIODevice>
#include <QtCore/QPointer>

class QLocalSocket;

namespace FHX {

// The writing end of a hydration's data connection. Whatever the connection
// takes at once goes straight to its descriptor, without a copy into the
// socket's own buffer first; only what it cannot take yet waits in that
// buffer, behind which every later write queues, and leaves with its flush.
class CFAPI_EXPORT SocketWriteDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit SocketWriteDevice(QLocalSocket *socket, QObject *parent = nullptr);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QPointer<QLocalSocket> _socket;
};

} // namespace FHX
