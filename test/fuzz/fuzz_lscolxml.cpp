// A multistatus listing as the server sends it for a folder.

#include "fuzzenvironment.h"

#include "account/lscolxmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();

    // One parser serves both passes below, so begin has to start cleanly from whatever state parse
    // left, including after malformed input.
    LsColXMLParser parser;
    qsizetype seen = 0;
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&seen](const QStringList &items) { seen += items.size(); });
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&seen](const QString &name, const QMap<QString, QString> &properties) {
        seen += name.size() + properties.size();
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingEntryRefused, [&seen](const QString &name, const QString &reason) {
        seen += name.size() + reason.size();
    });
    const QString folder = QStringLiteral("/remote.php/dav/files/alice/Folder");
    const QUrl origin(QStringLiteral("https://cloud.example:8443") + folder);
    QHash<QString, ExtraFolderInfo> fileInfo;
    parser.parse(Fuzz::bytes(data, size), &fileInfo, folder, origin);

    // The same input as a reply arrives: in two pieces, cut where the input
    // says.
    const QByteArray input = Fuzz::bytes(data, size);
    // The first byte sets the cut as a fraction of the size: '<' is 60, so 100 bytes are cut at 60
    // * 100 / 256 = 23. The byte is at most 255, which keeps the cut below the size, and 0 makes
    // the first piece empty. Without the cast, a signed char could make the cut negative.
    const qsizetype cut = input.isEmpty() ? 0 : static_cast<unsigned char>(input.front()) * input.size() / 256;
    // A hash of its own keeps the entries of the first pass out of the streamed one.
    QHash<QString, ExtraFolderInfo> streamedInfo;
    parser.begin(&streamedInfo, folder, origin);
    parser.feed(input.constData(), cut);
    parser.feed(input.constData() + cut, input.size() - cut);
    parser.finish();
    return 0;
}
