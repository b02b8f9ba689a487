#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcChecksums();

// Checksum type names as they appear in checksum headers ("SHA1:<hex>"). The
// calculator recognises exactly these, byte for byte and case-sensitive.
inline constexpr char checksumTypeMd5[] = "MD5";
inline constexpr char checksumTypeSha1[] = "SHA1";
inline constexpr char checksumTypeSha256[] = "SHA256";
inline constexpr char checksumTypeSha3_256[] = "SHA3-256";
inline constexpr char checksumTypeAdler32[] = "Adler32";

// "<type>:<checksum>", or an empty byte array when either part is empty.
REZIR_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits a header at its first colon. An empty header is valid and clears both
// outputs; a header without a colon is rejected and leaves the outputs alone.
// Neither part is validated.
REZIR_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// Everything before the first colon; empty when there is none.
REZIR_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// Picks the strongest checksum out of a server listing that may carry several
// headers separated by spaces, possibly followed by markup. Empty when none is known.
REZIR_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// False when FERNHOLD_DISABLE_CHECKSUM_UPLOAD is set to a non-empty value.
// Read once per process, at the first use.
REZIR_EXPORT bool uploadChecksumEnabled();

// False when FERNHOLD_DISABLE_CHECKSUM_COMPUTATIONS is set to a non-empty value.
// Read once per process, at the first use. Only the synchronous computation
// consults it.
bool checksumComputationEnabled();

// Lower-case hexadecimal SHA-256 of the data; empty for empty data.
REZIR_EXPORT QByteArray calcSha256(const QByteArray &data);

} // namespace FHX
