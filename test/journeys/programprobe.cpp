/*
 * Puts questions to the program's probe as JSON lines and runs the test's event loop until the
 * answer with the same id arrives. find(), windows() and settle() only build a question and unpack
 * its reply; ask() does the waiting for all of them. The constructor starts listening, so the
 * object must exist before the program is started with pluginSpecification(). One connection is
 * used at a time, the latest, and `_pending` belongs to it.
 */
#include "programprobe.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QDeadlineTimer>
#include <QtTest/QTest>

namespace Journeys {

// Starts a step with one condition; prop() and has() add more to the same JSON object, and all of
// them must hold.
Find Find::name(const QString &pattern)
{
    Find step;
    step._json.insert(QStringLiteral("name"), pattern);
    return step;
}

Find Find::type(const QString &className)
{
    Find step;
    step._json.insert(QStringLiteral("class"), className);
    return step;
}

Find &Find::prop(const QString &name, const QJsonValue &value)
{
    // value() gives a copy, so the changed object is written back. Another name adds a condition,
    // the same name replaces its value.
    QJsonObject props = _json.value(QLatin1String("props")).toObject();
    props.insert(name, value);
    _json.insert(QStringLiteral("props"), props);
    return *this;
}

// A step holds one "has" condition; a second call replaces the first.
Find &Find::has(const Find &below)
{
    _json.insert(QStringLiteral("has"), below.json());
    return *this;
}

ProgramProbe::ProgramProbe()
{
    // A name of its own: the journeys run side by side.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    // The socket options apply only when set before listen(). Whether listening worked is asked
    // through isListening().
    _server.listen(QStringLiteral("tessarine-journey-probe-%1").arg(QCoreApplication::applicationPid()));
    QObject::connect(&_server, &QLocalServer::newConnection, [this] {
        QLocalSocket *socket = _server.nextPendingConnection();
        if (_socket) {
            // A later start of the program: it takes over.
            _socket->deleteLater();
        }
        _socket = socket;
        // Half a line from the earlier program would otherwise be glued to the first answer of the
        // new one.
        _pending.clear();
    });
}

// The part before the colon is the plug-in's key, the rest is handed to its create() as the socket
// to connect to.
QString ProgramProbe::pluginSpecification() const
{
    return QStringLiteral("journeyprobe:") + _server.fullServerName();
}

std::optional<QJsonObject> ProgramProbe::ask(QJsonObject question, int timeoutMs)
{
    // One deadline for both waits: if connecting takes 5 of 20 seconds, 15 are left for the
    // answer.
    QDeadlineTimer deadline(timeoutMs);
    // qWaitFor() processes events, which lets the server's newConnection handler set `_socket`
    // meanwhile.
    if (!QTest::qWaitFor([this] { return isConnected(); }, int(deadline.remainingTime()))) {
        return std::nullopt;
    }
    const int id = _nextId++;
    question.insert(QStringLiteral("id"), id);
    _socket->write(QJsonDocument(question).toJson(QJsonDocument::Compact) + '\n');
    _socket->flush();
    std::optional<QJsonObject> reply;
    // Given up on at the deadline: the reply stays empty.
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            if (!_socket) {
                return true;
            }
            // Read before the connection is checked, so an answer sent just before the program
            // ended still counts.
            _pending += _socket->readAll();
            qsizetype end = 0;
            // Stops at the wanted answer and leaves any later lines for the next question.
            while (!reply && (end = _pending.indexOf('\n')) >= 0) {
                const QJsonObject answer = QJsonDocument::fromJson(_pending.left(end)).object();
                _pending.remove(0, end + 1);
                // Answers to questions given up on are dropped.
                if (answer.value(QLatin1String("id")).toInt() == id) {
                    reply = answer;
                }
            }
            // A lost connection ends the wait early, so an empty reply need not mean that the time
            // ran out.
            return reply.has_value() || !isConnected();
        },
        int(qMax<qint64>(deadline.remainingTime(), 0)));
    return reply;
}

std::optional<Seen> ProgramProbe::find(const Path &path, const QStringList &read, int index, int timeoutMs)
{
    QJsonArray steps;
    for (const Find &step : path) {
        steps.append(step.json());
    }
    const auto answer = ask({{QStringLiteral("op"), QStringLiteral("find")}, {QStringLiteral("path"), steps},
                                {QStringLiteral("read"), QJsonArray::fromStringList(read)}, {QStringLiteral("index"), index}},
        timeoutMs);
    if (!answer) {
        return std::nullopt;
    }
    // An empty optional means no answer; an answer without a match gives `found` false, and the
    // keys it lacks read as false, 0 or empty.
    Seen seen;
    seen.found = answer->value(QLatin1String("found")).toBool();
    seen.shown = answer->value(QLatin1String("shown")).toBool();
    seen.enabled = answer->value(QLatin1String("enabled")).toBool();
    seen.rect = QRect(answer->value(QLatin1String("x")).toInt(), answer->value(QLatin1String("y")).toInt(),
        answer->value(QLatin1String("width")).toInt(), answer->value(QLatin1String("height")).toInt());
    seen.window = answer->value(QLatin1String("window")).toString();
    seen.windowActive = answer->value(QLatin1String("windowActive")).toBool();
    seen.shownCount = answer->value(QLatin1String("shownCount")).toInt();
    seen.props = answer->value(QLatin1String("props")).toObject();
    return seen;
}

// No answer in time and no visible window both give an empty array.
QJsonArray ProgramProbe::windows(int timeoutMs)
{
    const auto answer = ask({{QStringLiteral("op"), QStringLiteral("windows")}}, timeoutMs);
    return answer ? answer->value(QLatin1String("windows")).toArray() : QJsonArray();
}

bool ProgramProbe::settle(int timeoutMs)
{
    return ask({{QStringLiteral("op"), QStringLiteral("settle")}}, timeoutMs).has_value();
}

} // namespace Journeys
