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
    // Marks the task successful with this output text; false for an unknown id.
    bool completeTask(qint64 id, const QString &output);
    void setTaskTypes(const QJsonObject &types) { _taskTypes = types; }

private:
    QJsonObject _taskTypes;
    QList<QJsonObject> _tasks;
    qint64 _lastTaskId = 0;
};

} // namespace FHX::Emulator
