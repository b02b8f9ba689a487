#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QFutureWatcher>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace FHX {

class ChecksumCalculator;

// Computes a file's checksum on Qt's global thread pool and reports it with
// done() on the object's own thread. One computation at a time per object.
class REZIR_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    // Waits for a running computation before freeing its calculator.
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    // Starts computing the checksum of the file; done() follows once.
    void start(const QString &filePath);

    // Computes on the calling thread. Empty when checksum computations are
    // disabled in the environment, null when the computation fails.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

Q_SIGNALS:
    // Empty type and checksum when the computation failed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private Q_SLOTS:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    std::unique_ptr<ChecksumCalculator> _checksumCalculator;
};

} // namespace FHX
