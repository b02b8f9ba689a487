#pragma once

#include "services/clientstatusreportingcommon.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>

namespace FHX {

class Account;
class ClientStatusReportingDatabase;

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientStatusReportingNetwork();

// The sending side of client status reporting: checks every two minutes
// whether a report is due (something was counted and the last delivery is a
// day old), sends the counts to the server's diagnostics endpoint and, once
// the server confirmed them, starts counting from zero.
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
    [[nodiscard]] QVariantMap prepareReport() const;
    void reportToServerSentSuccessfully();

private Q_SLOTS:
    void sendReportToServer();

private:
    Account *_account = nullptr;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
};

} // namespace FHX
