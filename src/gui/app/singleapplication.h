#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSingleApplication)

// Tells the first instance of the program from later ones and carries one
// message from a later instance to the first.
//
// The first instance holds a lock file beside a local socket in the user's
// private endpoint folder; the lock settles two starts at the same moment,
// and a lock left by a killed process is taken over, as is its socket file.
// A message is one connection: the sender writes its length (4 bytes, big
// endian) and its bytes; the first instance answers "accepted" once it has
// the whole message and, when the receiver is done with it, a result code.
// A receiver that needs time (an account set-up) defers the result and
// sends it later with sendReply.
class SingleApplication : public QObject
{
    Q_OBJECT

public:
    // `name` is the local endpoint's name in the user's private folder.
    explicit SingleApplication(const QString &name = QStringLiteral("instance"), QObject *parent = nullptr);
    ~SingleApplication() override;

    bool isPrimaryInstance() const { return _primary; }
    QString endpointPath() const { return _endpointPath; }

    // Sends one message to the first instance. The result code it answered,
    // or nothing when the message was not delivered (no first instance, or
    // none that answered within `timeoutMs`). A deferred result is waited for
    // as long as the first instance keeps the connection open.
    std::optional<int> sendMessage(const QByteArray &message, int timeoutMs = 30000);

    // Only while messageReceived is being handled: keeps the sender waiting
    // for a result; returns the id to pass to sendReply.
    quint64 deferReply();
    // Sends the result of a deferred message; an id that is no longer
    // waiting (its sender went away) is ignored.
    void sendReply(quint64 id, int code);

Q_SIGNALS:
    void messageReceived(const QByteArray &message);

private:
    void becomePrimary(QLockFile *lock);
    void acceptConnection();
    void readMessage(QLocalSocket *socket);

    QString _endpointPath;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
    bool _primary = false;

    quint64 _nextReplyId = 1;
    quint64 _deferredId = 0;
    bool _handling = false;
    QHash<quint64, QLocalSocket *> _waiting;
};

} // namespace FHX
