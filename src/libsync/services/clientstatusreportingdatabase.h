#pragma once

#include "services/clientstatusreportingrecord.h"
#include "common/result.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QString>

#include <memory>

namespace FHX {

class Account;
class SqlDatabase;

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientStatusReportingDatabase();

// The per-account store of client status reporting: one row per kind of
// client problem since the last delivered report (how often, when last), the
// time of the last delivery and a fingerprint of the list of status names.
// A file of its own per user and server in the configuration folder, readable
// by the user only.
//
// Usable only when isInitialized(). Every statement is serialised by the
// object's own lock.
class TESSARINESYNC_EXPORT ClientStatusReportingDatabase
{
    Q_DISABLE_COPY(ClientStatusReportingDatabase)

public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();

    // Counts one more occurrence of the record's status; a new status gets a
    // row of its own with the count 1.
    [[nodiscard]] Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    // Every row, in the order the database returns them.
    [[nodiscard]] QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    [[nodiscard]] Result<void, QString> deleteClientStatusReportingRecords() const;
    // Takes the counts of a delivered report off the rows it was built from;
    // a row goes when nothing is left of it. Occurrences counted after the
    // report was built stay for the next one.
    [[nodiscard]] Result<void, QString> deleteClientStatusReportingRecords(const QList<ClientStatusReportingRecord> &delivered) const;

    // Milliseconds since the epoch (UTC) of the last delivered report.
    void setLastSentReportTimestamp(quint64 timestamp) const;
    // 0 when no report was delivered yet or the value cannot be read.
    [[nodiscard]] quint64 getLastSentReportTimestamp() const;

    [[nodiscard]] Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;
    // Empty when none is stored or it cannot be read.
    [[nodiscard]] QByteArray getStatusNamesHash() const;

    [[nodiscard]] bool isInitialized() const;

private:
    [[nodiscard]] QString makeDbPath(const Account *account) const;
    // Empties the table when the list of status names changed since the rows
    // were counted, and stores the new fingerprint.
    [[nodiscard]] bool updateStatusNamesHash() const;

    std::unique_ptr<SqlDatabase> _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace FHX
