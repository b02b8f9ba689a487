#pragma once

#include "account/accountfwd.h"
#include "account/jsonapijob.h"
#include "account/simpleapijob.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcOcsAssistantConnector();

// Sent with every scheduled chat task.
inline constexpr char assistantSystemPrompt[] =
    "This is a conversation in a specific language between the user and you, Stratovel Assistant. You are a kind, polite and "
    "helpful AI that helps the user to the best of its abilities. If you do not understand something, you will ask for "
    "clarification. Detect the language that the user is using. Make sure to use the same language in your response. Do not "
    "mention the language explicitly.";

// An OCS request whose body is raw bytes and whose reply is JSON: the
// status code is the OCS one found in the reply, else the HTTP status.
class AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT

public:
    explicit AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The request the job sends, for headers that go with the body.
    using SimpleApiJob::request;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

// The server's assistant over its task-processing API: task types, the
// user's tasks, scheduling a chat task and deleting a task. One request of
// each kind at a time; results are passed on as the server sent them.
class TESSARINESYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT

public:
    explicit OcsAssistantConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    // An empty history starts the conversation with `input`; otherwise each
    // entry is an earlier message as JSON text and is sent unchanged.
    void scheduleTask(const QString &input, const QString &type, const QList<QString> &history, const QString &appId,
        const QString &customId);
    void deleteTask(qint64 taskId);

Q_SIGNALS:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    // Comes before the operation's own signal when a request failed.
    void requestError(const QString &context, int statusCode);

private:
    void emitIfError(const QString &context, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteTaskJob;
};

} // namespace FHX
