/*
 * Emulates a task queue for an assistant: a POST schedules a task from form data, GETs list the
 * task types and the user's tasks, and a DELETE removes one. Nothing here runs a task; it stays at
 * STATUS_SCHEDULED until completeTask or failTask changes it in _tasks. Scheduling and
 * addFinishedTask share the _lastTaskId counter and store through append, which caps the list.
 * handle tries its routes from top to bottom, returns from the first that fits and ends in a 404.
 */
#include "assistanthandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace FHX::Emulator {

namespace {
    const QByteArray taskProcessing = "/ocs/v2.php/taskprocessing/";
    const QByteArray assistantTasks = "/ocs/v2.php/apps/assistant/api/v1/tasks";
    const QString chatType = QStringLiteral("core:text2text:chat");

    // Both strings pass through QLatin1String, so they must be Latin-1 text.
    QJsonObject shape(const char *name, const char *description)
    {
        return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("description"), QLatin1String(description)},
            {QStringLiteral("type"), QStringLiteral("Text")}};
    }
}

AssistantHandler::AssistantHandler(ServerState *state)
    : RequestHandler(state)
{
    // The keys of this object are the types that scheduling accepts, and the whole object is the
    // answer to "tasktypes". setTaskTypes replaces it, so chat is accepted afterwards only if the
    // new object has that key too.
    _taskTypes = QJsonObject{
        {chatType, QJsonObject{
            {QStringLiteral("name"), QStringLiteral("Chat")},
            {QStringLiteral("description"), QStringLiteral("Chat with the assistant")},
            {QStringLiteral("inputShape"), QJsonObject{
                {QStringLiteral("input"), shape("Chat message", "Describe a task that you want the assistant to do or ask a question")},
                {QStringLiteral("system_prompt"), shape("System prompt", "Define rules and assumptions that the assistant should follow during the conversation.")},
                {QStringLiteral("history"), shape("Chat history", "The history of chat messages before the current message, starting with a message by the user")},
            }},
            {QStringLiteral("outputShape"), QJsonObject{{QStringLiteral("output"), shape("Generated response", "The response from the chat model")}}},
        }},
    };
    state->setCapability(QStringLiteral("assistant"), QJsonObject{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("version"), QStringLiteral("2.1.0")},
    });
}

bool AssistantHandler::matches(const ServerRequest &request) const
{
    // Everything below the task processing prefix comes here, also paths that handle answers with
    // 404; the task list must match exactly.
    return request.routePath.startsWith(taskProcessing) || request.routePath == assistantTasks;
}

bool AssistantHandler::completeTask(qint64 id, const QString &output)
{
    // The loop goes by reference so that the change lands in the stored task. A list fetched
    // earlier through tasks() is a copy and keeps the old state.
    for (QJsonObject &task : _tasks) {
        if (task.value(QLatin1String("id")).toInteger() == id) {
            // The current status is not checked, so a task that has failed can still be completed.
            task.insert(QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL"));
            task.insert(QStringLiteral("output"), QJsonObject{{QStringLiteral("output"), output}});
            task.insert(QStringLiteral("progress"), 1);
            task.insert(QStringLiteral("endedAt"), state()->now());
            task.insert(QStringLiteral("lastUpdated"), state()->now());
            return true;
        }
    }
    return false;
}

bool AssistantHandler::failTask(qint64 id)
{
    for (QJsonObject &task : _tasks) {
        if (task.value(QLatin1String("id")).toInteger() == id) {
            // "output" and "progress" stay as they were, which is null and 0 for a task that was
            // only scheduled.
            task.insert(QStringLiteral("status"), QStringLiteral("STATUS_FAILED"));
            task.insert(QStringLiteral("endedAt"), state()->now());
            task.insert(QStringLiteral("lastUpdated"), state()->now());
            return true;
        }
    }
    return false;
}

qint64 AssistantHandler::addFinishedTask(const QString &userId, const QString &type, const QString &output)
{
    const qint64 now = state()->now();
    // The type is not checked against _taskTypes, and the task has no "input" or "startedAt"
    // member, unlike a scheduled one.
    append(QJsonObject{
        {QStringLiteral("id"), ++_lastTaskId},
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL")},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("appId"), QStringLiteral("assistant")},
        {QStringLiteral("customId"), QString()},
        {QStringLiteral("output"), QJsonObject{{QStringLiteral("output"), output}}},
        {QStringLiteral("lastUpdated"), now},
        {QStringLiteral("scheduledAt"), now},
        {QStringLiteral("endedAt"), now},
        {QStringLiteral("progress"), 1},
    });
    return _lastTaskId;
}

void AssistantHandler::append(const QJsonObject &task)
{
    _tasks.append(task);
    // A task dropped here is gone for completeTask and failTask too, which then return false for
    // its id.
    while (_tasks.size() > maxTasks) {
        _tasks.removeFirst();
    }
}

void AssistantHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QByteArray &path = request.routePath;
    if (path == QByteArray(taskProcessing + "tasktypes") && request.method == "GET") {
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("types"), _taskTypes}});
        return;
    }
    if (path == assistantTasks && request.method == "GET") {
        const QString type = request.queryItem(QStringLiteral("taskType"));
        QJsonArray tasks;
        // Other users' tasks are left out; without a type in the query, the user's tasks of all
        // types are listed.
        for (const QJsonObject &task : std::as_const(_tasks)) {
            if (task.value(QLatin1String("userId")).toString() == request.user
                && (type.isEmpty() || task.value(QLatin1String("type")).toString() == type)) {
                tasks.append(task);
            }
        }
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("tasks"), tasks}});
        return;
    }
    if (path == QByteArray(taskProcessing + "schedule") && request.method == "POST") {
        QHash<QString, QString> form;
        for (QByteArray item : request.body.split('&')) {
            // '+' must become a space before the percent-decoding, or an encoded plus would be
            // lost: "a%2Bb+c" gives "a+b c". Of two items with the same key, the later one stands.
            item.replace('+', ' ');
            const int equals = item.indexOf('=');
            form.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(equals))),
                QString::fromUtf8(QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : item.mid(equals + 1))));
        }
        const auto value = [&form](const QString &key) { return form.value(key); };
        const QString type = value(QStringLiteral("type"));
        // Checked before the id is drawn, so a refused request uses up no id.
        if (!_taskTypes.contains(type)) {
            response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Unknown task type"));
            return;
        }
        QJsonArray history;
        // The history arrives as one form field per message, numbered from 0, and the first
        // missing number ends it: with the fields 0, 1 and 3, only two messages are taken.
        for (int i = 0; form.contains(QStringLiteral("input[history][%1]").arg(i)); ++i) {
            history.append(value(QStringLiteral("input[history][%1]").arg(i)));
        }
        const qint64 now = state()->now();
        // The same object is stored and sent back, so the client learns the id under which a test
        // can complete the task. The members that are null now show that it has neither started
        // nor ended.
        const QJsonObject task{
            {QStringLiteral("id"), ++_lastTaskId},
            {QStringLiteral("type"), type},
            {QStringLiteral("status"), QStringLiteral("STATUS_SCHEDULED")},
            {QStringLiteral("userId"), request.user},
            {QStringLiteral("appId"), value(QStringLiteral("appId"))},
            {QStringLiteral("customId"), value(QStringLiteral("customId"))},
            {QStringLiteral("input"), QJsonObject{
                {QStringLiteral("input"), value(QStringLiteral("input[input]"))},
                {QStringLiteral("system_prompt"), value(QStringLiteral("input[system_prompt]"))},
                {QStringLiteral("history"), history},
            }},
            {QStringLiteral("output"), QJsonValue::Null},
            {QStringLiteral("lastUpdated"), now},
            {QStringLiteral("scheduledAt"), now},
            {QStringLiteral("startedAt"), QJsonValue::Null},
            {QStringLiteral("endedAt"), QJsonValue::Null},
            {QStringLiteral("progress"), 0},
        };
        append(task);
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("task"), task}});
        return;
    }
    if (path.startsWith(QByteArray(taskProcessing + "task/")) && request.method == "DELETE") {
        bool ok = false;
        // The 5 skips "task/", so ".../task/12" gives 12. Anything after the number, as in
        // "task/12/x", makes the conversion fail and leads to the 404 below.
        const qint64 id = path.mid(taskProcessing.size() + 5).toLongLong(&ok);
        // Recorded before the lookup, so requests for unknown ids or another user's task count as
        // well. Once maxTasks requests are recorded, further ones are not added.
        if (ok && _deleteRequests.size() < maxTasks) {
            _deleteRequests.append(id);
        }
        // A failed conversion leaves id at 0, so `ok` is tested as well. Another user's task is
        // not removed and gives the same 404 as an unknown id.
        const auto removed = _tasks.removeIf([&](const QJsonObject &task) {
            return ok && task.value(QLatin1String("id")).toInteger() == id && task.value(QLatin1String("userId")).toString() == request.user;
        });
        // removeIf returns how many tasks went, so a second DELETE of the same id is answered with
        // 404.
        response = removed ? OcsReply::make(request, 200, QJsonValue::Null)
                           : OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Task not found"));
        return;
    }
    // A known path with another method ends here as well, as 404 and not 405.
    response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
}

} // namespace FHX::Emulator
