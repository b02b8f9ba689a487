/*
 * Runs a ChecksumCalculator on the global thread pool or directly on the caller's thread. On the
 * pool path, start() creates the calculator and a promise, the task fills the promise, and the
 * watcher's finished signal leads to slotCalculationDone(), which emits done(). Set the type
 * before start() and leave it until done(): the calculator receives it at the start, but done()
 * reports the member's value at the end.
 */
#include "common/computechecksum.h"

#include "common/asserts.h"
#include "common/checksumcalculator.h"
#include "common/checksums.h"

#include <QtCore/QPromise>
#include <QtCore/QThreadPool>

namespace FHX {

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
    // A child, so that it follows the object to another thread.
    _watcher.setParent(this);
}

ComputeChecksum::~ComputeChecksum()
{
    // The pool thread may still be reading with the calculator.
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << checksumType() << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // A repeated start() must not add a second connection, or one calculation would emit done()
    // twice.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone, Qt::UniqueConnection);

    // Callers start again only after done(); should one not, the calculator a
    // pool thread is still using must not be freed under it.
    FHX_ASSERT(!_watcher.isRunning());
    _watcher.waitForFinished();

    _checksumCalculator = std::make_unique<ChecksumCalculator>(filePath, _checksumType);

    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    // Started before the task is queued, so that isRunning() and waitForFinished() cover the time
    // spent waiting for a pool thread.
    promise->start();
    _watcher.setFuture(future);
    QThreadPool::globalInstance()->start([this, promise] {
        QByteArray checksum;
        if (!_checksumCalculator) {
            qCDebug(lcChecksums) << "checksumCalculator instance was destroyed before calculation started, returning empty checksum";
        } else {
            checksum = _checksumCalculator->calculate();
        }
        // A failed calculation adds its null result too; it must go in before finish(), after
        // which results are ignored.
        promise->addResult(checksum);
        promise->finish();
    });
}

void ComputeChecksum::slotCalculationDone()
{
    const QFuture<QByteArray> future = _watcher.future();
    // result() needs a stored result, so a future without one is treated as a failure.
    const QByteArray checksum = future.resultCount() > 0 ? future.result() : QByteArray();
    if (checksum.isNull()) {
        Q_EMIT done(QByteArray(), QByteArray());
    } else {
        Q_EMIT done(_checksumType, checksum);
    }
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    // This returns null, just as a failed calculation does, so callers cannot tell the two apart.
    if (!checksumComputationEnabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    ChecksumCalculator calculator(filePath, checksumType);
    return calculator.calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

} // namespace FHX
