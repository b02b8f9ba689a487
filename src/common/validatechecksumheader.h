#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

class ComputeChecksum;

// Checks a downloaded file against the checksum header the server sent with it.
// Each start ends in exactly one of validated() or validationFailed().
class REZIR_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // An empty header counts as valid and is reported before this returns.
    void start(const QString &filePath, const QByteArray &checksumHeader);

    // The values of the last computation; empty before one has finished.
    QByteArray calculatedChecksumType() const;
    QByteArray calculatedChecksum() const;

Q_SIGNALS:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, FHX::ValidateChecksumHeader::FailureReason reason);

private Q_SLOTS:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace FHX
