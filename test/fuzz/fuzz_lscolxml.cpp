// A multistatus listing as the server sends it for a folder.

#include "fuzzenvironment.h"

#include "account/lscolxmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();

    LsColXMLParser parser;
    qsizetype seen = 0;
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&seen](const QStringList &items) { seen += items.size(); });
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&seen](const QString &name, const QMap<QString, QString> &properties) {
        seen += name.size() + properties.size();
    });
    QHash<QString, ExtraFolderInfo> fileInfo;
    parser.parse(Fuzz::bytes(data, size), &fileInfo, QStringLiteral("/remote.php/dav/files/alice/Folder"));
    return 0;
}
