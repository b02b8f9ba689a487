#include "account/lscolxmlparser.h"

#include "account/lscoljob.h"
#include "core/logexcerpt.h"

#include <QtCore/QByteArrayView>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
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
    // they are told apart by pointer, in constant time however many a
    // listing holds (no more than LsColXMLParser::maximumNames).
    class NameCache
    {
    public:
        QString get(const char *name)
        {
            // The few names of a server's listings are found in a small
            // table by their address alone, without a hash lookup.
            Recent &recent = _recent[(reinterpret_cast<quintptr>(name) >> 3) % _recent.size()];
            if (recent.name != name) {
                auto found = _names.find(name);
                if (found == _names.end()) {
                    found = _names.insert(name, QString::fromUtf8(name));
                }
                recent = {name, *found};
            }
            return recent.value;
        }

    private:
        struct Recent
        {
            const char *name = nullptr;
            QString value;
        };
        std::array<Recent, 64> _recent;
        QHash<const char *, QString> _names;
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

    // One href, decoded. Each segment is decoded on its own: a segment whose
    // bytes decode to a "/" or a NUL, or to bytes that are not UTF-8, names
    // no file that a request for the decoded path would reach, so the entry
    // is refused rather than read as another path.
    struct DecodedHref
    {
        // Decoded and normalised.
        QString path;
        // Empty unless the entry is refused.
        QString refusal;
    };

    DecodedHref decodeHref(QByteArrayView rawPath)
    {
        DecodedHref href;
        QByteArray path;
        path.reserve(rawPath.size());
        qsizetype start = 0;
        while (start <= rawPath.size()) {
            qsizetype end = QByteArrayView(rawPath).indexOf('/', start);
            if (end < 0) {
                end = rawPath.size();
            }
            const QByteArray segment = QByteArray::fromPercentEncoding(rawPath.sliced(start, end - start).toByteArray());
            if (href.refusal.isEmpty() && (segment.contains('/') || segment.contains('\0'))) {
                href.refusal = LsColXMLParser::tr("The server lists an entry whose name holds an encoded \"/\" or NUL character; "
                                                  "it would be fetched as another file.");
            } else if (href.refusal.isEmpty() && !segment.isValidUtf8()) {
                href.refusal = LsColXMLParser::tr("The server lists an entry whose name is not valid UTF-8; it would be fetched "
                                                  "as another file.");
            }
            if (start > 0) {
                path += '/';
            }
            path += segment;
            start = end + 1;
        }
        normalizePathSegments(path);
        href.path = QString::fromUtf8(path);
        return href;
    }

    // The segments of a refused href as shown to the user: decoded text,
    // those that cannot be decoded percent-encoded as written. Worked out
    // only for a refused entry, not for every entry of a listing.
    QStringList shownSegments(QByteArrayView rawPath)
    {
        QStringList shown;
        const QList<QByteArray> raws = rawPath.toByteArray().split('/');
        for (const QByteArray &raw : raws) {
            const QByteArray segment = QByteArray::fromPercentEncoding(raw);
            const bool sound = !segment.contains('/') && !segment.contains('\0') && segment.isValidUtf8();
            if (!segment.isEmpty()) {
                shown.append(sound ? QString::fromUtf8(segment) : QString::fromLatin1(raw));
            }
        }
        return shown;
    }

    // The path of an href written as an absolute URI ("https://host/dav/a"),
    // when it names the listed server (the same scheme, host and port as
    // `origin`); nullopt for another origin. An absolute path stays as it is.
    std::optional<QByteArrayView> hrefPathOnOrigin(QByteArrayView raw, const QUrl &origin)
    {
        if (raw.startsWith('/')) {
            return raw;
        }
        const qsizetype authority = raw.indexOf("://");
        if (authority <= 0 || !origin.isValid()) {
            return std::nullopt;
        }
        qsizetype pathStart = raw.indexOf('/', authority + 3);
        if (pathStart < 0) {
            pathStart = raw.size();
        }
        qsizetype pathEnd = pathStart;
        while (pathEnd < raw.size() && raw.at(pathEnd) != '?' && raw.at(pathEnd) != '#') {
            ++pathEnd;
        }
        const QUrl url(QString::fromUtf8(raw.first(pathStart)), QUrl::StrictMode);
        const auto defaultPort = [](const QUrl &u) {
            return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
        };
        if (!url.isValid() || !url.userInfo().isEmpty() || url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) != 0
            || url.host().compare(origin.host(), Qt::CaseInsensitive) != 0 || defaultPort(url) != defaultPort(origin)) {
            return std::nullopt;
        }
        if (pathStart == pathEnd) {
            return QByteArrayView("/");
        }
        return raw.sliced(pathStart, pathEnd - pathStart);
    }

    // Whether `path` is the listed folder or lies below it. A plain prefix
    // test would let "/dav/FolderX/secret" pass as an entry of "/dav/Folder".
    // The folder itself, written with or without its trailing '/' (a
    // collection's href need not end in one), or anything below it.
    bool liesWithin(const QString &path, const QString &folder)
    {
        QStringView base(folder);
        while (base.endsWith(QLatin1Char('/'))) {
            base.chop(1);
        }
        if (!path.startsWith(base)) {
            return false;
        }
        return path.size() == base.size() || path.at(base.size()) == QLatin1Char('/');
    }

    // Deeper elements fail the listing; a listing nests a handful of levels.
    constexpr int maximumDepth = 64;

    // The longest tag, comment or instruction a listing may hold: a server
    // writes tags of a few hundred bytes. The parser is handed the answer in
    // pieces such that a tag within this bound is parsed in one go.
    constexpr qint64 maximumMarkupBytes = 64 * 1024;

    // The parser checks each attribute of a tag, namespace declarations
    // included, against all before it: a tag of the longest length of
    // attributes of a few bytes each takes it tens of milliseconds, and a
    // listing of such tags minutes. A server writes a handful.
    constexpr int maximumAttributes = 256;

    const char *chars(const xmlChar *text)
    {
        return reinterpret_cast<const char *>(text);
    }

} // namespace

// One parse with libxml2's streaming (SAX) parser, set up for hostile input:
// no network access, entities never substituted (a reference to a declared
// entity fails the listing, so neither an expansion bomb nor an external
// entity is ever read), nesting limited, the listing's size, entry count and
// entry size bounded, and bytes that are not valid UTF-8 (or not valid in the
// declared encoding) fail the listing instead of turning into replacement
// characters. Element names are the parser's interned strings and are told
// apart by pointer.
class LsColXMLParser::Reader
{
public:
    Reader(LsColXMLParser *parser, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath, const QUrl &origin)
        : _parser(parser)
        , _fileInfo(fileInfo)
        , _expectedPath(expectedPath)
        , _origin(origin)
    {
        initialiseLibxml();
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        xmlSAXVersion(&handler, 2);
        handler.startElementNs = &Reader::startElement;
        handler.endElementNs = &Reader::endElement;
        handler.characters = &Reader::characters;
        handler.cdataBlock = &Reader::characters;
        handler.ignorableWhitespace = &Reader::characters;
        handler.reference = &Reader::reference;
        handler.comment = nullptr;
        handler.processingInstruction = nullptr;
        handler.warning = nullptr;
        handler.error = nullptr;
        handler.fatalError = nullptr;
        handler.serror = &Reader::structuredError;

        // The parser's own SAX2 handlers (document type, entity declarations)
        // expect the context as their argument, so the reader travels in its
        // private pointer.
        _context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
        if (!_context) {
            _failed = true;
            _error = LsColXMLParser::tr("The reply could not be read");
            return;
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
    }

    ~Reader()
    {
        if (_context) {
            xmlFreeDoc(_context->myDoc);
            _context->myDoc = nullptr;
            xmlFreeParserCtxt(_context);
        }
    }

    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // False after a fault; the reason is in error().
    bool feed(const char *data, qsizetype size)
    {
        if (_failed || _ended) {
            return !_failed;
        }
        if (_excerpt.size() < logExcerptBytes) {
            _excerpt.append(data, std::min(size, logExcerptBytes - _excerpt.size()));
        }
        _bytes += size;
        if (_bytes > maximumListingBytes) {
            fail(LsColXMLParser::tr("The folder listing is larger than %1 MiB").arg(maximumListingBytes / (1024 * 1024)));
            return false;
        }
        qsizetype offset = 0;
        while (offset < size && !_failed) {
            // The parser takes a tag only once its end has arrived, and then
            // checks each attribute against all before it: a tag of a
            // megabyte of attributes took minutes. It is never handed more
            // of one piece of markup than maximumMarkupBytes: what waits
            // unparsed and the next piece together stay within it.
            const qint64 waiting = unparsedBytes();
            if (waiting >= maximumMarkupBytes) {
                fail(LsColXMLParser::tr("A tag of the folder listing is longer than %1 KiB").arg(maximumMarkupBytes / 1024));
                break;
            }
            const int length = static_cast<int>(std::min<qint64>(size - offset, maximumMarkupBytes - waiting));
            if (xmlParseChunk(_context, data + offset, length, 0) != 0 && !_failed) {
                fail(LsColXMLParser::tr("The reply is not well-formed XML"));
            }
            // An entry is checked against its bound after each piece: it
            // grows past it by no more than one piece, whatever it holds.
            if (!_failed) {
                failPastEntryBound();
            }
            offset += length;
        }
        return !_failed;
    }

    bool finish()
    {
        if (!_failed && !_ended) {
            _ended = true;
            if (xmlParseChunk(_context, nullptr, 0, 1) != 0 && !_failed) {
                fail(LsColXMLParser::tr("The reply is not well-formed XML"));
            }
            if (!_failed && !_context->wellFormed) {
                fail(LsColXMLParser::tr("The reply is not well-formed XML"));
            }
        }
        return !_failed;
    }

    QString error() const { return _error; }
    bool sawMultistatus() const { return _insideMultiStatus; }
    const QStringList &folders() const { return _folders; }
    // Whether the fault was an entry outside the listed folder, already
    // reported as such.
    bool invalidHref() const { return _invalidHref; }
    // The first bytes of the reply and its size so far, for the log.
    QString excerpt() const { return logExcerpt(_excerpt, _bytes); }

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

    static Reader *self(void *context)
    {
        return static_cast<Reader *>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    // libxml2's set-up is not safe to race; the first parse of any thread
    // does it once.
    static void initialiseLibxml()
    {
        static const bool initialised = [] {
            xmlInitParser();
            return true;
        }();
        Q_UNUSED(initialised);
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
        if (_context) {
            xmlStopParser(_context);
        }
    }

    static void structuredError(void *context, xmlErrorPtr error)
    {
        Reader *reader = self(context);
        if (!error || error->level < XML_ERR_ERROR) {
            return;
        }
        // Answers that use the prefix d without declaring it still parse: it
        // means DAV.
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
        Reader *reader = self(context);
        reader->fail(QStringLiteral("The entity %1 is not expanded").arg(QString::fromUtf8(chars(name))));
    }

    static void characters(void *context, const xmlChar *text, int length)
    {
        Reader *reader = self(context);
        if (reader->_failed || reader->_capture == Capture::None) {
            return;
        }
        reader->_content.append(chars(text), static_cast<size_t>(length));
    }

    static void startElement(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri, int namespaces,
        const xmlChar **, int attributes, int, const xmlChar **)
    {
        Reader *reader = self(context);
        if (reader->_failed) {
            return;
        }
        if (namespaces + attributes > maximumAttributes) {
            reader->fail(LsColXMLParser::tr("A tag of the folder listing has more than %1 attributes").arg(maximumAttributes));
            return;
        }
        if (++reader->_depth > maximumDepth) {
            reader->fail(QStringLiteral("Elements nest deeper than %1 levels").arg(maximumDepth));
            return;
        }
        // The XML library keeps every name it met in a table whose lookups
        // slow down as it fills: a million distinct names took it half a
        // minute. A server writes a few dozen.
        if (xmlDictSize(reader->_context->dict) > maximumNames) {
            reader->fail(LsColXMLParser::tr("The folder listing uses more than %1 different names").arg(maximumNames));
            return;
        }
        reader->start(chars(localName), reader->isDav(uri, prefix));
    }

    static void endElement(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri)
    {
        Reader *reader = self(context);
        if (reader->_failed) {
            return;
        }
        --reader->_depth;
        reader->end(chars(localName), reader->isDav(uri, prefix));
    }

    // What the parser holds of its input without having parsed it yet: the
    // start of a tag, comment or instruction whose end has not arrived (text
    // is read as it comes).
    qint64 unparsedBytes() const
    {
        const xmlParserInputPtr input = _context->input;
        return input ? input->end - input->cur : 0;
    }

    // How far the parse has read into the document: the offset of the
    // parser's position in its input, as UTF-8. (The library's own count
    // converts the rest of its buffer back for a document in another
    // encoding, at each call.)
    qint64 offset() const
    {
        const xmlParserInputPtr input = _context->input;
        return input ? static_cast<qint64>(input->consumed) + (input->cur - input->base) : 0;
    }

    // Where the start tag the parser has just read began, as offset() counts:
    // the last '<' before the parser's position, since no '<' can stand
    // inside a tag (an attribute value may not hold one). The whole tag is
    // in the parser's buffer while its element starts.
    qint64 startTagOffset() const
    {
        const xmlParserInputPtr input = _context->input;
        if (!input) {
            return 0;
        }
        const xmlChar *at = input->cur;
        while (at > input->base && *(at - 1) != '<') {
            --at;
        }
        if (at > input->base) {
            --at;
        }
        return static_cast<qint64>(input->consumed) + (at - input->base);
    }

    // What one entry may hold, from the '<' of its start tag to the '>' of
    // its end tag: its href, every property with its markup and all between.
    // Element names, empty properties and nesting cost memory as text does,
    // so bytes are counted wherever they are, not only text. Fails the
    // listing once the current entry has grown past the bound; true when
    // the listing has failed.
    bool failPastEntryBound()
    {
        if (_insideResponse && offset() - _entryStart > maximumEntryBytes) {
            fail(LsColXMLParser::tr("An entry of the folder listing is larger than %1 KiB").arg(maximumEntryBytes / 1024));
        }
        return _failed;
    }

    bool isDav(const xmlChar *uri, const xmlChar *prefix) const
    {
        // The parser interns namespace URIs, so the DAV namespace is nearly
        // always found by pointer.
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
            // The content of a property keeps its nested elements, written
            // back around their content by local name.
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
                _insideResponse = true;
                _entryStart = startTagOffset();
                _entryProperties = 0;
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
        case Capture::Href:
            _capture = Capture::None;
            takeHref();
            return;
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
            endResponse();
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

    void takeHref()
    {
        const QByteArrayView raw(_content.data(), static_cast<qsizetype>(_content.size()));
        const auto onOrigin = hrefPathOnOrigin(raw, _origin);
        if (!onOrigin) {
            // Another server's resource, or no path at all: nothing of the
            // listed folder.
            qCWarning(lcLsColJob) << "Invalid href" << logExcerpt(raw) << "expected starting with"
                                  << _origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery) + _expectedPath;
            _invalidHref = true;
            fail(LsColXMLParser::tr("The server listed an entry outside the listed folder"));
            return;
        }
        const DecodedHref href = decodeHref(*onOrigin);
        if (!liesWithin(href.path, _expectedPath)) {
            qCWarning(lcLsColJob) << "Invalid href" << logExcerpt(href.path.toUtf8()) << "expected starting with" << _expectedPath;
            _invalidHref = true;
            fail(LsColXMLParser::tr("The server listed an entry outside the listed folder"));
            return;
        }
        _currentHref = href.path;
        _currentRefusal = href.refusal;
        if (!_currentRefusal.isEmpty()) {
            // The listed folder's own segments, then the entry's.
            const qsizetype folderSegments = _expectedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
            _currentShownName = shownSegments(*onOrigin).mid(folderSegments).join(QLatin1Char('/'));
        }
    }

    void endResponse()
    {
        // An entry may end between two checks of its bound; it is held to it
        // to the byte all the same.
        if (failPastEntryBound()) {
            return;
        }
        if (++_entries > maximumEntries) {
            fail(LsColXMLParser::tr("The folder listing has more than %1 entries").arg(maximumEntries));
            return;
        }
        if (!_currentRefusal.isEmpty()) {
            if (_entries == 1) {
                // The listed folder itself comes first; without it no entry
                // can be placed.
                _invalidHref = true;
                qCWarning(lcLsColJob) << "Invalid href for the listed folder" << _currentShownName;
                fail(_currentRefusal);
                return;
            }
            qCWarning(lcLsColJob) << "Refusing a listed entry:" << _currentShownName << _currentRefusal;
            Q_EMIT _parser->directoryListingEntryRefused(_currentShownName, _currentRefusal);
        } else {
            if (_currentHref.endsWith(QLatin1Char('/'))) {
                _currentHref.chop(1);
            }
            Q_EMIT _parser->directoryListingIterated(_currentHref, _currentHttp200Properties);
        }
        _currentHref.clear();
        _currentRefusal.clear();
        _currentShownName.clear();
        _currentHttp200Properties.clear();
        _insideResponse = false;
    }

    void takeProperty()
    {
        // Each property is kept until its propstat ends, and each reaches the
        // entry's map: their number is bounded as their bytes are.
        if (++_entryProperties > maximumEntryProperties) {
            fail(LsColXMLParser::tr("An entry of the folder listing has more than %1 properties").arg(maximumEntryProperties));
            return;
        }
        const std::string_view content(_content);
        // A refused entry reaches no table: it is no entry of the folder.
        if (_currentRefusal.isEmpty()) {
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
        }
        // Only the properties of a successful propstat reach the entry, and
        // its status follows them: they wait as UTF-8 until then.
        _pending.push_back({_propertyName, _pendingText.size(), content.size()});
        _pendingText.append(content);
    }

    // The waiting properties, by name; a later one replaces an earlier one of
    // the same name.
    QMap<QString, QString> takePendingProperties()
    {
        QMap<QString, QString> properties;
        for (const PendingProperty &property : _pending) {
            properties.insert(_names.get(property.name), fromView(std::string_view(_pendingText).substr(property.offset, property.length)));
        }
        return properties;
    }

    LsColXMLParser *_parser;
    QHash<QString, ExtraFolderInfo> *_fileInfo;
    const QString _expectedPath;
    const QUrl _origin;
    xmlParserCtxtPtr _context = nullptr;
    bool _failed = false;
    bool _ended = false;
    bool _invalidHref = false;
    QString _error;
    int _depth = 0;
    qint64 _bytes = 0;
    qint64 _entries = 0;
    // Where the current entry began, and how many properties it has.
    bool _insideResponse = false;
    qint64 _entryStart = 0;
    qint64 _entryProperties = 0;
    QByteArray _excerpt;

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
    QString _currentRefusal;
    QString _currentShownName;
    // The properties of the current propstat.
    std::vector<PendingProperty> _pending;
    std::string _pendingText;
    QMap<QString, QString> _currentHttp200Properties;
    bool _currentPropsHaveHttp200 = false;
    bool _insidePropstat = false;
    bool _insideProp = false;
    bool _insideMultiStatus = false;
};

LsColXMLParser::LsColXMLParser() = default;

LsColXMLParser::~LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath,
    const QUrl &origin)
{
    begin(fileInfo, expectedPath, origin);
    feed(xml.constData(), xml.size());
    return finish();
}

void LsColXMLParser::begin(QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath, const QUrl &origin)
{
    _error.clear();
    _reader = std::make_unique<Reader>(this, fileInfo, expectedPath, origin);
}

bool LsColXMLParser::feed(const char *data, qsizetype size)
{
    if (!_reader) {
        return false;
    }
    if (!_reader->feed(data, size)) {
        _error = _reader->error();
        return false;
    }
    return true;
}

bool LsColXMLParser::finish()
{
    if (!_reader) {
        return false;
    }
    const std::unique_ptr<Reader> reader = std::move(_reader);
    if (!reader->finish()) {
        _error = reader->error();
        // Only the start of the answer: a large one would flood the log.
        if (!reader->invalidHref()) {
            qCWarning(lcLsColJob) << "ERROR" << reader->error() << reader->excerpt();
        }
        return false;
    }
    if (!reader->sawMultistatus()) {
        _error = tr("The reply is no folder listing");
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << reader->excerpt();
        return false;
    }
    Q_EMIT directoryListingSubfolders(reader->folders());
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace FHX
