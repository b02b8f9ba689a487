/*
 * Runs the reporter against an emulated server and compares what arrives there with what stays in
 * the database. Each test counts records into the database, constructs a
 * ClientStatusReportingNetwork on the same database object, and then waits with QTRY macros, which
 * turn the event loop so that the timer and the replies can proceed. No test asks for a send
 * directly; the reporter's own periodic check decides. That nothing was sent is shown by waiting
 * for logged checks that skipped sending, and failed deliveries by waiting for the job's last log
 * line.
 */
#include "accountfixture.h"
#include "core/clientstatusreportingcommon.h"
#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"
#include "config/configfile.h"
#include "logcapture.h"

#include "diagnosticshandler.h"
#include "serverfixture.h"

#include <functional>
#include <utility>

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// Lets a Fault travel through QTest::addColumn and QFETCH, which store values as QVariant. The
// macro has to stand outside any namespace and name the type in full.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

// Shows the reporter's check lines (debug) while it exists, so a test can wait
// until checks have run instead of waiting for a while.
class ChecksShown
{
public:
    // The switch acts on the whole logging category. The destructor turns debug output off
    // whatever it was before, so two of these must not overlap.
    ChecksShown() { category().setEnabled(QtDebugMsg, true); }
    ~ChecksShown() { category().setEnabled(QtDebugMsg, false); }

private:
    // The accessor returns a const reference, while setEnabled() is not a const method.
    static QLoggingCategory &category() { return const_cast<QLoggingCategory &>(lcClientStatusReportingNetwork()); }
};

// The diagnostics endpoint with something happening on the client while the
// server handles a report, that is while the report is on its way.
class WhileReportIsOut : public RequestHandler
{
public:
    // The wrapped handler is borrowed and stays owned elsewhere, so it has to live as long as this
    // one handles requests.
    WhileReportIsOut(ServerState *state, DiagnosticsHandler *diagnostics, std::function<void()> action)
        : RequestHandler(state)
        , _diagnostics(diagnostics)
        , _action(std::move(action))
    {
    }

    // Claims the same requests as the wrapped handler, so it takes effect only when it is asked
    // first; the test therefore prepends it.
    bool matches(const ServerRequest &request) const override { return _diagnostics->matches(request); }

    void handle(ServerRequest &request, ServerResponse &response) override
    {
        if (_action) {
            // The action is cleared before it runs, so it happens for the first report only and
            // later ones simply pass through.
            std::exchange(_action, nullptr)();
        }
        // The wrapped handler records the report after the action. The body was composed by the
        // client before that, so it cannot contain what the action counts.
        _diagnostics->handle(request, response);
    }

private:
    DiagnosticsHandler *_diagnostics;
    std::function<void()> _action;
};

} // namespace

// The sending side of client status reporting: when a report goes out, what
// it holds, and what a delivery, a refusal or a failure leave in the database.
class TestClientStatusReportingNetwork : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _configDir;
    std::unique_ptr<ServerEmulator> _server;
    AccountPtr _account;
    // Shared with the reporter, so a test can count records or change the delivery time while the
    // reporter is running.
    QSharedPointer<ClientStatusReportingDatabase> _database;
    // Filled in when the server starts; finishedJobs() uses it to tell this test's jobs from
    // others.
    QUrl _url;

    // In milliseconds, like the stored delivery times.
    static constexpr quint64 hour = 60 * 60 * 1000;

    static quint64 now() { return static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()); }

    // Each call adds one to the row of that status. A failing QVERIFY in here marks the test as
    // failed but returns only from this helper, so the calling test carries on.
    void count(ClientStatusReportingStatus status, quint64 time)
    {
        ClientStatusReportingRecord record;
        record._name = clientStatusstatusStringFromNumber(status);
        record._status = static_cast<int>(status);
        record._lastOccurrence = time;
        QVERIFY(_database->setClientStatusReportingRecord(record));
    }

    // Counts requests whatever their answer was, so it also shows attempts that a fault turned
    // into failures.
    QList<RecordedRequest> reportRequests() const
    {
        return AccountFixture::requestsTo(*_server, QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics"));
    }

    // Read afresh on every call, which is what lets the QTRY macros see a report arrive.
    QList<DiagnosticsHandler::Report> deliveredReports() const
    {
        return _server->dispatcher().handler<DiagnosticsHandler>()->reports();
    }

    // Report jobs of this test's server that are done; a job's last line comes
    // after its answer was handled. (Jobs of earlier tests may still finish.)
    int finishedJobs(const Fixtures::LogCapture &log) const
    {
        // The slash after the URL ends the port number, so a server on port 4000 is not confused
        // with one on port 40001.
        return int(log.matching(QStringLiteral("JsonApiJob of \"%1/").arg(_url.toString()))
                       .filter(QStringLiteral("FINISHED WITH STATUS"))
                       .size());
    }

    // Finds something only while a ChecksShown exists, because the lines are debug output; without
    // one, waiting for them would time out.
    static int checksSaying(const Fixtures::LogCapture &log, const QString &reason)
    {
        return int(log.matching(QStringLiteral("Skipped sending client status report because %1").arg(reason)).size());
    }

    // Keyed by name, since the order of the rows is not relied on. Names are unique in the table,
    // so no insert replaces an earlier one.
    QHash<QByteArray, quint64> storedCounts() const
    {
        QHash<QByteArray, quint64> counts;
        for (const auto &record : _database->getClientStatusReportingRecords()) {
            counts.insert(record._name, record._count);
        }
        return counts;
    }

    static QJsonObject aggregate(qint64 count, qint64 oldest)
    {
        return QJsonObject{{QStringLiteral("count"), count}, {QStringLiteral("oldest"), oldest}};
    }

private Q_SLOTS:
    // The interval is static and applies to every reporter in this program. At the usual two
    // minutes, the first check would come after the 30-second limits used in the tests.
    void initTestCase()
    {
        // A check every few milliseconds instead of every two minutes.
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
    }

    // The order matters: the config folder decides where the database file goes, and the account
    // needs the URL of a running server.
    void init()
    {
        _configDir = std::make_unique<QTemporaryDir>();
        QVERIFY(ConfigFile::setConfDir(_configDir->path()));
        _server = ServerFixture::startServer(ServerFixture::Options(), &_url);
        QVERIFY(_server);
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _database = QSharedPointer<ClientStatusReportingDatabase>::create(_account.data());
        QVERIFY(_database->isInitialized());
    }

    void cleanup()
    {
        // A report job abandoned by its reporter ends at the next turn of the
        // event loop; nothing of the account may be left running at exit.
        const QWeakPointer<Account> account = _account;
        // The server goes last, so that jobs still ending have their peer. The weak pointer turns
        // null once the last strong reference to the account is gone.
        _database.reset();
        _account.reset();
        QTRY_VERIFY_WITH_TIMEOUT(account.isNull(), 30000);
        _server.reset();
    }

    // Seven statuses fall into four groups. As the numbers are written out, reordering the enum
    // would show up as a status in the wrong group.
    void categories_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("category");

        QTest::newRow("case clash is a sync conflict") << 0 << QByteArray("sync_conflicts");
        QTest::newRow("invalid characters are a sync conflict") << 1 << QByteArray("sync_conflicts");
        QTest::newRow("download server error is a problem") << 2 << QByteArray("problems");
        QTest::newRow("hydration failure is a problem") << 3 << QByteArray("problems");
        QTest::newRow("encryption error") << 4 << QByteArray("e2ee_errors");
        QTest::newRow("upload server error is a problem") << 5 << QByteArray("problems");
        QTest::newRow("virus") << 6 << QByteArray("virus_detected");
        QTest::newRow("the count is no status") << 7 << QByteArray();
    }

    // classifyStatus() is static, so no reporter or request is involved. An unknown status gives
    // an empty category and one warning.
    void categories()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, category);

        Fixtures::LogCapture log;
        QCOMPARE(ClientStatusReportingNetwork::classifyStatus(static_cast<ClientStatusReportingStatus>(status)), category);
        QCOMPARE(log.matching(QStringLiteral("Invalid status:")).size(), category.isEmpty() ? 1 : 0);
    }

    void theReportHoldsTheCounts()
    {
        count(ClientStatusReportingStatus::DownloadError_ServerError, 1000);
        count(ClientStatusReportingStatus::DownloadError_ServerError, 2000);
        count(ClientStatusReportingStatus::DownloadError_ConflictCaseClash, 1500);
        count(ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters, 1700);
        count(ClientStatusReportingStatus::UploadError_ServerError, 1800);
        // Taken before the reporter exists, so a delivery time at or after it can only come from
        // this report.
        const quint64 before = now();

        // Constructing the reporter is enough to start its checks.
        ClientStatusReportingNetwork network(_account.data(), _database);
        QVERIFY(network.isInitialized());
        QTRY_VERIFY_WITH_TIMEOUT(!deliveredReports().isEmpty(), 30000);

        // Both conflict statuses merge into one entry: 1 + 1 gives 2, and of the times 1500 and
        // 1700 the later is expected. Problems stay apart by name, so two server errors at 1000
        // and 2000 give a count of 2 with 2000. Groups without records are still present as empty
        // objects.
        const QJsonObject expected{
            {QStringLiteral("sync_conflicts"), aggregate(2, 1700)},
            {QStringLiteral("problems"), QJsonObject{
                {QStringLiteral("DownloadError.SERVER_ERROR"), aggregate(2, 2000)},
                {QStringLiteral("UploadError.SERVER_ERROR"), aggregate(1, 1800)},
            }},
            {QStringLiteral("virus_detected"), QJsonObject{}},
            {QStringLiteral("e2ee_errors"), QJsonObject{}},
        };
        const auto report = deliveredReports().first();
        QCOMPARE(report.user, QStringLiteral("alice"));
        QCOMPARE(report.document.object(), expected);

        const RecordedRequest request = reportRequests().first();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.url.query(), QStringLiteral("format=json"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // Delivered: counting starts again, and the next report is a day away.
        QTRY_VERIFY_WITH_TIMEOUT(_database->getClientStatusReportingRecords().isEmpty(), 30000);
        // The server has the report before the client has handled the answer, so the emptied table
        // and the new delivery time have to be waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(_database->getLastSentReportTimestamp() >= before, 30000);
        QCOMPARE(reportRequests().size(), 1);
        ChecksShown shown;
        Fixtures::LogCapture log;
        // With a record waiting again, only the interval can hold the next report back; otherwise
        // the checks would stop for want of records.
        count(ClientStatusReportingStatus::E2EeError_General, 3000);
        // Three skipped checks prove that the reporter had its chance to send, which a fixed wait
        // would not.
        QTRY_VERIFY_WITH_TIMEOUT(checksSaying(log, QStringLiteral("interval is not met")) >= 3, 30000);
        QCOMPARE(reportRequests().size(), 1);
        QCOMPARE(_database->getClientStatusReportingRecords().size(), 1);
    }

    void recordsCountedWhileAReportIsOutWaitForTheNextReport()
    {
        count(ClientStatusReportingStatus::DownloadError_ServerError, 1000);
        count(ClientStatusReportingStatus::DownloadError_ServerError, 2000);
        // The server takes the report, then answers late; meanwhile the
        // client counts once more an old status and once a new one.
        auto *diagnostics = _server->dispatcher().handler<DiagnosticsHandler>();
        // Put in front of the regular handler, which matches the same requests and would otherwise
        // answer first.
        _server->dispatcher().prependHandler(std::make_unique<WhileReportIsOut>(&_server->state(), diagnostics, [this] {
            count(ClientStatusReportingStatus::DownloadError_ServerError, 3000);
            count(ClientStatusReportingStatus::UploadError_VirusDetected, 3100);
        }));
        // With a check every 10 ms, an answer held for a second leaves time for many checks while
        // the report is out. The fault applies once, so the second report is answered without
        // delay.
        _server->addFault(Fault::on("PUT", "*").withDelay(1000).once());
        ChecksShown shown;
        Fixtures::LogCapture log;

        ClientStatusReportingNetwork network(_account.data(), _database);
        // The time is 0 until the first delivery has been handled, so any other value marks that
        // moment.
        QTRY_VERIFY_WITH_TIMEOUT(_database->getLastSentReportTimestamp() > 0, 30000);

        // One report, with what was counted when it left; the checks while it
        // was out sent nothing.
        QCOMPARE(reportRequests().size(), 1);
        // Two errors were counted before the report left, at 1000 and 2000; the third, at 3000,
        // must not appear in it.
        const QJsonObject first = deliveredReports().first().document.object();
        QCOMPARE(first.value(QStringLiteral("problems")).toObject(),
            (QJsonObject{{QStringLiteral("DownloadError.SERVER_ERROR"), aggregate(2, 2000)}}));
        QCOMPARE(first.value(QStringLiteral("virus_detected")).toObject(), QJsonObject());
        // The delivery took off only what it carried.
        QCOMPARE(storedCounts(),
            (QHash<QByteArray, quint64>{{"DownloadError.SERVER_ERROR", 1}, {"UploadResult.VIRUS_DETECTED", 1}}));

        // A day later the rest goes out, and then nothing is left.
        _database->setLastSentReportTimestamp(0);
        QTRY_COMPARE_WITH_TIMEOUT(deliveredReports().size(), 2, 30000);
        const QJsonObject second = deliveredReports().last().document.object();
        // Three counted minus two delivered leaves one, carrying the time of the last occurrence.
        QCOMPARE(second.value(QStringLiteral("problems")).toObject(),
            (QJsonObject{{QStringLiteral("DownloadError.SERVER_ERROR"), aggregate(1, 3000)}}));
        QCOMPARE(second.value(QStringLiteral("virus_detected")).toObject(), aggregate(1, 3100));
        QTRY_VERIFY_WITH_TIMEOUT(_database->getClientStatusReportingRecords().isEmpty(), 30000);
        // Deleting must have worked after both deliveries, including the one where the rows had
        // changed meanwhile.
        QVERIFY(log.matching(QStringLiteral("Could not delete records")).isEmpty());
    }

    void nothingIsSentWithoutRecords()
    {
        ChecksShown shown;
        Fixtures::LogCapture log;
        ClientStatusReportingNetwork network(_account.data(), _database);
        QTRY_VERIFY_WITH_TIMEOUT(checksSaying(log, QStringLiteral("no records are queued")) >= 3, 30000);
        QVERIFY(reportRequests().isEmpty());
    }

    // The number is an offset in hours from the present; 0 stands for no stored delivery at all.
    void oneReportADay_data()
    {
        QTest::addColumn<qint64>("lastDelivery");
        QTest::addColumn<bool>("sent");

        QTest::newRow("never delivered: sent") << qint64(0) << true;
        QTest::newRow("delivered an hour ago: not sent") << qint64(-1) << false;
        QTest::newRow("delivered 25 hours ago: sent") << qint64(-25) << true;
        // A stored time ahead of the clock must not hold reports back until the clock has caught
        // up.
        QTest::newRow("delivered in the future: sent") << qint64(1) << true;
    }

    void oneReportADay()
    {
        QFETCH(qint64, lastDelivery);
        QFETCH(bool, sent);

        if (lastDelivery != 0) {
            // The negative offset is converted to unsigned and wraps, and the addition wraps back:
            // for -1 the result is the present minus 3,600,000 ms.
            _database->setLastSentReportTimestamp(now() + lastDelivery * hour);
        }
        count(ClientStatusReportingStatus::UploadError_VirusDetected, 1000);

        ChecksShown shown;
        Fixtures::LogCapture log;
        ClientStatusReportingNetwork network(_account.data(), _database);
        if (sent) {
            QTRY_VERIFY_WITH_TIMEOUT(!deliveredReports().isEmpty(), 30000);
            QCOMPARE(deliveredReports().first().document.object().value(QStringLiteral("virus_detected")).toObject(), aggregate(1, 1000));
        } else {
            // The reason in the log line matters too: the report has to be held back by the
            // interval, not by an empty table.
            QTRY_VERIFY_WITH_TIMEOUT(checksSaying(log, QStringLiteral("interval is not met")) >= 3, 30000);
            QVERIFY(reportRequests().isEmpty());
            QCOMPARE(_database->getClientStatusReportingRecords().size(), 1);
        }
    }

    // An empty warning means that the reporter itself logs nothing about the report for this
    // failure.
    void anUndeliveredReportKeepsTheRecords_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("warning");

        // HTTP status 200 alone is not enough: the code inside the OCS envelope decides as well.
        QTest::newRow("an OCS failure code is not a delivery")
            << Fault::on("PUT", "*").withStatus(200, R"({"ocs":{"meta":{"status":"failure","statuscode":997,"message":"Current user is not logged in"},"data":[]}})", "application/json; charset=utf-8")
            << QString();
        // The two codes in the body disagree, and the one under meta is what appears as
        // codeFromJson in the warning.
        QTest::newRow("an OCS failure inside an accepted answer is logged")
            << Fault::on("PUT", "*").withStatus(200, R"({"ocs":{"data":{"statuscode":200},"meta":{"status":"failure","statuscode":500}}})", "application/json; charset=utf-8")
            << QStringLiteral("Received error when sending client status report statusCode: 200 codeFromJson: 500");
        QTest::newRow("a server error is not a delivery") << Fault::on("PUT", "*").withStatus(500) << QString();
        QTest::newRow("a dropped connection is not a delivery") << Fault::on("PUT", "*").dropped()
                                                               << QStringLiteral("Could not send client status report, no answer from the server:");
    }

    void anUndeliveredReportKeepsTheRecords()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, warning);

        count(ClientStatusReportingStatus::E2EeError_General, 1000);
        // The fault has no limit, so repeated attempts fail in the same way and none can empty the
        // table by succeeding.
        _server->addFault(fault);
        Fixtures::LogCapture log;

        {
            ClientStatusReportingNetwork network(_account.data(), _database);
            // At least one job, not exactly one: as no delivery time is stored after a failure, a
            // following check may send again before the wait ends. Leaving the scope ends the
            // reporter, so the database is quiet when it is examined.
            QTRY_VERIFY_WITH_TIMEOUT(finishedJobs(log) > 0, 30000);
        }

        QCOMPARE(_database->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(_database->getLastSentReportTimestamp(), 0ULL);
        QVERIFY(log.matching(QStringLiteral("Succesfully sent client status report")).isEmpty());
        if (warning.isEmpty()) {
            // This search would also match the debug lines of skipped checks, so no ChecksShown
            // may exist in this test.
            QVERIFY(log.matching(QStringLiteral("client status report")).isEmpty());
        } else {
            QVERIFY(!log.matching(warning).isEmpty());
        }
    }

    void aReportOutWhenTheSenderEndsIsAbandoned()
    {
        count(ClientStatusReportingStatus::E2EeError_General, 1000);
        // Keeps the handle of the fault, whose hit count tells when the request has reached the
        // server.
        const int delay = _server->addFault(Fault::on("PUT", "*").withDelay(60000));
        Fixtures::LogCapture log;

        // Held by pointer so that it can be destroyed in the middle of the test, while its request
        // is unanswered.
        auto network = std::make_unique<ClientStatusReportingNetwork>(_account.data(), _database);
        QTRY_VERIFY_WITH_TIMEOUT(_server->state().faults().hits(delay) >= 1, 30000);
        network.reset();

        // The server took the report, but its answer will find nobody: the
        // job ends at once instead of holding the account for a minute, and
        // the records wait for a later report.
        QTRY_COMPARE_WITH_TIMEOUT(finishedJobs(log), 1, 30000);
        // The delay holds back only the answer, so the server has recorded the report although the
        // client never learns of it. The counts therefore stay, and a later report will carry them
        // again.
        QCOMPARE(deliveredReports().size(), 1);
        QCOMPARE(_database->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(_database->getLastSentReportTimestamp(), 0ULL);
        QVERIFY(log.matching(QStringLiteral("Succesfully sent client status report")).isEmpty());
    }
};

// An event loop without a display is enough here, as timers and network replies need only a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestClientStatusReportingNetwork)
#include "tst_clientstatusreportingnetwork.moc"
