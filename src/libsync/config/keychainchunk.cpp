/*
 * Moves long values in and out of the credential store by cutting them into numbered entries and
 * handling these strictly one after another. Each job is a chain: a method launches one QtKeychain
 * job, its finished signal enters a slot, and the slot launches the next one or calls finish().
 * The chain's state sits in the shared base class: _chunkCount tracks the position in the row,
 * _chunkBuffer holds the bytes gathered or still to be written, and _error the outcome. The exec()
 * methods run the same chain inside a local event loop.
 */
#include "config/keychainchunk.h"

#include "core/abstractcredentials.h"
#include "config/theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

namespace FHX {

Q_LOGGING_CATEGORY(lcKeychainChunk, "stratovel.sync.credentials.keychainchunk", QtInfoMsg)

namespace KeychainChunk {

    // Both names are set here, before a derived constructor's body runs, because the constructors
    // without an account already need _appName to build their key.
    Job::Job(QObject *parent)
        : QObject(parent)
        , _serviceName(Theme::instance()->appName())
        , _appName(QCoreApplication::applicationName())
    {
    }

    Job::~Job() = default;

    QKeychain::Error Job::error() const
    {
        return _error;
    }

    QString Job::errorString() const
    {
        return _errorString;
    }

    // A read job's data is complete only after it has finished without an error. A write job uses
    // the buffer up as it stores, so nothing is left here at its end.
    QByteArray Job::binaryData() const
    {
        return _chunkBuffer;
    }

    // Decodes the joined bytes and not each chunk: chunks are cut by byte count, so a multi-byte
    // UTF-8 character may lie across two entries.
    QString Job::textData() const
    {
        return QString::fromUtf8(_chunkBuffer);
    }

    bool Job::insecureFallback() const
    {
        return _insecureFallback;
    }

    bool Job::autoDelete() const
    {
        return _autoDelete;
    }

    void Job::setAutoDelete(bool autoDelete)
    {
        _autoDelete = autoDelete;
    }

    // Matters for account-bound reads only. ReadJob passes _appName to chunkKey(), the write and
    // delete jobs leave that argument empty, and a key without an account got its prefix in the
    // constructor, before this can be called.
    void Job::setAppName(const QString &appName)
    {
        _appName = appName;
    }

    void Job::jobKeyPrependAppName(QString &key)
    {
        key = _appName + QLatin1Char('_') + key;
    }

    // Index 0 gives the bare key, so a value that fits into one entry has no number in its name;
    // index 3 of key K gives K.3. Without an account, `appName` is not used.
    QString Job::chunkKey(int index, const QString &appName) const
    {
        const QString name = index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
        if (!_accountBound) {
            return name;
        }
        return AbstractCredentials::keychainKey(_accountUrl, name, _keychainMigration ? QString() : _accountId, appName);
    }

    // A null account leaves the job unbound, and chunkKey() then adds neither URL nor id to the
    // name.
    void Job::bindAccount(const KeychainEntryOwner *account)
    {
        _accountBound = account != nullptr;
        if (account) {
            _accountUrl = account->url().toString();
            _accountId = account->id();
        }
    }

    // The flag is set before the signal, so a receiver already sees the job as ended. Members are
    // still used after the signal, so a directly connected slot must not delete the job; it may
    // call setAutoDelete(false) to keep it, as the setting is read only afterwards.
    void Job::finish()
    {
        _finished = true;
        emitFinished();
        if (_autoDelete) {
            deleteLater();
        }
    }

    // --- read ---

    ReadJob::ReadJob(const KeychainEntryOwner *account, const QString &key, bool keychainMigration, QObject *parent)
        : Job(parent)
    {
        bindAccount(account);
        _key = key;
        _keychainMigration = keychainMigration;
    }

    ReadJob::ReadJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    // Resets what an earlier run left behind, so a job whose automatic deletion is off can be
    // started again.
    void ReadJob::start()
    {
        _finished = false;
        _chunkCount = 0;
        _chunkBuffer.clear();
        _error = QKeychain::NoError;
        _errorString.clear();
        readChunk();
    }

    void ReadJob::readChunk()
    {
        auto job = new QKeychain::ReadPasswordJob(_serviceName, this);
        // The slot still needs the result and releases the store job itself with deleteLater().
        // The parent takes care of it if this object is destroyed first.
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(_chunkCount, _appName));
        connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
        job->start();
    }

    // Appends the chunk and asks for the next one until an entry is missing. A value of 5000 bytes
    // arrives as 2048, 2048 and 904 bytes; the fourth read, for K.3, reports EntryNotFound while
    // _chunkCount is 3, which is a normal end. The same error at count 0 means that there is no
    // value at all and is kept as the job's error.
    void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
    {
        incomingJob->deleteLater();
        const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);

        if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            _chunkBuffer.append(readJob->binaryData());
            ++_chunkCount;
            if (_chunkCount < MaxChunks) {
                readChunk();
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << readJob->key() << "reached, ignoring after" << MaxChunks;
        } else if (incomingJob->error() != QKeychain::EntryNotFound || _chunkCount == 0) {
            // Chunks read before the failure stay in the buffer, so users of start() must check
            // error() before they take the data. exec() empties the buffer itself.
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            qCWarning(lcKeychainChunk) << "Unable to read" << incomingJob->key() << "chunk" << _chunkCount << formatKeychainJobError(incomingJob);
        }
        // A missing later chunk is where the value ends.
        finish();
    }

    bool ReadJob::exec()
    {
        QEventLoop waitLoop;
        // Connected before start(), so that no finished() is missed. A quit() that comes before
        // the loop runs has no effect, hence the check of _finished below.
        connect(this, &ReadJob::finished, &waitLoop, &QEventLoop::quit);
        start();
        if (!_finished) {
            waitLoop.exec();
        }

        if (_error != QKeychain::NoError) {
            _chunkCount = 0;
            _chunkBuffer.clear();
            if (_error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
            }
            return false;
        }
        return true;
    }

    // The signal carries the concrete job type, so each derived class has to emit its own and
    // finish() reaches it through this override.
    void ReadJob::emitFinished()
    {
        Q_EMIT finished(this);
    }

    // --- write ---

    WriteJob::WriteJob(const KeychainEntryOwner *account, const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        bindAccount(account);
        _key = key;
        _chunkBuffer = data;
    }

    WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _key = key;
        _chunkBuffer = data;
        jobKeyPrependAppName(_key);
    }

    // Checks the size, then clears the old chunks, then writes. The run uses up _chunkBuffer, so
    // storing a value again takes a new job.
    void WriteJob::start()
    {
        _finished = false;
        _chunkCount = 0;
        _error = QKeychain::NoError;
        _errorString.clear();

        // Storing only the first chunks of a longer value would hand a cut value
        // to the next reader while reporting success; refuse it whole instead,
        // so the stored value stays what it was.
        if (_chunkBuffer.size() > ChunkSize * MaxChunks) {
            // The limit is 10 times 2048, so a value of 20480 bytes still passes and one of 20481
            // bytes is refused before the store is touched.
            qCWarning(lcKeychainChunk) << "Maximum chunk count exceeded while writing" << _key << "value of" << _chunkBuffer.size()
                                       << "bytes, refusing more than" << MaxChunks << "chunks";
            _error = QKeychain::OtherError;
            _errorString = QCoreApplication::translate("KeychainChunk", "The value is too long for the credential store (%1 bytes, at most %2).")
                               .arg(_chunkBuffer.size())
                               .arg(ChunkSize * MaxChunks);
            _chunkBuffer.clear();
            finish();
            return;
        }

        if (_chunkBuffer.isEmpty()) {
            // Nothing to store; exec() must not wait for a store that never answers.
            finish();
            return;
        }

        // Chunks of an older, longer value would be appended to the new one by
        // the next read: clear every chunk place first. All of them, not only
        // up to the first gap, so no leftover behind a gap can ever join a
        // later value.
        deleteOldChunk();
    }

    // During this phase _chunkCount is the index of the place being cleared, from K itself up to
    // K.9.
    void WriteJob::deleteOldChunk()
    {
        auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(_chunkCount));
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotOldChunkDeleted);
        job->start();
    }

    // A place that was already empty counts as cleared, since most values fill only a few of them.
    // Any other error ends the job before the first new chunk is written.
    void WriteJob::slotOldChunkDeleted(QKeychain::Job *incomingJob)
    {
        incomingJob->deleteLater();
        if (incomingJob->error() != QKeychain::NoError && incomingJob->error() != QKeychain::EntryNotFound) {
            // The old value may be partly gone, but a reader never gets a
            // mixture: writing stops here and the caller learns why.
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            qCWarning(lcKeychainChunk) << "Unable to delete old chunk" << incomingJob->key() << "before writing" << _errorString;
            _chunkBuffer.clear();
            finish();
            return;
        }

        ++_chunkCount;
        if (_chunkCount < MaxChunks) {
            deleteOldChunk();
            return;
        }
        // Writing numbers its chunks from 0 again. The null argument below tells the slot that no
        // write has finished yet, so it goes straight to the first chunk.
        _chunkCount = 0;
        slotWriteJobDone(nullptr);
    }

    // Both the start of the writing phase and the handler of each finished chunk. For 5000 bytes
    // it stores 2048 under K, 2048 under K.1 and 904 under K.2; the next call finds the buffer
    // empty and finishes. An error empties the buffer too, so it leaves by the same exit, with
    // _error set.
    void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
    {
        if (incomingJob) {
            incomingJob->deleteLater();
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            if (_error != QKeychain::NoError) {
                qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
                _chunkBuffer.clear();
            }
        }

        if (_chunkBuffer.isEmpty()) {
            finish();
            return;
        }

        // left() returns what remains when that is less than a full chunk, so the last entry may
        // be shorter. Removing exactly chunk.size() bytes keeps the buffer equal to what is still
        // unwritten.
        const QByteArray chunk = _chunkBuffer.left(ChunkSize);
        _chunkBuffer.remove(0, chunk.size());
        const int index = _chunkCount;
        ++_chunkCount;

        auto job = new QKeychain::WritePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(index));
        job->setBinaryData(chunk);
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
        job->start();
    }

    // Waits like ReadJob::exec(). An empty value also returns true, as start() then finishes at
    // once without an error.
    bool WriteJob::exec()
    {
        QEventLoop waitLoop;
        connect(this, &WriteJob::finished, &waitLoop, &QEventLoop::quit);
        start();
        if (!_finished) {
            waitLoop.exec();
        }

        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
            return false;
        }
        return true;
    }

    void WriteJob::emitFinished()
    {
        Q_EMIT finished(this);
    }

    // --- delete ---

    DeleteJob::DeleteJob(const KeychainEntryOwner *account, const QString &key, bool keychainMigration, QObject *parent)
        : Job(parent)
    {
        bindAccount(account);
        _key = key;
        _keychainMigration = keychainMigration;
    }

    DeleteJob::DeleteJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    void DeleteJob::start()
    {
        _finished = false;
        _chunkCount = 0;
        _error = QKeychain::NoError;
        _errorString.clear();
        deleteChunk();
    }

    // Deletes upward from the bare key and, unlike the clearing phase of a write, stops at the
    // first missing entry.
    void DeleteJob::deleteChunk()
    {
        auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(_chunkCount));
        connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
        job->start();
    }

    // As when reading, EntryNotFound after at least one deletion marks the end of the row and is
    // no error: with three chunks, the fourth deletion, at count 3, ends the job normally. At
    // count 0 it is kept, so the caller can tell that nothing was stored.
    void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
    {
        incomingJob->deleteLater();
        if (incomingJob->error() == QKeychain::NoError) {
            ++_chunkCount;
            if (_chunkCount < MaxChunks) {
                deleteChunk();
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << incomingJob->key() << "reached, ignoring after" << MaxChunks;
        } else if (incomingJob->error() != QKeychain::EntryNotFound || _chunkCount == 0) {
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            qCWarning(lcKeychainChunk) << "Unable to delete" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
        }
        finish();
    }

    // Returns false for a missing value as well. A caller that is content with the value being
    // gone must compare error() with EntryNotFound.
    bool DeleteJob::exec()
    {
        QEventLoop waitLoop;
        connect(this, &DeleteJob::finished, &waitLoop, &QEventLoop::quit);
        start();
        if (!_finished) {
            waitLoop.exec();
        }

        if (_error != QKeychain::NoError) {
            _chunkCount = 0;
            if (_error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
            }
            return false;
        }
        return true;
    }

    void DeleteJob::emitFinished()
    {
        Q_EMIT finished(this);
    }

} // namespace KeychainChunk

// Accepts null, so it can be used in a log statement without a check beforehand.
QString formatKeychainJobError(const QKeychain::Job *job)
{
    if (!job) {
        return QStringLiteral("null keychain job");
    }

    QString errorName;
    switch (job->error()) {
    case QKeychain::NoError:
        errorName = QStringLiteral("NoError");
        break;
    case QKeychain::EntryNotFound:
        errorName = QStringLiteral("EntryNotFound");
        break;
    case QKeychain::CouldNotDeleteEntry:
        errorName = QStringLiteral("CouldNotDeleteEntry");
        break;
    case QKeychain::AccessDeniedByUser:
        errorName = QStringLiteral("AccessDeniedByUser");
        break;
    case QKeychain::AccessDenied:
        errorName = QStringLiteral("AccessDenied");
        break;
    case QKeychain::NoBackendAvailable:
        errorName = QStringLiteral("NoBackendAvailable");
        break;
    case QKeychain::NotImplemented:
        errorName = QStringLiteral("NotImplemented");
        break;
    case QKeychain::OtherError:
        errorName = QStringLiteral("OtherError");
        break;
    // Covers error codes not listed above, so the text always has a name in the brackets.
    default:
        errorName = QStringLiteral("Unknown");
        break;
    }
    // One arg() call with all three strings replaces the markers in a single pass. With chained
    // calls, a "%2" inside the error text or a percent-encoded URL in the key could be taken for a
    // marker.
    return QStringLiteral("[%1] %2 (key=%3)").arg(errorName, job->errorString(), job->key());
}

} // namespace FHX
