#pragma once

#include "preparedsqlquerymanager.h"
#include "rezirlib.h"
#include "sqldatabase.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcDb();

class SqlQuery;

// The per-folder sync journal: one SQLite database in the root of a sync
// folder that keeps, between runs, what the client knows about each file.
//
// Reached from several threads: every operation that touches the database
// holds the recursive mutex for its whole run and connects on demand first.
// A failed statement closes the connection (sqlFail), and the next operation
// connects again.
class REZIR_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // The journal's file name for a folder: ".sync_" + 12 hexadecimal digits +
    // ".db", to be joined with the local folder path by the caller.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);

    // Moves a journal of the old name in `localPath` (which ends with a
    // separator) to `absoluteJournalPath`, together with its companion files.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);

    QString databaseFilePath() const;
    bool exists();

    // The path hash that keys the metadata table (UTF-8 path bytes).
    static qint64 getPHash(const QByteArray &path);

    bool open();
    bool isOpen();
    void close();

    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

private:
    bool checkConnect();
    bool connectSteps();
    bool writeVersionRow(bool *forceRemoteDiscovery);
    int getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &column);
    bool removeColumn(const QString &column);
    bool ensureCorrectEncryptionStatus();

    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);

    SqlDatabase _db;
    const QString _dbFilePath;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    // Set while the connect step runs: a step that failed and closed the
    // connection must not make a nested look-up connect (and migrate) again.
    bool _inConnect = false;
    PreparedSqlQueryManager _queryManager;
};

// The journal mode for a database file by the file system that holds it:
// "DELETE" on FAT media, which cannot hold the shared memory of a write-ahead
// log, "WAL" elsewhere.
REZIR_EXPORT QByteArray defaultJournalMode(const QString &dbPath);

// Replaces how defaultJournalMode tells a path's file-system name, so tests
// can stand for media they cannot mount. An empty function restores the real one.
REZIR_EXPORT void setJournalFileSystemNameLookup(std::function<QString(const QString &path)> lookup);

} // namespace FHX
