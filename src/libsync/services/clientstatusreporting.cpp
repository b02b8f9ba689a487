/*
 * Sets up the database and the sending side of status reporting for one account, and turns each
 * reported status into a database record. Setup runs in a fixed order, names, database, sender,
 * and stops at the first part that fails. Reporting itself only writes to the database; the sender
 * reads from there on its own timer.
 */
#include "services/clientstatusreporting.h"

#include "services/clientstatusreportingdatabase.h"
#include "services/clientstatusreportingnetwork.h"

#include <QtCore/QDateTime>

namespace FHX {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "stratovel.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int i = 0; i < static_cast<int>(ClientStatusReportingStatus::Count); ++i) {
        const auto statusString = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
        if (!statusString.isEmpty()) {
            _statusStrings[i] = statusString;
        }
    }

    // Statuses without a name were skipped above, so a single gap leaves the table one entry short
    // of Count and setup ends here.
    if (_statusStrings.size() < static_cast<int>(ClientStatusReportingStatus::Count)) {
        return;
    }

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized()) {
        return;
    }

    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    if (!_reporter->isInitialized()) {
        return;
    }

    _isInitialized = true;
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The sending side goes first: it shares the database.
    _reporter.reset();
    // With the sender gone, this drops the reference held here, and the last one closes the
    // database file.
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(const ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }

    // Unsigned, so that negative values are refused as well.
    if (static_cast<unsigned int>(status) >= static_cast<unsigned int>(ClientStatusReportingStatus::Count)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }

    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(static_cast<int>(status));
    record._status = static_cast<int>(status);
    record._count = 1;
    record._lastOccurrence = static_cast<quint64>(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    // A failure ends in the log only; the caller is not told.
    const auto result = _database->setClientStatusReportingRecord(record);
    if (!result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

} // namespace FHX
