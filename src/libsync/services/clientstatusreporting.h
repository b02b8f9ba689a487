#pragma once

#include "core/clientstatusreportingcommon.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSharedPointer>

#include <memory>

namespace FHX {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientStatusReporting();

// Client status reporting of one account: counts the client problems the sync
// code reports in the account's client status database, and sends the counts
// to the server once a day. Exists while the server asks for diagnostics.
//
// When any part fails to set up, every event is dropped silently for the
// object's whole life.
class TESSARINESYNC_EXPORT ClientStatusReporting
{
    Q_DISABLE_COPY(ClientStatusReporting)

public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();

private:
    // Events reach this object only through its account, which hands them
    // on through the services factory that made it.
    friend class StandardAccountServicesFactory;

    void reportClientStatus(const ClientStatusReportingStatus status) const;

    bool _isInitialized = false;
    QHash<int, QByteArray> _statusStrings;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace FHX
