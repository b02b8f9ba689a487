/*
 * Sends the assistant's requests to the server and passes the replies on as signals. Each public
 * operation builds a job, connects its reply to a lambda and starts it. The lambda logs an
 * excerpt, lets emitIfError report a failed status and then emits the operation's own signal, so a
 * listener can hear of one failure through both signals. One pointer per operation holds the
 * running job and blocks a second one of the same kind. Scheduling goes through AssistantApiJob,
 * as its body is an encoded form.
 */
#include "services/ocsassistantconnector.h"

#include "core/logexcerpt.h"
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <utility>

namespace FHX {

// Info is the lowest level enabled by default, so the debug messages about a job that is already
// running stay hidden until the category is switched on.
Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "stratovel.sync.ocsassistantconnector", QtInfoMsg)

namespace {

    const QString taskProcessingBase = QStringLiteral("/ocs/v2.php/taskprocessing");

    // One form item, key and value percent-encoded byte for byte. A form
    // decoder reads "+" as a blank and decodes every "%XX", so neither may
    // reach it as typed: "2+2" in a question must arrive as "2+2".
    void appendFormItem(QByteArray &form, const QString &key, const QString &value)
    {
        if (!form.isEmpty()) {
            form += '&';
        }
        // The two separators stay raw while the same characters in the data are encoded: the key
        // "input[input]" with the value "a&b=c" becomes "input%5Binput%5D=a%26b%3Dc".
        form += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
}

AssistantApiJob::AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

bool AssistantApiJob::finished()
{
    qCInfo(lcOcsAssistantConnector) << "AssistantApiJob of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                                    << "FINISHED WITH STATUS" << replyStatusString();

    int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reports HTTP errors such as 404 here as well, so their body is not read and the HTTP
    // status goes out with a null document. If no HTTP answer came, the attribute is empty and the
    // status is 0, which emitIfError treats as a failure.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Network error:" << path() << errorString() << statusCode;
        Q_EMIT jsonReceived(QJsonDocument(), statusCode);
        return true;
    }

    const QByteArray replyData = reply()->readAll();
    const QString replyText = QString::fromUtf8(replyData);

    // The status code is read as a value: a blank after the colon or around
    // the number does not hide it.
    static const QRegularExpression jsonStatusCode(QStringLiteral("\"statuscode\"\\s*:\\s*(\\d+)"));
    static const QRegularExpression xmlStatusCode(QStringLiteral("<statuscode>\\s*(\\d+)\\s*</statuscode>"));
    const bool isXml = replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"));
    // The code is searched for in the text rather than in the parsed document, so an XML reply
    // yields its status although it fails to parse as JSON below. HTTP 200 with "statuscode": 404
    // in the body is passed on as 404; without a match the HTTP status stays.
    const QRegularExpressionMatch match = (isXml ? xmlStatusCode : jsonStatusCode).match(replyText);
    if (match.hasMatch()) {
        statusCode = match.captured(1).toInt();
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(replyData, &error);
    // A parse error does not end the job: the document is null then, and the signal still goes out
    // with the status found above.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Invalid JSON response:" << error.errorString();
    }

    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

// Both ends belong to the success range: 200 and 299 pass, 0 and 300 are reported. Callers emit
// their own signal afterwards in either case.
void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    if (statusCode >= 200 && statusCode <= 299) {
        return;
    }
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    Q_EMIT requestError(context, statusCode);
}

void OcsAssistantConnector::fetchTaskTypes()
{
    // The QPointer turns null once the job is destroyed, which lets the next call through. Until
    // then a call is dropped without a signal.
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }

    _taskTypesJob = new JsonApiJob(_account, taskProcessingBase + QStringLiteral("/tasktypes"), this);
    // Connected before start() so that no reply can be missed. With the connector as context, the
    // lambda is not run after the connector is gone.
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        qCInfo(lcOcsAssistantConnector) << "Task types fetched with status code" << statusCode << logExcerpt(json.toJson(QJsonDocument::Compact));
        emitIfError(QStringLiteral("taskTypes"), statusCode);
        Q_EMIT taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    // The guard does not look at the type: a call for another taskType is dropped too while a
    // request runs.
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }

    _tasksJob = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        qCInfo(lcOcsAssistantConnector) << "Tasks fetched with status code" << statusCode << logExcerpt(json.toJson(QJsonDocument::Compact));
        emitIfError(QStringLiteral("tasks"), statusCode);
        Q_EMIT tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &type, const QList<QString> &history,
    const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }

    _scheduleJob = new AssistantApiJob(_account, taskProcessingBase + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    _scheduleJob->addQueryParams(query);

    QByteArray form;
    appendFormItem(form, QStringLiteral("input[input]"), input);
    appendFormItem(form, QStringLiteral("input[system_prompt]"), QString::fromUtf8(assistantSystemPrompt));
    // A new conversation gets its first message built from the input, so "Hi" is sent both as
    // input[input] and as a "human" message in input[history][0]. With a given history the input
    // is not added to it, and the entries keep their order through the index in the key.
    if (history.isEmpty()) {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("human")}, {QStringLiteral("content"), input}};
        appendFormItem(form, QStringLiteral("input[history][0]"), QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    } else {
        for (qsizetype i = 0; i < history.size(); ++i) {
            appendFormItem(form, QStringLiteral("input[history][%1]").arg(i), history.at(i));
        }
    }
    appendFormItem(form, QStringLiteral("type"), type);
    appendFormItem(form, QStringLiteral("appId"), appId);
    appendFormItem(form, QStringLiteral("customId"), customId);

    _scheduleJob->setBody(form);
    // The body is handed over as plain bytes, so the header that tells the server how to decode
    // them is set by hand.
    _scheduleJob->request().setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        qCInfo(lcOcsAssistantConnector) << "Task scheduled with status code" << statusCode << logExcerpt(json.toJson(QJsonDocument::Compact));
        emitIfError(QStringLiteral("schedule"), statusCode);
        Q_EMIT taskScheduled(json, statusCode);
    });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    // One deletion at a time, whatever the id: a call for another task is dropped while this job
    // exists, so wait for taskDeleted before asking again.
    if (_deleteTaskJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }

    _deleteTaskJob = new JsonApiJob(_account, taskProcessingBase + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteTaskJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteTaskJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        qCInfo(lcOcsAssistantConnector) << "Task deleted with status code" << statusCode << logExcerpt(json.toJson(QJsonDocument::Compact));
        emitIfError(QStringLiteral("deleteTask"), statusCode);
        Q_EMIT taskDeleted(statusCode);
    });
    _deleteTaskJob->start();
}

} // namespace FHX
