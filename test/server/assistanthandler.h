#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>

namespace FHX::Emulator {

// The assistant over task processing: task types ("/ocs/v2.php/taskprocessing/
// tasktypes"), scheduling ("…/schedule"), deletion ("…/task/<id>") and the
// assistant's task list ("/ocs/v2.php/apps/assistant/api/v1/tasks"). Tasks
// stay scheduled until a test completes them.
class AssistantHandler : public RequestHandler
{
public:
    explicit AssistantHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    QList<QJsonObject> tasks() const { return _tasks; }
    // The most tasks kept; the oldest go first.
    static constexpr int maxTasks = 1000;

    // Marks the task successful with this output text; false for an unknown id.
    bool completeTask(qint64 id, const QString &output);
    // Marks the task failed, without output; false for an unknown id.
    bool failTask(qint64 id);
    // A finished task of the user that no client scheduled now, as another
    // device of the user leaves behind; its id.
    qint64 addFinishedTask(const QString &userId, const QString &type, const QString &output);
    // How often a task was asked to be deleted, also after it was gone.
    QList<qint64> deleteRequests() const { return _deleteRequests; }
    void setTaskTypes(const QJsonObject &types) { _taskTypes = types; }

private:
    QJsonObject _taskTypes;
    void append(const QJsonObject &task);

    QList<QJsonObject> _tasks;
    QList<qint64> _deleteRequests;
    qint64 _lastTaskId = 0;
};

} // namespace FHX::Emulator
