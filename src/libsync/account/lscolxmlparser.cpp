#include "account/lscolxmlparser.h"

#include "account/lscoljob.h"

#include <QtCore/QByteArrayView>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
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

    const char *chars(const xmlChar *text)
    {
        return reinterpret_cast<const char *>(text);
    }

    // libxml2's set-up is not safe to race; the first parse of any thread
    // does it once.
    void initialiseLibxml()
    {
        static const bool initialised = [] {
            xmlInitParser();
            return true;
        }();
        Q_UNUSED(initialised);
    }

    // Deeper elements fail the listing; a listing nests a handful of levels.
    constexpr int maximumDepth = 64;

    // Replies are fed to the parser in pieces of this size; entries are
    // handed out as they are read, those before a fault included.
    constexpr qsizetype chunkSize = 64 * 1024;

    // One parse with libxml2's streaming (SAX) parser, set up for hostile
    // input: no network access, entities never substituted (a reference to a
    // declared entity fails the listing, so neither an expansion bomb nor an
    // external entity is ever read), nesting limited, and bytes that are not
    // valid UTF-8 (or not valid in the declared encoding) fail the listing
    // instead of turning into replacement characters. Element names are the
    // parser's interned strings and are told apart by pointer.
    class MultistatusReader
    {
    public:
        MultistatusReader(LsColXMLParser *parser, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath)
            : _parser(parser)
            , _fileInfo(fileInfo)
            , _expectedPath(expectedPath)
        {
        }

        ~MultistatusReader()
        {
            if (_context) {
                xmlFreeDoc(_context->myDoc);
                _context->myDoc = nullptr;
                xmlFreeParserCtxt(_context);
            }
        }

        MultistatusReader(const MultistatusReader &) = delete;
        MultistatusReader &operator=(const MultistatusReader &) = delete;

        // False after a fault; the reason is in error().
        bool read(const QByteArray &xml)
        {
            initialiseLibxml();
            xmlSAXHandler handler;
            std::memset(&handler, 0, sizeof handler);
            xmlSAXVersion(&handler, 2);
            handler.startElementNs = &MultistatusReader::startElement;
            handler.endElementNs = &MultistatusReader::endElement;
            handler.characters = &MultistatusReader::characters;
            handler.cdataBlock = &MultistatusReader::characters;
            handler.ignorableWhitespace = &MultistatusReader::characters;
            handler.reference = &MultistatusReader::reference;
            handler.comment = nullptr;
            handler.processingInstruction = nullptr;
            handler.warning = nullptr;
            handler.error = nullptr;
            handler.fatalError = nullptr;
            handler.serror = &MultistatusReader::structuredError;

            // The parser's own SAX2 handlers (document type, entity
            // declarations) expect the context as their argument, so the
            // reader travels in its private pointer.
            _context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
            if (!_context) {
                _error = QStringLiteral("The reply could not be read");
                return false;
            }
            _context->_private = this;
            // None of the options that substitute entities, load external
            // document types or lift the parser's own size limits.
            xmlCtxtUseOptions(_context, XML_PARSE_NONET);
            _davUri = intern(davNamespace);
            _hrefName = intern("href");
            _responseName = intern("response");
            _propstatName = intern("propstat");
            _statusName = intern("status");
            _propName = intern("prop");
            _multistatusName = intern("multistatus");
            _resourcetypeName = intern("resourcetype");
            _sizeName = intern("size");
            _fileidName = intern("fileid");

            for (qsizetype offset = 0; offset < xml.size() && !_failed; offset += chunkSize) {
                const int length = static_cast<int>(std::min(chunkSize, xml.size() - offset));
                const int result = xmlParseChunk(_context, xml.constData() + offset, length, 0);
                if (result != 0 && !_failed) {
                    fail(QStringLiteral("The reply is not well-formed XML"));
                }
            }
            if (!_failed && xmlParseChunk(_context, nullptr, 0, 1) != 0 && !_failed) {
                fail(QStringLiteral("The reply is not well-formed XML"));
            }
            if (!_failed && !_context->wellFormed) {
                fail(QStringLiteral("The reply is not well-formed XML"));
            }
            return !_failed;
        }

        QString error() const { return _error; }
        bool sawMultistatus() const { return _insideMultiStatus; }
        const QStringList &folders() const { return _folders; }

    private:
        struct PendingProperty
        {
            const char *name;
            size_t offset;
            size_t length;
        };

        enum class Capture {
            None,
            Href,
            Status,
            Property,
        };

        static MultistatusReader *self(void *context)
        {
            return static_cast<MultistatusReader *>(static_cast<xmlParserCtxtPtr>(context)->_private);
        }

        const char *intern(const char *name)
        {
            return chars(xmlDictLookup(_context->dict, reinterpret_cast<const xmlChar *>(name), -1));
        }

        void fail(const QString &message)
        {
            if (_failed) {
                return;
            }
            _failed = true;
            _error = message;
            xmlStopParser(_context);
        }

        static void structuredError(void *context, xmlErrorPtr error)
        {
            MultistatusReader *reader = self(context);
            if (!error || error->level < XML_ERR_ERROR) {
                return;
            }
            // Answers that use the prefix d without declaring it still parse:
            // it means DAV.
            if (error->domain == XML_FROM_NAMESPACE && error->code == XML_NS_ERR_UNDEFINED_NAMESPACE && error->str1
                && std::strcmp(error->str1, "d") == 0) {
                return;
            }
            QString message = QString::fromUtf8(error->message ? error->message : "XML error").trimmed();
            // The parser repeats the offending bytes on a second line.
            const qsizetype lineEnd = message.indexOf(QLatin1Char('\n'));
            if (lineEnd >= 0) {
                message.truncate(lineEnd);
            }
            reader->fail(error->line > 0 ? QStringLiteral("line %1: %2").arg(error->line).arg(message) : message);
        }

        static void reference(void *context, const xmlChar *name)
        {
            MultistatusReader *reader = self(context);
            reader->fail(QStringLiteral("The entity %1 is not expanded").arg(QString::fromUtf8(chars(name))));
        }

        static void characters(void *context, const xmlChar *text, int length)
        {
            MultistatusReader *reader = self(context);
            if (reader->_capture != Capture::None) {
                reader->_content.append(chars(text), static_cast<size_t>(length));
            }
        }

        static void startElement(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri, int, const xmlChar **,
            int, int, const xmlChar **)
        {
            MultistatusReader *reader = self(context);
            if (++reader->_depth > maximumDepth) {
                reader->fail(QStringLiteral("Elements nest deeper than %1 levels").arg(maximumDepth));
                return;
            }
            reader->start(chars(localName), reader->isDav(uri, prefix));
        }

        static void endElement(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri)
        {
            MultistatusReader *reader = self(context);
            --reader->_depth;
            reader->end(chars(localName), reader->isDav(uri, prefix));
        }

        bool isDav(const xmlChar *uri, const xmlChar *prefix) const
        {
            // The parser interns namespace URIs, so the DAV namespace is
            // nearly always found by pointer.
            if (chars(uri) == _davUri) {
                return true;
            }
            if (uri) {
                return std::strcmp(chars(uri), davNamespace) == 0;
            }
            // libxml2 leaves an element with an undeclared prefix without a
            // namespace.
            return prefix && std::strcmp(chars(prefix), "d") == 0;
        }

        void start(const char *name, bool dav)
        {
            switch (_capture) {
            case Capture::Property:
                // The content of a property keeps its nested elements,
                // written back around their content by local name.
                ++_captureLevel;
                _content += '<';
                _content += name;
                _content += '>';
                return;
            case Capture::Href:
            case Capture::Status:
                fail(QStringLiteral("Expected character data."));
                return;
            case Capture::None:
                break;
            }

            if (dav) {
                if (name == _hrefName) {
                    _capture = Capture::Href;
                    _content.clear();
                    return;
                } else if (name == _responseName) {
                    // A new entry; its href and propstats follow.
                } else if (name == _propstatName) {
                    _insidePropstat = true;
                } else if (name == _statusName && _insidePropstat) {
                    _capture = Capture::Status;
                    _content.clear();
                    return;
                } else if (name == _propName) {
                    _insideProp = true;
                    return;
                } else if (name == _multistatusName) {
                    _insideMultiStatus = true;
                    return;
                }
            }

            if (_insidePropstat && _insideProp) {
                // Every element directly inside a prop is a property.
                _capture = Capture::Property;
                _captureLevel = 0;
                _propertyName = name;
                _content.clear();
            }
        }

        void end(const char *name, bool dav)
        {
            switch (_capture) {
            case Capture::Property:
                if (_captureLevel > 0) {
                    --_captureLevel;
                    _content += "</";
                    _content += name;
                    _content += '>';
                } else {
                    _capture = Capture::None;
                    takeProperty();
                }
                return;
            case Capture::Href: {
                _capture = Capture::None;
                const QString path = hrefPath(_content);
                if (!liesWithin(path, _expectedPath)) {
                    qCWarning(lcLsColJob) << "Invalid href" << path << "expected starting with" << _expectedPath;
                    _invalidHref = true;
                    fail(QStringLiteral("Invalid href"));
                    return;
                }
                _currentHref = path;
                return;
            }
            case Capture::Status:
                _capture = Capture::None;
                _currentPropsHaveHttp200 = std::string_view(_content).starts_with("HTTP/1.1 200");
                return;
            case Capture::None:
                break;
            }

            if (!dav) {
                return;
            }
            if (name == _responseName) {
                if (_currentHref.endsWith(QLatin1Char('/'))) {
                    _currentHref.chop(1);
                }
                Q_EMIT _parser->directoryListingIterated(_currentHref, _currentHttp200Properties);
                _currentHref.clear();
                _currentHttp200Properties.clear();
            } else if (name == _propstatName) {
                _insidePropstat = false;
                if (_currentPropsHaveHttp200) {
                    _currentHttp200Properties = takePendingProperties();
                }
                _pending.clear();
                _pendingText.clear();
                _currentPropsHaveHttp200 = false;
            } else if (name == _propName) {
                _insideProp = false;
            }
        }

        void takeProperty()
        {
            const std::string_view content(_content);
            if (_propertyName == _resourcetypeName) {
                if (content.find("collection") != std::string_view::npos) {
                    _folders.append(_currentHref);
                }
            } else if (_propertyName == _sizeName) {
                bool ok = false;
                const qint64 size = QByteArrayView(content.data(), static_cast<qsizetype>(content.size())).toLongLong(&ok);
                if (ok) {
                    (*_fileInfo)[_currentHref].size = size;
                }
            } else if (_propertyName == _fileidName) {
                (*_fileInfo)[_currentHref].fileId = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
            }
            // Only the properties of a successful propstat reach the entry,
            // and its status follows them: they wait as UTF-8 until then.
            _pending.push_back({_propertyName, _pendingText.size(), content.size()});
            _pendingText.append(content);
        }

        // The waiting properties, by name; a later one replaces an earlier
        // one of the same name.
        QMap<QString, QString> takePendingProperties()
        {
            QMap<QString, QString> properties;
            for (const PendingProperty &property : _pending) {
                properties.insert(_names.get(property.name), fromView(std::string_view(_pendingText).substr(property.offset, property.length)));
            }
            return properties;
        }

    public:
        // Whether the fault was an entry outside the listed folder, already
        // reported as such.
        bool invalidHref() const { return _invalidHref; }

    private:
        LsColXMLParser *_parser;
        QHash<QString, ExtraFolderInfo> *_fileInfo;
        const QString &_expectedPath;
        xmlParserCtxtPtr _context = nullptr;
        bool _failed = false;
        bool _invalidHref = false;
        QString _error;
        int _depth = 0;

        const char *_davUri = nullptr;
        const char *_hrefName = nullptr;
        const char *_responseName = nullptr;
        const char *_propstatName = nullptr;
        const char *_statusName = nullptr;
        const char *_propName = nullptr;
        const char *_multistatusName = nullptr;
        const char *_resourcetypeName = nullptr;
        const char *_sizeName = nullptr;
        const char *_fileidName = nullptr;

        Capture _capture = Capture::None;
        int _captureLevel = 0;
        const char *_propertyName = nullptr;
        std::string _content;

        NameCache _names;
        QStringList _folders;
        QString _currentHref;
        // The properties of the current propstat.
        std::vector<PendingProperty> _pending;
        std::string _pendingText;
        QMap<QString, QString> _currentHttp200Properties;
        bool _currentPropsHaveHttp200 = false;
        bool _insidePropstat = false;
        bool _insideProp = false;
        bool _insideMultiStatus = false;
    };

} // namespace

LsColXMLParser::LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath)
{
    MultistatusReader reader(this, fileInfo, expectedPath);
    if (!reader.read(xml)) {
        if (!reader.invalidHref()) {
            qCWarning(lcLsColJob) << "ERROR" << reader.error() << xml;
        }
        return false;
    }
    if (!reader.sawMultistatus()) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
        return false;
    }
    Q_EMIT directoryListingSubfolders(reader.folders());
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace FHX
