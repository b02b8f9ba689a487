/*
 * Builds, splits and ranks "<type>:<checksum>" texts, answers two environment switches and hashes
 * data held in memory. The parsing functions keep no state, so they can be called in any order.
 * Each switch lives in a function-local static, so changing the environment after its first call
 * has no effect.
 */
#include "common/checksums.h"

#include <openssl/evp.h>

#include <array>

namespace FHX {

Q_LOGGING_CATEGORY(lcChecksums, "stratovel.sync.checksums", QtInfoMsg)

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty()) {
        return {};
    }
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    // Later colons stay in the checksum: "SHA1:ab:c" splits into "SHA1" and "ab:c".
    const auto colon = header.indexOf(':');
    if (colon < 0) {
        return false;
    }
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto colon = header.indexOf(':');
    if (colon < 0) {
        return {};
    }
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty()) {
        return {};
    }
    // Strongest first: the first label found anywhere wins, whatever its
    // position. The search ignores ASCII case; the cut keeps the input's case.
    static constexpr std::array<const char *, 5> labels = {"SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:"};
    // Upper-casing keeps the length, so an offset found in this copy is also valid in the
    // original.
    const QByteArray upper = checksums.toUpper();
    // With "MD5:aa SHA1:bb", SHA1 is tried before MD5 and found at 7; no space or '<' follows, so
    // the cut runs to the end, 14, and gives "SHA1:bb".
    for (const char *label : labels) {
        const auto start = upper.indexOf(label);
        if (start < 0) {
            continue;
        }
        auto end = checksums.indexOf(' ', start);
        if (end < 0) {
            end = checksums.indexOf('<', start);
        }
        if (end < 0) {
            end = checksums.size();
        }
        return checksums.mid(start, end - start);
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("FERNHOLD_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

bool checksumComputationEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("FERNHOLD_DISABLE_CHECKSUM_COMPUTATIONS");
    return enabled;
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty()) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        qCWarning(lcChecksums) << "SHA-256 digest failed";
        return {};
    }
    // fromRawData() only borrows the local array; toHex() makes the copy that outlives this
    // function.
    return QByteArray::fromRawData(reinterpret_cast<const char *>(digest.data()), length).toHex();
}

} // namespace FHX
