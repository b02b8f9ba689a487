/*
 * Keeps the counts of client problems in an SQLite file, together with two values in a key and
 * value table: the time of the last report and a fingerprint of the status names. The constructor
 * opens the file, creates both tables and compares the fingerprint, and only then marks the object
 * usable. After that, occurrences are counted up row by row, read out for a report, and subtracted
 * again once that report was delivered.
 */
#include "services/clientstatusreportingdatabase.h"

#include "account/account.h"
#include "core/clientstatusreportingcommon.h"
#include "config/configfile.h"
#include "common/sqldatabase.h"
#include "common/sqlquery.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QMutexLocker>

namespace FHX {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "stratovel.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {

    // Both keys name rows in files that outlive the program run. With a changed key the stored
    // value is no longer found: the time then reads as 0, and a missing fingerprint empties the
    // counts.
    constexpr char lastSentReportTimestampKey[] = "lastClientStatusReportSentTime";
    constexpr char statusNamesHashKey[] = "statusNamesHash";

    // The statements bind by name; SQLite numbers the names in order of their
    // first appearance, and SqlQuery binds by that number.
    constexpr char setRecordSql[] =
        "INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) VALUES(:name, :status, :count, :lastOccurrence) "
        "ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;";
    // :lastOccurrence appears twice in the statement but keeps its first number, 4, so one bind
    // fills both places.
    enum SetRecordParameter {
        NameParameter = 1,
        StatusParameter = 2,
        CountParameter = 3,
        LastOccurrenceParameter = 4,
    };

    constexpr char subtractDeliveredSql[] = "UPDATE clientstatusreporting SET count = count - :count WHERE name = :name";
    // The count comes first here because the UPDATE mentions :count before :name, unlike the
    // insert above.
    enum SubtractDeliveredParameter {
        DeliveredCountParameter = 1,
        DeliveredNameParameter = 2,
    };

    constexpr char readKeySql[] = "SELECT value FROM keyvalue WHERE key = (:key)";
    constexpr char writeKeySql[] = "INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);";
    // Shared by the read and the write statement, as :key comes first in both; the read has no
    // second parameter.
    enum KeyValueParameter {
        KeyParameter = 1,
        ValueParameter = 2,
    };

    // The columns of "SELECT * FROM clientstatusreporting", as the table is made.
    enum RecordColumn {
        NameColumn = 0,
        StatusColumn = 1,
        CountColumn = 2,
        LastOccurrenceColumn = 3,
    };

} // namespace

// Each failed step returns early and leaves _isInitialized false, which is how the owner learns of
// it.
ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
    : _database(std::make_unique<SqlDatabase>())
{
    // Opens the file only this connection uses, made readable by the user only.
    const QString dbPath = makeDbPath(account);
    if (!_database->openOrCreateReadWrite(dbPath)) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    SqlQuery createStatusTable(*_database);
    // RecordColumn relies on this column order, since the rows are read with SELECT *. The primary
    // key on name is what ON CONFLICT(name) in the insert needs to find an existing row.
    if (createStatusTable.prepare("CREATE TABLE IF NOT EXISTS clientstatusreporting(name VARCHAR(4096) PRIMARY KEY,status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))") != 0
        || !createStatusTable.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client clientstatusreporting table:" << createStatusTable.error();
        return;
    }

    SqlQuery createKeyValueTable(*_database);
    if (createKeyValueTable.prepare("CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))") != 0
        || !createKeyValueTable.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client keyvalue table:" << createKeyValueTable.error();
        return;
    }

    // Needs both tables: it reads the fingerprint from one and may empty the other.
    if (!updateStatusNamesHash()) {
        return;
    }

    _isInitialized = true;
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    // Opening may have failed in the constructor, and then there is nothing to close.
    if (_database->isOpen()) {
        _database->close();
    }
}

QString ClientStatusReportingDatabase::makeDbPath(const Account *account) const
{
    // Both values go into one arg() call, so a "%2" inside the user name is not taken for a
    // placeholder. Another user or another server URL leads to another file.
    const QString userAtServer = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const QByteArray digest = QCryptographicHash::hash(userAtServer.toUtf8(), QCryptographicHash::Md5);
    // Six bytes of the digest give 12 hex digits, so the name has 25 characters: 10 for the
    // prefix, 12 digits and 3 for the ending. Changing this scheme would leave existing counts
    // behind in the old file.
    const QString dbName = QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest.left(6).toHex()));
    return ConfigFile().configPath() + dbName;
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }

    QMutexLocker locker(&_mutex);

    // Declared after the locker and therefore destroyed before it, so the statement is finished
    // while the lock is still held.
    SqlQuery query(*_database);
    if (query.prepare(setRecordSql) != 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << query.error();
        return query.error();
    }
    query.bindValue(NameParameter, record._name);
    // Takes effect for a new row only; on a conflict the statement changes just the count and the
    // time.
    query.bindValue(StatusParameter, record._status);
    // A new row starts at one; an existing one is counted up by the statement.
    query.bindValue(CountParameter, 1);
    // Example: a status first seen at 1000 gets the row count 1, time 1000; seen again at 5000,
    // the row becomes count 2, time 5000.
    query.bindValue(LastOccurrenceParameter, record._lastOccurrence);
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << query.error();
        return query.error();
    }
    return {};
}

QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QMutexLocker locker(&_mutex);

    QList<ClientStatusReportingRecord> records;

    SqlQuery query(*_database);
    if (query.prepare("SELECT * FROM clientstatusreporting") != 0 || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get records from clientstatusreporting:" << query.error();
        // The list is still empty here, so to the caller a failed query looks the same as a table
        // without rows.
        return records;
    }

    while (true) {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcClientStatusReportingDatabase) << "Could not get records from clientstatusreporting:" << query.error();
            // Drops the rows already read. The sender then sees no records, skips this report and
            // asks again at a later check.
            return {};
        }
        if (!next.hasData) {
            break;
        }
        ClientStatusReportingRecord record;
        record._status = query.intValue(StatusColumn);
        record._name = query.baValue(NameColumn);
        record._count = query.int64Value(CountColumn);
        record._lastOccurrence = query.int64Value(LastOccurrenceColumn);
        records.push_back(record);
    }
    return records;
}

// Empties the table whatever the counts are, as needed when the status names changed. Delivered
// reports go through the overload below, which keeps newer occurrences.
Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    SqlQuery query(*_database);
    if (query.prepare("DELETE FROM clientstatusreporting") != 0 || !query.exec()) {
        const QString errorMessage = query.error();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << errorMessage;
        return errorMessage;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords(const QList<ClientStatusReportingRecord> &delivered) const
{
    // Held over the subtraction and the final DELETE, so no occurrence can be counted between the
    // two.
    QMutexLocker locker(&_mutex);

    for (const auto &record : delivered) {
        SqlQuery query(*_database);
        if (query.prepare(subtractDeliveredSql) != 0) {
            qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << query.error();
            return query.error();
        }
        // Example: a report carried 5 and 2 more were counted while it was under way. The row
        // holds 7, and 7 - 5 leaves 2 for the next report; without the newer ones it would reach 0
        // and be removed below.
        query.bindValue(DeliveredCountParameter, record._count);
        query.bindValue(DeliveredNameParameter, record._name);
        // A record whose row no longer exists matches nothing, which SQLite does not treat as an
        // error.
        if (!query.exec()) {
            qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << query.error();
            return query.error();
        }
    }

    SqlQuery query(*_database);
    if (query.prepare("DELETE FROM clientstatusreporting WHERE count <= 0") != 0 || !query.exec()) {
        const QString errorMessage = query.error();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << errorMessage;
        return errorMessage;
    }
    return {};
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    QMutexLocker locker(&_mutex);

    SqlQuery query(*_database);
    if (query.prepare(writeKeySql) != 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not set last sent report timestamp from keyvalue table. No such record:" << lastSentReportTimestampKey;
        return;
    }
    query.bindValue(KeyParameter, QByteArray(lastSentReportTimestampKey));
    // The value column is declared VARCHAR, so SQLite stores the number as text. The primary key
    // on key makes each write replace the previous time instead of adding a row.
    query.bindValue(ValueParameter, timestamp);
    if (!query.exec()) {
        // The earlier time stays in place, so the sender goes on measuring its interval from that
        // one.
        qCWarning(lcClientStatusReportingDatabase) << "Could not set last sent report timestamp from keyvalue table. No such record:" << lastSentReportTimestampKey;
    }
}

quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    QMutexLocker locker(&_mutex);

    SqlQuery query(*_database);
    if (query.prepare(readKeySql) != 0) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    query.bindValue(KeyParameter, QByteArray(lastSentReportTimestampKey));
    // next() runs only after a successful exec(); otherwise a default result goes through the same
    // checks.
    const auto next = query.exec() ? query.next() : SqlQuery::NextResult();
    if (!next.ok) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    if (!next.hasData) {
        qCDebug(lcClientStatusReportingDatabase) << "No timestamp found for client status report. It was not sent yet.";
        // The sender subtracts this value from the current time, so 0 makes the difference far
        // longer than a day and a report is due at the next check.
        return 0;
    }
    return query.int64Value(0);
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    QMutexLocker locker(&_mutex);

    SqlQuery query(*_database);
    if (query.prepare(writeKeySql) != 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << query.error();
        return query.error();
    }
    query.bindValue(KeyParameter, QByteArray(statusNamesHashKey));
    query.bindValue(ValueParameter, hash);
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << query.error();
        return query.error();
    }
    return {};
}

// The empty results below can't equal a computed fingerprint of 32 hex digits, so a missing or
// unreadable one counts as changed names.
QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    QMutexLocker locker(&_mutex);

    SqlQuery query(*_database);
    if (query.prepare(readKeySql) != 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash:" << query.error();
        return {};
    }
    query.bindValue(KeyParameter, QByteArray(statusNamesHashKey));
    const auto next = query.exec() ? query.next() : SqlQuery::NextResult();
    if (!next.ok) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash:" << query.error();
        return {};
    }
    if (!next.hasData) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash. No such record:" << statusNamesHashKey;
        return {};
    }
    return query.baValue(0);
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    QByteArray statusNamesConcatenated;
    for (int i = 0; i < static_cast<int>(ClientStatusReportingStatus::Count); ++i) {
        // The names are joined in the order of their numbers, so swapping two different names
        // normally changes the fingerprint as well. That matters because rows store the number
        // next to the name.
        statusNamesConcatenated += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    }
    // The number of statuses goes in too, so adding one whose name is empty still changes the
    // fingerprint.
    statusNamesConcatenated += QByteArray::number(static_cast<int>(ClientStatusReportingStatus::Count));
    const QByteArray statusNamesHashCurrent = QCryptographicHash::hash(statusNamesConcatenated, QCryptographicHash::Md5).toHex();

    // A new file has no fingerprint yet, so it takes the path below: the delete finds no rows and
    // the first fingerprint is stored.
    if (statusNamesHashCurrent == getStatusNamesHash()) {
        return true;
    }

    // Rows counted under an older list of names must not be reported under
    // the new one.
    if (!deleteClientStatusReportingRecords()) {
        return false;
    }
    // Stored only after the rows are gone. If the delete fails, the old fingerprint remains and
    // the next start tries again; in the opposite order, old rows would pass as counted under the
    // new names.
    if (!setStatusNamesHash(statusNamesHashCurrent)) {
        return false;
    }
    return true;
}

bool ClientStatusReportingDatabase::isInitialized() const
{
    return _isInitialized;
}

} // namespace FHX
