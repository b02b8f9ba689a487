#include "services/clientstatusreportingnetwork.h"

#include "account/account.h"
#include "services/clientstatusreportingdatabase.h"
#include "account/jsonapijob.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace FHX {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "stratovel.sync.clientstatusreportingnetwork", QtInfoMsg)

int ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
quint64 ClientStatusReportingNetwork::repordSendIntervalMs = 24 * 60 * 60 * 1000;

namespace {

    const QString statusReportCategoryE2eErrors = QStringLiteral("e2ee_errors");
    const QString statusReportCategoryProblems = QStringLiteral("problems");
    const QString statusReportCategorySyncConflicts = QStringLiteral("sync_conflicts");
    const QString statusReportCategoryVirus = QStringLiteral("virus_detected");

    bool isSuccessCode(int code)
    {
        return code == 0 || code == 200 || code == 201 || code == 204;
    }

} // namespace

ClientStatusReportingNetwork::ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork()
{
    // A report still out is abandoned: its answer has nobody to reach, and
    // the job must not keep the account and its network access alive after
    // the reporting that sent it is gone. Its records stay for the next
    // report. An answered job is already on its way out (and may be the very
    // job whose end releases the account that owns this object): it is left
    // alone.
    if (_reportJob && !_reportAnswered) {
        QObject::disconnect(_reportAnswer);
        if (auto *reply = _reportJob->reply()) {
            reply->abort();
        }
        _reportJob->deleteLater();
    }
}

void ClientStatusReportingNetwork::init()
{
    if (_isInitialized) {
        return;
    }

    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _clientStatusReportingSendTimer.start();

    _isInitialized = true;
}

bool ClientStatusReportingNetwork::isInitialized() const
{
    return _isInitialized;
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }

    // Unsigned on purpose: a delivery time in the future (a clock set back)
    // gives a huge difference, so the report goes out instead of waiting.
    const quint64 lastSentReportTime = _database->getLastSentReportTimestamp();
    const quint64 now = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    if (now - lastSentReportTime < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }

    if (_reportJob) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because the last one is not answered yet";
        return;
    }

    const auto records = _database->getClientStatusReportingRecords();
    const QVariantMap report = prepareReport(records);
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    auto *job = new JsonApiJob(_account->sharedFromThis(), QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics"));
    job->setBody(QJsonDocument::fromVariant(report));
    job->setVerb(SimpleApiJob::Verb::Put);
    _reportJob = job;
    _reportAnswered = false;
    // The context is the job; this object cuts the connection when it goes
    // first, so the answer never reaches a destroyed sender.
    _reportAnswer = connect(job, &JsonApiJob::jsonReceived, job, [this, job, records](const QJsonDocument &json, int statusCode) {
        // The job deletes itself now; until it is gone no new report starts,
        // so a reporter whose account is only kept by this job ends with it.
        _reportAnswered = true;
        if (!isSuccessCode(statusCode)) {
            return;
        }
        // A request that got no HTTP answer at all (refused connection, time-out,
        // TLS failure) reports the code 0 too: the server has seen nothing.
        if (!job->reply() || !job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not send client status report, no answer from the server:" << job->errorString();
            return;
        }
        const int codeFromJson = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt();
        if (isSuccessCode(codeFromJson)) {
            reportToServerSentSuccessfully(records);
        } else {
            qCWarning(lcClientStatusReportingNetwork) << "Received error when sending client status report statusCode:" << statusCode << "codeFromJson:" << codeFromJson;
        }
    });
    job->start();
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &delivered)
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    // Only what the report carried: occurrences counted while it was on its
    // way go out with the next one.
    if (!_database->deleteClientStatusReportingRecords(delivered)) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    _database->setLastSentReportTimestamp(static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()));
}

QVariantMap ClientStatusReportingNetwork::prepareReport(const QList<ClientStatusReportingRecord> &records) const
{
    if (records.isEmpty()) {
        return {};
    }

    QVariantMap report;
    report[statusReportCategorySyncConflicts] = QVariantMap{};
    report[statusReportCategoryProblems] = QVariantMap{};
    report[statusReportCategoryVirus] = QVariantMap{};
    report[statusReportCategoryE2eErrors] = QVariantMap{};

    QVariantMap syncConflicts;
    QVariantMap problems;
    QVariantMap virusDetected;
    QVariantMap e2eeErrors;

    // The aggregate categories add the counts of their statuses up; "oldest"
    // ends as the last occurrence of the last record read.
    const auto addToAggregate = [&report](QVariantMap &category, const QString &categoryName, const ClientStatusReportingRecord &record) {
        const quint64 countSoFar = category.value(QStringLiteral("count")).toULongLong();
        category[QStringLiteral("count")] = QVariant::fromValue<quint64>(countSoFar + record._count);
        category[QStringLiteral("oldest")] = QVariant::fromValue<quint64>(record._lastOccurrence);
        report[categoryName] = category;
    };

    for (const auto &record : records) {
        const QString categoryName = QString::fromUtf8(classifyStatus(static_cast<ClientStatusReportingStatus>(record._status)));
        if (categoryName.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:" << record._status;
            continue;
        }

        if (categoryName == statusReportCategoryProblems) {
            problems[QString::fromUtf8(record._name)] = QVariantMap{
                {QStringLiteral("count"), QVariant::fromValue<quint64>(record._count)},
                {QStringLiteral("oldest"), QVariant::fromValue<quint64>(record._lastOccurrence)},
            };
            report[statusReportCategoryProblems] = problems;
        } else if (categoryName == statusReportCategorySyncConflicts) {
            addToAggregate(syncConflicts, categoryName, record);
        } else if (categoryName == statusReportCategoryVirus) {
            addToAggregate(virusDetected, categoryName, record);
        } else if (categoryName == statusReportCategoryE2eErrors) {
            addToAggregate(e2eeErrors, categoryName, record);
        }
    }
    return report;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(const ClientStatusReportingStatus status)
{
    switch (status) {
    case ClientStatusReportingStatus::DownloadError_ConflictCaseClash:
    case ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters:
        return statusReportCategorySyncConflicts.toUtf8();
    case ClientStatusReportingStatus::DownloadError_ServerError:
    case ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure:
    case ClientStatusReportingStatus::UploadError_ServerError:
        return statusReportCategoryProblems.toUtf8();
    case ClientStatusReportingStatus::E2EeError_General:
        return statusReportCategoryE2eErrors.toUtf8();
    case ClientStatusReportingStatus::UploadError_VirusDetected:
        return statusReportCategoryVirus.toUtf8();
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace FHX
