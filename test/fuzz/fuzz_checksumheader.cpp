// Checksum headers as the server sends them: one header on a transfer, several
// in a listing's checksums property, and the check of a header against a file.

#include "fuzzenvironment.h"

#include "common/checksums.h"
#include "common/validatechecksumheader.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    const QByteArray header = Fuzz::bytes(data, size);

    QByteArray type;
    QByteArray checksum;
    if (parseChecksumHeader(header, &type, &checksum)) {
        if (!header.isEmpty() && makeChecksumHeader(type, checksum) != header && !type.isEmpty() && !checksum.isEmpty()) {
            Fuzz::fail("a parsed header does not make the same header again");
        }
    }
    (void)parseChecksumHeaderType(header);
    const QByteArray best = findBestChecksum(header);
    if (!best.isEmpty() && !header.contains(best)) {
        Fuzz::fail("the best checksum is not part of the listing");
    }

    // The check against a small file, when the header names a type at all.
    static QTemporaryDir folder;
    static const QString file = [] {
        const QString path = folder.filePath(QStringLiteral("content"));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write("hello");
        }
        return path;
    }();
    ValidateChecksumHeader validator;
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&validator, &ValidateChecksumHeader::validated, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&validator, &ValidateChecksumHeader::validationFailed, &loop, [&] {
        finished = true;
        loop.quit();
    });
    validator.start(file, header);
    if (!finished) {
        loop.exec();
    }
    return 0;
}
