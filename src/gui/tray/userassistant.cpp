// The tray user's conversation with the server's assistant.

#include "tray/user.h"

#include "services/ocsassistantconnector.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcTrayUserAssistant, "stratovel.gui.tray.userassistant", QtInfoMsg)

namespace {
    const QString chatTaskType = QStringLiteral("core:text2text:chat");
    const QString textTaskType = QStringLiteral("core:text2text");

    // Success is the range 200 to 299: 204 passes, while 304 or 0 takes the error path.
    bool isSuccess(int statusCode)
    {
        return statusCode >= 200 && statusCode < 300;
    }

    // Gives -1 for a missing id or one that is not a JSON number, such as the string "42". An id
    // being waited for is above 0, so -1 can never match it.
    qint64 idOf(const QJsonValue &value)
    {
        return value.isDouble() ? qint64(value.toDouble()) : -1;
    }
}

// Picks the task type from the keys of ocs.data.types: chat if offered, else plain text, else an
// empty string, which the caller reports as unsupported. Missing or mistyped levels turn into
// empty objects, so a malformed reply also ends up as the empty string.
QString assistantTaskTypeIdFromResponse(const QJsonDocument &json)
{
    const QJsonObject types = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
                                  .value(QLatin1String("types")).toObject();
    bool hasText = false;
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        if (it.key() == chatTaskType) {
            qCDebug(lcTrayUserAssistant) << "Using task type" << it.key() << it.value();
            return chatTaskType;
        }
        // The plain type is only noted here and not returned, because the chat type may still
        // follow: "core:text2text" sorts before "core:text2text:chat".
        hasText |= it.key() == textTaskType;
    }
    return hasText ? textTaskType : QString();
}

// Reads ocs.data.task.id. A gap anywhere on that path gives -1, which slotAssistantTaskScheduled()
// treats as no task.
qint64 assistantTaskIdFromResponse(const QJsonDocument &json)
{
    return idOf(json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
                    .value(QLatin1String("task")).toObject().value(QLatin1String("id")));
}

// A task counts as running until it reports one of the two final states, so a missing or unknown
// status means waiting on.
bool assistantTaskStillRunning(const QJsonObject &task)
{
    if (!task.contains(QLatin1String("status"))) {
        return true;
    }
    const QString status = task.value(QLatin1String("status")).toString();
    qCDebug(lcTrayUserAssistant) << "Assistant task status" << status;
    return status != QLatin1String("STATUS_FAILED") && status != QLatin1String("STATUS_SUCCESSFUL");
}

// Finds the answer in the shapes accepted here, tried in this order: "output" as a string, the
// inner "output" as a string, "text" or "answer" inside the inner object, then "text" or "answer"
// beside it. For {"output":{"output":{"answer":"Hi"}}} the result is "Hi". The first string found
// wins, even an empty one, and no match gives an empty string.
QString assistantOutputText(const QJsonObject &task)
{
    const QJsonValue output = task.value(QLatin1String("output"));
    if (output.isString()) {
        return output.toString();
    }
    if (!output.isObject()) {
        return {};
    }
    const QJsonObject object = output.toObject();
    const QJsonValue inner = object.value(QLatin1String("output"));
    if (inner.isString()) {
        return inner.toString();
    }
    if (inner.isObject()) {
        for (const char *key : {"text", "answer"}) {
            const QJsonValue value = inner.toObject().value(QLatin1String(key));
            if (value.isString()) {
                return value.toString();
            }
        }
    }
    for (const char *key : {"text", "answer"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
    }
    return {};
}

// Turns the conversation into the form scheduleTask() is given: one compact JSON object per
// message, such as {"content":"Hi","role":"human"}. Questions are kept under the role "user" and
// go out as "human".
QStringList User::assistantHistory() const
{
    QStringList history;
    for (const QVariant &element : _assistantMessages) {
        const QVariantMap message = element.toMap();
        const QString text = message.value(QStringLiteral("text")).toString();
        // A finished task without usable output leaves an empty assistant message in the list,
        // which is not worth sending.
        if (text.isEmpty()) {
            continue;
        }
        const QString role =
            message.value(QStringLiteral("role")).toString() == QLatin1String("assistant") ? QStringLiteral("assistant") : QStringLiteral("human");
        // Keys in this order: "content", then "role".
        const QJsonObject object{{QStringLiteral("content"), text}, {QStringLiteral("role"), role}};
        history.append(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    return history;
}

// An empty text takes the last error away. The signal goes out even if the text is unchanged.
void User::setAssistantError(const QString &text)
{
    _assistantError = text;
    Q_EMIT assistantErrorChanged();
}

// Lifts the block on new questions, which submitAssistantQuestion() refuses while the flag is set.
// The poll timer and the task id are left alone, so callers deal with those themselves.
void User::finishAssistantRequest()
{
    _assistantRequestInProgress = false;
    Q_EMIT assistantRequestInProgressChanged();
}

// Starts one round: fetch the task types if none is known yet, schedule the task, poll the task
// list, take the answer and delete the task. A status outside the success range in any of these
// steps ends in slotAssistantRequestError(). A blank question is dropped without an error.
void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAssistantEnabled()) {
        setAssistantError(tr("Assistant is not available for this account."));
        return;
    }
    if (_assistantRequestInProgress) {
        setAssistantError(tr("Assistant is already processing a request."));
        return;
    }
    // Created on the first question and then kept, so the signals are connected once; a second set
    // of connections would handle each reply twice.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector, &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    const QStringList history = assistantHistory();

    // Stored before anything is sent, because slotAssistantTaskTypesFetched() takes the question
    // from this member when it schedules the task.
    _assistantQuestion = trimmed;
    Q_EMIT assistantQuestionChanged();
    setAssistantError(QString());
    _assistantResponse = tr("Sending your request…");
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(QVariantMap{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("text"), trimmed}});
    Q_EMIT assistantMessagesChanged();
    _assistantRequestInProgress = true;
    Q_EMIT assistantRequestInProgressChanged();

    _assistantPollAttempts = 0;
    // Forgets the task of an earlier question, so that its late answer is not taken for the answer
    // to this one.
    _assistantTaskId = -1;

    // The type is kept after the first successful lookup, so later questions go straight to
    // scheduling.
    if (_assistantTaskType.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else {
        _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskType, history, QStringLiteral("assistant"), QString());
    }
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    _assistantTaskType = assistantTaskTypeIdFromResponse(json);
    // The empty type stays in the member, so the next question asks the server for the types
    // again.
    if (_assistantTaskType.isEmpty()) {
        setAssistantError(tr("No supported assistant task types were returned."));
        finishAssistantRequest();
        return;
    }
    _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskType, assistantHistory(), QStringLiteral("assistant"), QString());
}

// Stores the id by which slotAssistantTasksFetched() will recognise our task, then leaves the rest
// to the poll timer. The attempt count starts at 0 for each scheduled task.
void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _assistantTaskId = assistantTaskIdFromResponse(json);
    if (_assistantTaskId <= 0) {
        // Without the id of our own task any finished task of the user would
        // pass for the answer (and be deleted on the server): give up now.
        qCWarning(lcTrayUserAssistant) << "The assistant scheduled a task without telling its id";
        _assistantTaskId = -1;
        _assistantResponse = tr("No response yet. Please try again later.");
        Q_EMIT assistantResponseChanged();
        finishAssistantRequest();
        return;
    }
    _assistantResponse = tr("Waiting for the assistant response…");
    Q_EMIT assistantResponseChanged();
    _assistantPollAttempts = 0;
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

// Asks for the task list once per timer tick. An attempt is counted when the request is sent, so a
// tick whose reply never comes counts as well.
void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    if (_assistantPollAttempts < assistantMaxPollAttempts) {
        ++_assistantPollAttempts;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }
    _assistantPollTimer.stop();
    finishAssistantRequest();
    if (_assistantResponse.isEmpty()) {
        _assistantResponse = tr("No response yet. Please try again later.");
        Q_EMIT assistantResponseChanged();
    }
}

// Looks for our task by id in the returned list and ignores the others. If it is still running, or
// not listed, the conversation stays as it is and the next poll tries again.
void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    if (_assistantTaskId <= 0) {
        // No task of ours is waiting (the conversation was cleared, or the
        // answer was taken already): other tasks of the user are not ours.
        _assistantPollTimer.stop();
        return;
    }
    const QJsonArray tasks =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("tasks")).toArray();
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        if (idOf(task.value(QLatin1String("id"))) != _assistantTaskId) {
            continue;
        }
        if (assistantTaskStillRunning(task)) {
            break;
        }
        _assistantPollTimer.stop();
        _assistantResponse = assistantOutputText(task);
        Q_EMIT assistantResponseChanged();
        _assistantMessages.append(QVariantMap{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("text"), _assistantResponse}});
        Q_EMIT assistantMessagesChanged();
        // From here on the message list holds the answer; this member goes back to empty, ready
        // for the progress text of the next question.
        _assistantResponse.clear();
        Q_EMIT assistantResponseChanged();
        finishAssistantRequest();
        // The answer is taken: the task goes, once.
        const qint64 id = _assistantTaskId;
        // Reset before the delete goes out: a list reply still under way then finds no task
        // waiting, and clearAssistantResponse() will not delete the same task a second time.
        _assistantTaskId = -1;
        _assistantConnector->deleteTask(id);
        return;
    }
    if (!_assistantPollTimer.isActive()) {
        _assistantPollAttempts = 0;
        _assistantPollTimer.start();
    }
}

// Stops the timer first, so that no further poll follows the failure. The user sees only the
// status code; the step that failed, such as "schedule", goes to the log.
void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    _assistantPollTimer.stop();
    finishAssistantRequest();
    setAssistantError(tr("Assistant request failed (%1).").arg(statusCode));
    qCWarning(lcTrayUserAssistant) << "Assistant request error:" << context << statusCode;
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

// Empties the conversation and drops its task on the server. The id is copied before the reset,
// because the member must be -1 for a list reply under way to be ignored, while the delete at the
// end still needs the value.
void User::clearAssistantResponse()
{
    const bool anything = !_assistantResponse.isEmpty() || !_assistantError.isEmpty() || !_assistantQuestion.isEmpty()
        || !_assistantMessages.isEmpty();
    if (_assistantPollTimer.isActive()) {
        _assistantPollTimer.stop();
    }
    const qint64 taskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantRequestInProgress) {
        finishAssistantRequest();
    }
    // All four members are emptied before the first signal, so a slot that reads one of the others
    // sees the cleared state too. Clearing an empty conversation sends none of these signals.
    if (anything) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        Q_EMIT assistantQuestionChanged();
        Q_EMIT assistantResponseChanged();
        Q_EMIT assistantErrorChanged();
        Q_EMIT assistantMessagesChanged();
    }
    // Only a task this conversation scheduled and has not deleted yet.
    if (_assistantConnector && taskId > 0) {
        _assistantConnector->deleteTask(taskId);
    }
}

} // namespace FHX
