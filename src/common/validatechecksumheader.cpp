/*
 * Compares a file's computed checksum with the one named in a header and reports the outcome by
 * signal. The header is parsed first, and an empty or malformed one is answered at once without
 * reading the file. Otherwise the expected type and checksum are kept in members, a
 * ComputeChecksum child does the work, and its done signal leads to the comparison. The object
 * holds one expected pair, so a new start should wait for the previous outcome.
 */
#include "common/validatechecksumheader.h"

#include "common/checksums.h"
#include "common/computechecksum.h"

#include <QtCore/QCoreApplication>

namespace FHX {

namespace {
    QString translated(const char *text)
    {
        // The context must equal the one in the QT_TRANSLATE_NOOP marks, or the lookup falls back
        // to the source text.
        return QCoreApplication::translate("ValidateChecksumHeader", text);
    }
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    // Null means that prepareStart has already emitted the outcome.
    if (auto *calculator = prepareStart(checksumHeader)) {
        calculator->start(filePath);
    }
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    // A file without a checksum header counts as valid.
    if (checksumHeader.isEmpty()) {
        Q_EMIT validated(QByteArray(), QByteArray());
        return nullptr;
    }

    QByteArray type;
    QByteArray checksum;
    // A header without a type names nothing to compute; letting it through
    // would compare "no type" with the failed computation's empty type and
    // could declare any file valid.
    if (!parseChecksumHeader(checksumHeader, &type, &checksum) || type.isEmpty()) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        // Nothing was computed for this header, so the values passed along are those of an earlier
        // computation, or empty.
        Q_EMIT validationFailed(translated(QT_TRANSLATE_NOOP("ValidateChecksumHeader", "The checksum header is malformed.")),
            _calculatedChecksumType, _calculatedChecksum, ChecksumHeaderMalformed);
        return nullptr;
    }

    _expectedChecksumType = type;
    _expectedChecksum = checksum;

    auto *calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    // Connected before the caller starts the calculator, so that its result cannot be missed.
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    // Nothing needs the computation after its result.
    connect(calculator, &ComputeChecksum::done, calculator, &QObject::deleteLater);
    return calculator;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before any signal goes out, so that receivers can already read them through the
    // getters.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // The type is checked first: a failed computation reports an empty type, which would otherwise
    // show up as a mismatch.
    if (checksumType != _expectedChecksumType) {
        Q_EMIT validationFailed(
            translated(QT_TRANSLATE_NOOP("ValidateChecksumHeader", "The checksum header contained an unknown checksum type \"%1\""))
                .arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // The bytes are compared exactly, so "ab12" and "AB12" differ.
    if (checksum != _expectedChecksum) {
        Q_EMIT validationFailed(translated(QT_TRANSLATE_NOOP("ValidateChecksumHeader",
                                               "The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\""))
                                    .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    Q_EMIT validated(checksumType, checksum);
}

} // namespace FHX
