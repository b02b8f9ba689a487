#include "account/account.h"
#include "accountfixture.h"
#include "core/clientstatusreportingcommon.h"
#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"
#include "config/configfile.h"
#include "logcapture.h"

#include "diagnosticshandler.h"
#include "serverfixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// Client status reporting as the sync code uses it: problems reported through
// the account end up, counted, in the diagnostics report the server receives.
class TestClientStatusReporting : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _configDir;
    std::unique_ptr<ServerEmulator> _server;
    AccountPtr _account;

    static QVariantMap diagnostics(bool on)
    {
        return QVariantMap{{QStringLiteral("security_guard"), QVariantMap{{QStringLiteral("diagnostics"), on}}}};
    }

    // What the account's database holds, read through a connection of its own.
    QList<ClientStatusReportingRecord> storedRecords() const
    {
        return ClientStatusReportingDatabase(_account.data()).getClientStatusReportingRecords();
    }

    QList<RecordedRequest> reportRequests() const
    {
        return AccountFixture::requestsTo(*_server, QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics"));
    }

    QList<DiagnosticsHandler::Report> deliveredReports() const
    {
        return _server->dispatcher().handler<DiagnosticsHandler>()->reports();
    }

private Q_SLOTS:
    void initTestCase()
    {
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 10;
    }

    void init()
    {
        _configDir = std::make_unique<QTemporaryDir>();
        QVERIFY(ConfigFile::setConfDir(_configDir->path()));
        QUrl url;
        _server = ServerFixture::startServer(ServerFixture::Options(), &url);
        QVERIFY(_server);
        _account = AccountFixture::makeAccount(*_server, url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void cleanup()
    {
        // The account ends once no report job holds it any more; nothing of it
        // may still be running when the program exits.
        const QWeakPointer<Account> account = _account;
        _account.reset();
        QTRY_VERIFY_WITH_TIMEOUT(account.isNull(), 30000);
        _server.reset();
    }

    void reportedProblemsReachTheServer()
    {
        _account->setCapabilities(diagnostics(true));
        _account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ServerError);
        _account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ServerError);
        _account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictCaseClash);

        QTRY_VERIFY_WITH_TIMEOUT(!deliveredReports().isEmpty(), 30000);
        const QJsonObject report = deliveredReports().first().document.object();
        QCOMPARE(report.keys(), (QStringList{QStringLiteral("e2ee_errors"), QStringLiteral("problems"), QStringLiteral("sync_conflicts"), QStringLiteral("virus_detected")}));
        QCOMPARE(report.value(QStringLiteral("problems")).toObject().keys(), QStringList{QStringLiteral("DownloadError.SERVER_ERROR")});
        QCOMPARE(report.value(QStringLiteral("problems"))[QStringLiteral("DownloadError.SERVER_ERROR")][QStringLiteral("count")].toInteger(), 2);
        QCOMPARE(report.value(QStringLiteral("sync_conflicts"))[QStringLiteral("count")].toInteger(), 1);
        QVERIFY(report.value(QStringLiteral("sync_conflicts"))[QStringLiteral("oldest")].toInteger() > 0);
        QVERIFY(report.value(QStringLiteral("virus_detected")).toObject().isEmpty());
        QVERIFY(report.value(QStringLiteral("e2ee_errors")).toObject().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(storedRecords().isEmpty(), 30000);
    }

    void anAccountLetGoEndsWithItsLastReport()
    {
        // Every report fails, slowly: the records stay, and every check
        // would find a report due.
        _server->addFault(Fault::on("PUT", "*").withStatus(500).withDelay(300));
        _account->setCapabilities(diagnostics(true));
        _account->reportClientStatus(ClientStatusReportingStatus::UploadError_ServerError);
        QTRY_VERIFY_WITH_TIMEOUT(!reportRequests().isEmpty(), 30000);

        // The owner lets go, most likely while a report is out: the account
        // goes when that report is answered, instead of being kept by one
        // report after the other.
        const QWeakPointer<Account> account = _account;
        _account.reset();
        QTRY_VERIFY_WITH_TIMEOUT(account.isNull(), 30000);
    }

    void withdrawingTheFeatureAbandonsTheReportOut()
    {
        _server->addFault(Fault::on("PUT", "*").withDelay(60000));
        _account->setCapabilities(diagnostics(true));
        _account->reportClientStatus(ClientStatusReportingStatus::UploadError_ServerError);
        QTRY_VERIFY_WITH_TIMEOUT(!reportRequests().isEmpty(), 30000);
        Fixtures::LogCapture log;

        _account->setCapabilities(diagnostics(false));
        // The job ends at once instead of waiting a minute for the answer, and
        // the count waits for a later report.
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("FINISHED WITH STATUS")).size(), 1, 30000);
        QCOMPARE(storedRecords().size(), 1);
    }

    void invalidStatusesAreRefused_data()
    {
        QTest::addColumn<int>("status");

        QTest::newRow("the number of statuses") << 7;
        QTest::newRow("a negative value") << -1;
    }

    void invalidStatusesAreRefused()
    {
        QFETCH(int, status);

        // Nothing is sent while the last delivery is fresh, so the rows stay.
        ClientStatusReportingDatabase(_account.data()).setLastSentReportTimestamp(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()));
        _account->setCapabilities(diagnostics(true));
        Fixtures::LogCapture log;

        _account->reportClientStatus(static_cast<ClientStatusReportingStatus>(status));
        QCOMPARE(log.matching(QStringLiteral("Trying to report invalid status: %1").arg(status)).size(), 1);
        QVERIFY(storedRecords().isEmpty());

        _account->reportClientStatus(ClientStatusReportingStatus::UploadError_VirusDetected);
        QCOMPARE(storedRecords().size(), 1);
    }

    void reportingFollowsTheServersWish()
    {
        ClientStatusReportingDatabase(_account.data()).setLastSentReportTimestamp(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()));

        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        QVERIFY(storedRecords().isEmpty());

        _account->setCapabilities(diagnostics(true));
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        // A capabilities update that keeps the feature keeps the reporter.
        _account->setCapabilities(diagnostics(true));
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        QCOMPARE(storedRecords().value(0)._count, 2ULL);

        _account->setCapabilities(diagnostics(false));
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
        QCOMPARE(storedRecords().value(0)._count, 2ULL);
    }
};

QTEST_GUILESS_MAIN(TestClientStatusReporting)
#include "tst_clientstatusreporting.moc"
