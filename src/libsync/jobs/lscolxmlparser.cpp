#include "jobs/lscolxmlparser.h"

#include "jobs/lscoljob.h"
#include "jobs/xmlreader.h"

#include <QtCore/QByteArrayView>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FHX {

namespace {

    constexpr char davNamespace[] = "DAV:";

    QString fromView(std::string_view text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    // Property names repeat in every entry; one shared string per name spares
    // an allocation for each key of each map. The reader interns names, so
    // they are told apart by pointer.
    class NameCache
    {
    public:
        QString get(const char *name)
        {
            for (const auto &entry : _entries) {
                if (entry.first == name) {
                    return entry.second;
                }
            }
            _entries.emplace_back(name, QString::fromUtf8(name));
            return _entries.back().second;
        }

    private:
        std::vector<std::pair<const char *, QString>> _entries;
    };

    // Removes "." and ".." segments and repeated separators, as a local file
    // path is normalised. The separators and dots are ASCII, so the UTF-8
    // bytes can be worked on directly.
    void normalizePathSegments(QByteArray &path)
    {
        const bool clean = !path.contains("//") && !path.contains("/./") && !path.contains("/../") && !path.endsWith("/.")
            && !path.endsWith("/..") && !path.startsWith("./") && !path.startsWith("../") && path != "." && path != "..";
        if (clean) {
            return;
        }
        const bool absolute = path.startsWith('/');
        const QList<QByteArray> segments = path.split('/');
        const QByteArray &last = segments.constLast();
        const bool endsAsFolder = last.isEmpty() || last == "." || last == "..";
        QList<QByteArray> kept;
        for (const QByteArray &segment : segments) {
            if (segment.isEmpty() || segment == ".") {
                continue;
            }
            if (segment == "..") {
                if (!kept.isEmpty()) {
                    kept.removeLast();
                }
                continue;
            }
            kept.append(segment);
        }
        QByteArray result = absolute ? QByteArray("/") : QByteArray();
        result += kept.join('/');
        if (endsAsFolder && !kept.isEmpty()) {
            result += '/';
        }
        path = result;
    }

    // The href as a decoded, normalised path.
    QString hrefPath(std::string_view text)
    {
        QByteArray path = QByteArray::fromPercentEncoding(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
        normalizePathSegments(path);
        return QString::fromUtf8(path);
    }

    // Whether `path` is the listed folder or lies below it. A plain prefix
    // test would let "/dav/FolderX/secret" pass as an entry of "/dav/Folder".
    bool liesWithin(const QString &path, const QString &folder)
    {
        if (!path.startsWith(folder)) {
            return false;
        }
        return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || path.size() == folder.size()
            || path.at(folder.size()) == QLatin1Char('/');
    }

    // The content of a property, as UTF-8: its character data with every
    // nested element written back around its content by local name. Leaves
    // the reader on the property's end element; false when reading ended.
    bool readContents(XmlReader &reader, std::string &out)
    {
        int level = 0;
        for (;;) {
            switch (reader.readNext()) {
            case XmlReader::StartElement:
                ++level;
                out += '<';
                out += reader.name();
                out += '>';
                break;
            case XmlReader::Characters:
                out += reader.text();
                break;
            case XmlReader::EndElement:
                if (--level < 0) {
                    return true;
                }
                out += "</";
                out += reader.name();
                out += '>';
                break;
            default:
                return false;
            }
        }
    }

} // namespace

LsColXMLParser::LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath)
{
    // Answers that use the prefix d without declaring it still parse.
    XmlReader reader(xml);
    reader.addExtraNamespaceDeclaration("d", davNamespace);

    // Names the reader hands out are its interned strings.
    const char *const hrefName = reader.intern("href");
    const char *const responseName = reader.intern("response");
    const char *const propstatName = reader.intern("propstat");
    const char *const statusName = reader.intern("status");
    const char *const propName = reader.intern("prop");
    const char *const multistatusName = reader.intern("multistatus");
    const char *const resourcetypeName = reader.intern("resourcetype");
    const char *const sizeName = reader.intern("size");
    const char *const fileidName = reader.intern("fileid");

    NameCache names;
    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    std::string content;

    while (!reader.atEnd()) {
        const XmlReader::TokenType type = reader.readNext();
        if (type == XmlReader::StartElement) {
            if (reader.namespaceUri() == davNamespace) {
                const char *const name = reader.name();
                if (name == hrefName) {
                    const std::string text = reader.readElementText();
                    const QString path = hrefPath(text);
                    if (!liesWithin(path, expectedPath)) {
                        qCWarning(lcLsColJob) << "Invalid href" << path << "expected starting with" << expectedPath;
                        return false;
                    }
                    currentHref = path;
                } else if (name == responseName) {
                    // A new entry; its href and propstats follow.
                } else if (name == propstatName) {
                    insidePropstat = true;
                } else if (name == statusName && insidePropstat) {
                    const std::string text = reader.readElementText();
                    currentPropsHaveHttp200 = std::string_view(text).starts_with("HTTP/1.1 200");
                } else if (name == propName) {
                    insideProp = true;
                    continue;
                } else if (name == multistatusName) {
                    insideMultiStatus = true;
                    continue;
                }
            }

            if (reader.tokenType() == XmlReader::StartElement && insidePropstat && insideProp) {
                // Every element directly inside a prop is a property. Interned
                // names outlive the reading of its content.
                const char *const localName = reader.name();
                content.clear();
                if (!readContents(reader, content)) {
                    break;
                }
                const QString propertyContent = fromView(content);
                if (localName == resourcetypeName) {
                    if (std::string_view(content).find("collection") != std::string_view::npos) {
                        folders.append(currentHref);
                    }
                } else if (localName == sizeName) {
                    bool ok = false;
                    const qint64 size = QByteArrayView(content.data(), static_cast<qsizetype>(content.size())).toLongLong(&ok);
                    if (ok) {
                        (*fileInfo)[currentHref].size = size;
                    }
                } else if (localName == fileidName) {
                    (*fileInfo)[currentHref].fileId = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
                }
                currentTmpProperties.insert(names.get(localName), propertyContent);
            }
        } else if (type == XmlReader::EndElement) {
            if (reader.namespaceUri() == davNamespace) {
                const char *const name = reader.name();
                if (name == responseName) {
                    if (currentHref.endsWith(QLatin1Char('/'))) {
                        currentHref.chop(1);
                    }
                    Q_EMIT directoryListingIterated(currentHref, currentHttp200Properties);
                    currentHref.clear();
                    currentHttp200Properties.clear();
                } else if (name == propstatName) {
                    insidePropstat = false;
                    if (currentPropsHaveHttp200) {
                        currentHttp200Properties = std::move(currentTmpProperties);
                    }
                    currentTmpProperties.clear();
                    currentPropsHaveHttp200 = false;
                } else if (name == propName) {
                    insideProp = false;
                }
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << xml;
        return false;
    }
    if (!insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
        return false;
    }
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace FHX
