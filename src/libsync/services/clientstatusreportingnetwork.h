#pragma once

#include "core/clientstatusreportingcommon.h"
#include "services/clientstatusreportingrecord.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>

namespace FHX {

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientStatusReportingNetwork();

// The sending side of client status reporting: checks every two minutes
// whether a report is due (something was counted and the last delivery is a
// day old), sends the counts to the server's diagnostics endpoint and, once
// the server confirmed them, takes exactly those counts off the database.
//
// One report is out at a time: a check while the last one is unanswered
// waits for the next check. A report sent again before the first was
// answered would carry the same occurrences twice, and the answers, in any
// order, could no longer tell which rows they cover.
class TESSARINESYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT

public:
    explicit ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    [[nodiscard]] bool isInitialized() const;

    // The report member a status is counted under; empty (with a warning)
    // for a value that is not a status.
    [[nodiscard]] static QByteArray classifyStatus(const ClientStatusReportingStatus status);

    // Milliseconds between two checks whether a report is due; read when an
    // object is made.
    static int clientStatusReportingTrySendTimerInterval;
    // Minimum milliseconds between two delivered reports.
    static quint64 repordSendIntervalMs;

private:
    void init();
    [[nodiscard]] QVariantMap prepareReport(const QList<ClientStatusReportingRecord> &records) const;
    void reportToServerSentSuccessfully(const QList<ClientStatusReportingRecord> &delivered);

private Q_SLOTS:
    void sendReportToServer();

private:
    Account *_account = nullptr;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    // The report on its way; null once its job is gone. The job holds the
    // account, so an unanswered one must not outlive this object.
    QPointer<JsonApiJob> _reportJob;
    bool _reportAnswered = false;
    QMetaObject::Connection _reportAnswer;
};

} // namespace FHX
