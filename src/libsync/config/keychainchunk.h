#pragma once

#include "config/keychainentryowner.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <qt6keychain/keychain.h>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcKeychainChunk();

// Values that can be long are kept in the credential store as a row of entries
// of at most ChunkSize bytes each: the first under the key K itself, the others
// under K.1 to K.9. The jobs here write, read and delete such a row, one store
// job at a time.
//
// A job runs asynchronously (start(), then finished()) or synchronously
// (exec(), which waits in a local event loop, so other events are handled while
// it waits). It ends with exactly one finished() and, unless told otherwise,
// deletes itself afterwards.
//
// A job bound to an account (a KeychainEntryOwner) names each entry with AbstractCredentials::keychainKey
// (the chunk's name as user part, the account's URL and id), so K.1 reads
// "<app>_K.1:<url>/:<id>". A job without account names its entries after the
// process's application name, "_" and the key given to the constructor.
//
// A write first removes every chunk of the value it replaces, so a shorter
// value never reads back with an older value's tail, and refuses a value of
// more than ChunkSize * MaxChunks bytes with an error instead of cutting it.
namespace KeychainChunk {

    // Bytes per store entry.
    inline constexpr qsizetype ChunkSize = 2048;
    // Entries per value: a value holds at most ChunkSize * MaxChunks bytes.
    inline constexpr int MaxChunks = 10;

    class TESSARINESYNC_EXPORT Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const;
        QString errorString() const;

        QByteArray binaryData() const;
        QString textData() const;

        bool insecureFallback() const;

        bool autoDelete() const;
        void setAutoDelete(bool autoDelete);

        void setAppName(const QString &appName);

    protected:
        // Puts the application name and "_" in front of the key.
        void jobKeyPrependAppName(QString &key);
        // The store's name of chunk `index` of the value. Account entries are
        // named with `appName` (empty: the process's application name).
        QString chunkKey(int index, const QString &appName = {}) const;
        // Records the end of the job, emits finished() through `emitFinished`
        // and schedules the deletion when asked to.
        void finish();
        virtual void emitFinished() = 0;

        // Taken when the job is made, so a job outliving its account still
        // names its entries and never reads a freed account.
        void bindAccount(const KeychainEntryOwner *account);

        QString _serviceName;
        bool _accountBound = false;
        QString _accountUrl;
        QString _accountId;
        QString _key;
        QString _appName;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        // Account entries are named without the account id, as older
        // versions stored them.
        bool _keychainMigration = false;

        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;

        int _chunkCount = 0;
        QByteArray _chunkBuffer;

        // Set once finished() was emitted, so exec() never waits for a
        // finished() that has already passed.
        bool _finished = false;
    };

    class TESSARINESYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT
    public:
        ReadJob(const KeychainEntryOwner *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
        ReadJob(const QString &key, QObject *parent = nullptr);

        void start();
        // False when the value could not be read; a missing value leaves
        // error() at EntryNotFound and logs nothing.
        bool exec();

    Q_SIGNALS:
        void finished(FHX::KeychainChunk::ReadJob *incomingJob);

    private Q_SLOTS:
        void slotReadJobDone(QKeychain::Job *incomingJob);

    private:
        void readChunk();
        void emitFinished() override;
    };

    class TESSARINESYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(const KeychainEntryOwner *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

        void start();
        // False when the value is too long or the store refused a chunk.
        bool exec();

    Q_SIGNALS:
        void finished(FHX::KeychainChunk::WriteJob *incomingJob);

    private Q_SLOTS:
        void slotWriteJobDone(QKeychain::Job *incomingJob);
        void slotOldChunkDeleted(QKeychain::Job *incomingJob);

    private:
        void deleteOldChunk();
        void emitFinished() override;
    };

    class TESSARINESYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(const KeychainEntryOwner *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);
        DeleteJob(const QString &key, QObject *parent = nullptr);

        void start();
        bool exec();

    Q_SIGNALS:
        void finished(FHX::KeychainChunk::DeleteJob *incomingJob);

    private Q_SLOTS:
        void slotDeleteJobDone(QKeychain::Job *incomingJob);

    private:
        void deleteChunk();
        void emitFinished() override;
    };

} // namespace KeychainChunk

// "[<error name>] <error text> (key=<entry>)", or "null keychain job".
TESSARINESYNC_EXPORT QString formatKeychainJobError(const QKeychain::Job *job);

} // namespace FHX
