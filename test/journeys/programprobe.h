#pragma once

// The test's side of the journey probe (probe/journeyprobe.h): a local
// socket the program's probe connects to, and the questions the test asks
// it about what the program shows. Each question is answered by the
// program's GUI thread, so a frozen program answers nothing.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QStringList>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <optional>

namespace Journeys {

// One step of the way to an object in the program's windows.
class Find
{
public:
    static Find name(const QString &pattern);
    static Find type(const QString &className);

    // The object's property `name` reads `value`.
    Find &prop(const QString &name, const QJsonValue &value);
    Find &text(const QString &value) { return prop(QStringLiteral("text"), value); }
    // Some object below this one matches `below`.
    Find &has(const Find &below);

    QJsonObject json() const { return _json; }

private:
    QJsonObject _json;
};

using Path = QList<Find>;

// What the probe saw of an object.
struct Seen
{
    bool found = false;
    bool shown = false;
    bool enabled = false;
    QRect rect;
    // The X window it shows in.
    QString window;
    bool windowActive = false;
    int shownCount = 0;
    QJsonObject props;

    QPoint centre() const { return rect.center(); }
    QString text(const QString &prop = QStringLiteral("text")) const { return props.value(prop).toString(); }
};

class ProgramProbe
{
public:
    ProgramProbe();

    // The value the program's QT_QPA_GENERIC_PLUGINS needs for its probe to
    // connect here.
    QString pluginSpecification() const;
    bool isListening() const { return _server.isListening(); }
    bool isConnected() const { return _socket && _socket->state() == QLocalSocket::ConnectedState; }

    // The first match a user can see (the `index`th of them), reading the
    // named properties; empty when the program did not answer in time.
    std::optional<Seen> find(const Path &path, const QStringList &read = {}, int index = 0, int timeoutMs = 20000);
    // The program's visible top-level windows.
    QJsonArray windows(int timeoutMs = 20000);
    // Returns once what the windows have to draw is on the screen.
    bool settle(int timeoutMs = 20000);

private:
    std::optional<QJsonObject> ask(QJsonObject question, int timeoutMs);

    QLocalServer _server;
    QLocalSocket *_socket = nullptr;
    QByteArray _pending;
    int _nextId = 1;
};

} // namespace Journeys
