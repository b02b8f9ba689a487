/*
 * Turns an XML document held in memory into start, end and character tokens, checking the nesting
 * of tags and resolving namespace prefixes. The constructor brings the bytes to UTF-8; readNext
 * then looks at _position and passes control to the method for that kind of markup, which moves
 * _position on or reports through fail. Comments, processing instructions and the document type
 * give no token. Names and texts are views into the document, the namespace list or a buffer, so a
 * caller should copy what it needs beyond the next readNext. After a failure readNext keeps
 * returning Invalid.
 */
#include "jobs/xmlpullreader.h"

#include <QtCore/QStringDecoder>

#include <array>
#include <cstring>

namespace FHX {

namespace {

    constexpr std::string_view xmlNamespaceUri = "http://www.w3.org/XML/1998/namespace";

    // Bits, since one byte can belong to several classes: a carriage return is both TextSpecial
    // and Blank, 4 + 8 = 12.
    enum : unsigned char {
        NameStart = 1,
        NameChar = 2,
        // Ends a fast run of character data: '<', '&', ']', '\r' and the
        // control characters XML does not allow.
        TextSpecial = 4,
        Blank = 8,
    };

    constexpr std::array<unsigned char, 256> makeCharacterClasses()
    {
        std::array<unsigned char, 256> classes{};
        for (int c = 0; c < 256; ++c) {
            unsigned char bits = 0;
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            // Every byte of a multi-byte UTF-8 sequence counts as a name
            // character: the letters of other scripts are allowed in names.
            if (letter || c == '_' || c == ':' || c >= 0x80) {
                bits |= NameStart | NameChar;
            }
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
                bits |= NameChar;
            }
            // Tab and line feed are left out because text may run over them unchanged. A carriage
            // return is included because it has to be turned into a line feed.
            if (c == '<' || c == '&' || c == ']' || c == '\r' || (c < 0x20 && c != '\t' && c != '\n')) {
                bits |= TextSpecial;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                bits |= Blank;
            }
            classes[c] = bits;
        }
        return classes;
    }

    constexpr std::array<unsigned char, 256> characterClasses = makeCharacterClasses();

    inline unsigned char classOf(char c)
    {
        // char may be signed; without the cast the byte 0xC3 would index the table at -61.
        return characterClasses[static_cast<unsigned char>(c)];
    }

    bool startsWith(const char *position, const char *end, std::string_view prefix)
    {
        // The length is compared first, so that memcmp does not read past the end of a document
        // that breaks off.
        return static_cast<size_t>(end - position) >= prefix.size() && std::memcmp(position, prefix.data(), prefix.size()) == 0;
    }

    const char *find(const char *from, const char *end, std::string_view what)
    {
        // Callers pass a position behind an opening delimiter, which may already be the end of the
        // document.
        if (from >= end) {
            return nullptr;
        }
        const std::string_view haystack(from, end - from);
        const size_t at = haystack.find(what);
        return at == std::string_view::npos ? nullptr : from + at;
    }

    // Used for character references. It leaves out the surrogates 0xD800 to 0xDFFF, 0xFFFE, 0xFFFF
    // and most control characters, zero among them.
    bool isXmlCharacter(char32_t c)
    {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
            || (c >= 0x10000 && c <= 0x10FFFF);
    }

    // Writes one to four bytes depending on the size of the value. 0x20AC takes the three-byte
    // branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The value must have passed
    // isXmlCharacter, as no range is checked here.
    void appendUtf8(std::string &out, char32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    QString fromView(std::string_view text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    // The value of the encoding pseudo-attribute of an XML declaration at the
    // start of the document; empty when there is none.
    QByteArray declaredEncoding(const QByteArray &document)
    {
        if (!document.startsWith("<?xml")) {
            return {};
        }
        const qsizetype close = document.indexOf("?>");
        if (close < 0) {
            return {};
        }
        // The search is limited to the declaration, so that the word "encoding" further down in
        // the document is not mistaken for it.
        const QByteArray declaration = document.left(close);
        const qsizetype key = declaration.indexOf("encoding");
        if (key < 0) {
            return {};
        }
        qsizetype at = declaration.indexOf('=', key);
        if (at < 0) {
            return {};
        }
        ++at;
        while (at < declaration.size() && classOf(declaration.at(at)) & Blank) {
            ++at;
        }
        if (at >= declaration.size() || (declaration.at(at) != '"' && declaration.at(at) != '\'')) {
            return {};
        }
        // The value ends at the same kind of quote that opened it.
        const qsizetype closingQuote = declaration.indexOf(declaration.at(at), at + 1);
        return closingQuote < 0 ? QByteArray() : declaration.mid(at + 1, closingQuote - at - 1);
    }

} // namespace

// A byte order mark takes precedence over the encoding named in the declaration. After a
// conversion the declaration still names the old encoding, which does no harm: it is skipped like
// a processing instruction and not looked at again.
XmlPullReader::XmlPullReader(const QByteArray &document)
    : _document(document)
{
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(_document.at(i)); };
    qsizetype skip = 0;
    if (_document.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))) {
        QStringDecoder decoder(QStringConverter::Utf16);
        const QString decoded = decoder(_document);
        _document = decoded.toUtf8();
    } else if (_document.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        skip = 3;
    } else {
        const QByteArray encoding = declaredEncoding(_document).toLower();
        // ASCII is a subset of UTF-8, so these names need no conversion.
        if (!encoding.isEmpty() && encoding != "utf-8" && encoding != "utf8" && encoding != "us-ascii" && encoding != "ascii") {
            QStringDecoder decoder(encoding.constData());
            if (decoder.isValid()) {
                const QString decoded = decoder(_document);
                _document = decoded.toUtf8();
            } else {
                // The pointers are set on this path as well, because lineNumber and columnNumber
                // work from them; both give 1 here. With _token at Invalid, readNext will not
                // start reading.
                _begin = _position = _errorPosition = _document.constData();
                _end = _begin + _document.size();
                _errorString = QStringLiteral("Encoding %1 is unsupported").arg(QString::fromLatin1(encoding));
                _token = Invalid;
                return;
            }
        }
    }
    // Taken last, since a conversion above replaces the bytes that these pointers refer to. _begin
    // lies behind a UTF-8 mark, so an XML declaration following the mark still counts as being at
    // the start of the document.
    _begin = _document.constData() + skip;
    _position = _begin;
    _end = _document.constData() + _document.size();
}

void XmlPullReader::addExtraNamespaceDeclaration(std::string_view prefix, std::string_view namespaceUri)
{
    // To be called before reading starts: a declaration added while an element is open would be
    // removed by popElement along with that element. Declarations in the document itself come
    // later in the list and take precedence.
    _namespaces.push_back({std::string(prefix), std::string(namespaceUri)});
    ++_extraNamespaces;
}

qint64 XmlPullReader::lineNumber() const
{
    // Counted afresh from the start on each call, which keeps reading free of bookkeeping but
    // makes the call cost as much as the text before the position.
    const char *until = _errorPosition ? _errorPosition : _position;
    qint64 line = 1;
    for (const char *p = _begin; p < until; ++p) {
        line += *p == '\n';
    }
    return line;
}

qint64 XmlPullReader::columnNumber() const
{
    // Columns start at 1 and count bytes of the UTF-8 text, so a two-byte letter moves the column
    // by two.
    const char *until = _errorPosition ? _errorPosition : _position;
    const char *lineStart = until;
    while (lineStart > _begin && lineStart[-1] != '\n') {
        --lineStart;
    }
    return until - lineStart + 1;
}

// Returns the token so that token readers can end with it directly. Helpers that return a bool or
// a pointer call it and then return false or null, upon which their callers return _token.
// _position stays where it was; the place of the error is kept separately.
XmlPullReader::TokenType XmlPullReader::fail(const char *position, const QString &message)
{
    _errorPosition = position;
    _errorString = message;
    _token = Invalid;
    return Invalid;
}

void XmlPullReader::raiseError(const QString &message)
{
    // _position lies behind the last token read, so that is where an error raised by the caller is
    // located.
    fail(_position, message);
}

void XmlPullReader::popElement()
{
    // Drops the declarations made by the element's own start tag. If two were in force before the
    // tag and it added one, the list shrinks from three back to two.
    const size_t keep = _elements.back().namespaceCount;
    while (_namespaces.size() > keep) {
        _namespaces.pop_back();
    }
    _elements.pop_back();
}

XmlPullReader::TokenType XmlPullReader::readNext()
{
    if (_token == Invalid || _token == EndDocument) {
        return _token;
    }
    // The element of the last EndElement is removed only now, because the namespace the caller saw
    // with that token is a view into a declaration which popElement destroys.
    if (_popPending) {
        _popPending = false;
        popElement();
    }
    _attributes.clear();
    _attributeValues.clear();
    // A self-closing tag is reported in two calls: StartElement first, EndElement here, and its
    // element is popped in the call after that.
    if (_endPending) {
        _endPending = false;
        _popPending = true;
        // Name and namespace are still those of the start element.
        return _token = EndElement;
    }

    for (;;) {
        if (_position >= _end) {
            // The document may end only after a root element was seen and closed.
            if (!_elements.empty() || !_seenRoot) {
                return fail(_end, QStringLiteral("Premature end of document."));
            }
            return _token = EndDocument;
        }
        if (*_position == '<') {
            if (_end - _position < 2) {
                return fail(_end, QStringLiteral("Premature end of document."));
            }
            const char next = _position[1];
            if (next == '/') {
                return readEndTag();
            }
            if (next == '!') {
                // Has to be tested before skipMarkup, which would reject a CDATA section as
                // invalid markup.
                if (startsWith(_position, _end, "<![CDATA[")) {
                    return readCData();
                }
                // The skip method has already set _token to Invalid through fail.
                if (!skipMarkup()) {
                    return _token;
                }
                continue;
            }
            if (next == '?') {
                if (!skipProcessingInstruction()) {
                    return _token;
                }
                continue;
            }
            return readStartTag();
        }
        if (_elements.empty()) {
            // Outside the root element only blanks may stand between markup.
            const char *p = _position;
            while (p < _end && (classOf(*p) & Blank)) {
                ++p;
            }
            if (p < _end && *p != '<') {
                return fail(p, _seenRoot ? QStringLiteral("Extra content at end of document.") : QStringLiteral("Start tag expected."));
            }
            _position = p;
            continue;
        }
        // Reached only inside an element and not at a '<', so readText has at least one byte to
        // work on.
        return readText();
    }
}

// Returns the position behind the name, or null if no name starts here. A colon passes as a name
// character, so a prefixed name is scanned in one piece and the caller has to check where its
// colons are.
const char *XmlPullReader::scanName(const char *from) const
{
    if (from >= _end || !(classOf(*from) & NameStart)) {
        return nullptr;
    }
    const char *p = from + 1;
    while (p < _end && (classOf(*p) & NameChar)) {
        ++p;
    }
    return p;
}

const char *XmlPullReader::skipBlanks(const char *from) const
{
    while (from < _end && (classOf(*from) & Blank)) {
        ++from;
    }
    return from;
}

const XmlPullReader::NamespaceDeclaration *XmlPullReader::lookupPrefix(std::string_view prefix) const
{
    // Searched from the newest to the oldest, so an inner declaration hides an outer one of the
    // same prefix. The empty prefix stands for the default namespace; null means that nothing was
    // declared.
    for (auto it = _namespaces.rbegin(); it != _namespaces.rend(); ++it) {
        if (it->prefix == prefix) {
            return &*it;
        }
    }
    // This prefix is bound without a declaration. The entry is static because callers keep the
    // pointer.
    if (prefix == "xml") {
        static const NamespaceDeclaration xml{"xml", std::string(xmlNamespaceUri)};
        return &xml;
    }
    return nullptr;
}

// Works in two phases: first the whole tag is scanned, collecting attributes and declarations,
// then the prefixes are resolved. _position and the current name change only at the very end, once
// nothing can fail any more.
XmlPullReader::TokenType XmlPullReader::readStartTag()
{
    const char *const tagStart = _position;
    if (_seenRoot && _elements.empty()) {
        return fail(tagStart, QStringLiteral("Extra content at end of document."));
    }
    const char *const nameBegin = tagStart + 1;
    const char *const nameEnd = scanName(nameBegin);
    if (!nameEnd) {
        return nameBegin >= _end ? fail(_end, QStringLiteral("Premature end of document."))
                                 : fail(nameBegin, QStringLiteral("Invalid XML name."));
    }
    const std::string_view qualifiedName(nameBegin, nameEnd - nameBegin);
    // Taken before the tag adds declarations of its own; popElement later shrinks the list to this
    // size.
    const size_t namespaceCount = _namespaces.size();
    bool selfClosing = false;
    const char *p = nameEnd;

    for (;;) {
        const char *attributeStart = skipBlanks(p);
        if (attributeStart >= _end) {
            return fail(_end, QStringLiteral("Premature end of document."));
        }
        if (*attributeStart == '>') {
            p = attributeStart + 1;
            break;
        }
        if (*attributeStart == '/') {
            if (attributeStart + 1 >= _end) {
                return fail(_end, QStringLiteral("Premature end of document."));
            }
            if (attributeStart[1] != '>') {
                return fail(attributeStart + 1, QStringLiteral("Expected '>'."));
            }
            p = attributeStart + 2;
            selfClosing = true;
            break;
        }
        // p is the end of the tag name or of the previous value. No blank was skipped, so two
        // attributes stand directly against each other.
        if (attributeStart == p) {
            return fail(p, QStringLiteral("Expected a blank before an attribute."));
        }
        const char *attributeNameEnd = scanName(attributeStart);
        if (!attributeNameEnd) {
            return fail(attributeStart, QStringLiteral("Invalid XML name."));
        }
        const std::string_view attributeName(attributeStart, attributeNameEnd - attributeStart);
        const char *q = skipBlanks(attributeNameEnd);
        if (q >= _end) {
            return fail(_end, QStringLiteral("Premature end of document."));
        }
        if (*q != '=') {
            return fail(q, QStringLiteral("Expected '='."));
        }
        q = skipBlanks(q + 1);
        if (q >= _end) {
            return fail(_end, QStringLiteral("Premature end of document."));
        }
        const char quote = *q;
        if (quote != '"' && quote != '\'') {
            return fail(q, QStringLiteral("Expected a quoted attribute value."));
        }
        const char *const valueBegin = q + 1;
        const char *v = valueBegin;
        bool needsDecoding = false;
        while (v < _end && *v != quote) {
            const auto c = static_cast<unsigned char>(*v);
            if (c == '<') {
                return fail(v, QStringLiteral("'<' is not allowed in attribute values."));
            }
            // Tabs and line ends need decoding too, because a value turns them into blanks.
            if (c == '&' || c == '\t' || c == '\n' || c == '\r') {
                needsDecoding = true;
            } else if (c < 0x20) {
                return fail(v, QStringLiteral("Invalid XML character."));
            }
            ++v;
        }
        if (v >= _end) {
            return fail(_end, QStringLiteral("Premature end of document."));
        }
        std::string_view value(valueBegin, v - valueBegin);
        if (needsDecoding) {
            // The value becomes a view of this string, so _attributeValues must not move its
            // earlier strings when it grows.
            _attributeValues.emplace_back();
            if (!decode(valueBegin, v, _attributeValues.back(), true)) {
                return _token;
            }
            value = _attributeValues.back();
        }
        p = v + 1;

        // Catches names written alike; names that are equal only through their namespaces are
        // found after resolution.
        for (const Attribute &attribute : _attributes) {
            if (attribute.qualifiedName == attributeName) {
                return fail(attributeStart, QStringLiteral("Attribute '%1' redefined.").arg(fromView(attributeName)));
            }
        }
        const bool isDefaultDeclaration = attributeName == "xmlns";
        if (isDefaultDeclaration || attributeName.starts_with("xmlns:")) {
            const std::string_view prefix = isDefaultDeclaration ? std::string_view() : attributeName.substr(6);
            // Declarations are not put into _attributes, so they need their own check for
            // duplicates. It begins at namespaceCount because repeating the prefix of an outer
            // element is allowed.
            for (size_t i = namespaceCount; i < _namespaces.size(); ++i) {
                if (_namespaces[i].prefix == prefix) {
                    return fail(attributeStart, QStringLiteral("Attribute '%1' redefined.").arg(fromView(attributeName)));
                }
            }
            // The prefix "xml" may be bound to its own namespace only, and no other prefix may be
            // bound to that one; the comparison of the two conditions covers both directions. An
            // empty URI is refused for a prefix but accepted for the default namespace, where it
            // switches an outer default off.
            if (!isDefaultDeclaration
                && (prefix.empty() || prefix.find(':') != std::string_view::npos || value.empty() || prefix == "xmlns"
                    || (prefix == "xml") != (value == xmlNamespaceUri))) {
                return fail(attributeStart, QStringLiteral("Illegal namespace declaration."));
            }
            _namespaces.push_back({std::string(prefix), std::string(value)});
        } else {
            _attributes.push_back({attributeName, {}, {}, value});
        }
    }

    // Prefixes resolve only once every declaration of the tag is known.
    const NamespaceDeclaration *declaration = nullptr;
    std::string_view localName = qualifiedName;
    const size_t colon = qualifiedName.find(':');
    if (colon == std::string_view::npos) {
        // An element without a prefix takes the default namespace. An attribute without one takes
        // none, which is why the loop below leaves its namespaceUri empty.
        declaration = lookupPrefix({});
    } else {
        const std::string_view prefix = qualifiedName.substr(0, colon);
        localName = qualifiedName.substr(colon + 1);
        if (prefix.empty() || localName.empty() || localName.find(':') != std::string_view::npos) {
            return fail(nameBegin, QStringLiteral("Invalid XML name."));
        }
        declaration = lookupPrefix(prefix);
        if (!declaration) {
            return fail(nameBegin, QStringLiteral("Namespace prefix '%1' not declared").arg(fromView(prefix)));
        }
    }
    for (size_t i = 0; i < _attributes.size(); ++i) {
        Attribute &attribute = _attributes[i];
        const size_t attributeColon = attribute.qualifiedName.find(':');
        if (attributeColon == std::string_view::npos) {
            attribute.name = attribute.qualifiedName;
            continue;
        }
        const std::string_view prefix = attribute.qualifiedName.substr(0, attributeColon);
        attribute.name = attribute.qualifiedName.substr(attributeColon + 1);
        if (prefix.empty() || attribute.name.empty() || attribute.name.find(':') != std::string_view::npos) {
            return fail(nameBegin, QStringLiteral("Invalid XML name."));
        }
        const NamespaceDeclaration *attributeDeclaration = lookupPrefix(prefix);
        if (!attributeDeclaration) {
            return fail(nameBegin, QStringLiteral("Namespace prefix '%1' not declared").arg(fromView(prefix)));
        }
        attribute.namespaceUri = attributeDeclaration->uri;
        // Attributes a:x and b:x clash when both prefixes stand for the same URI, though they are
        // written differently. Those before i are already resolved, so comparing with them covers
        // each pair.
        for (size_t j = 0; j < i; ++j) {
            if (_attributes[j].name == attribute.name && _attributes[j].namespaceUri == attribute.namespaceUri) {
                return fail(nameBegin, QStringLiteral("Attribute '%1' redefined.").arg(fromView(attribute.qualifiedName)));
            }
        }
    }

    _seenRoot = true;
    // The element keeps a pointer to its declaration until it is popped, so _namespaces has to be
    // a container whose entries stay in place when others are added or removed at the end.
    _elements.push_back({qualifiedName, localName, declaration, namespaceCount});
    _position = p;
    _qualifiedName = qualifiedName;
    _name = localName;
    _namespaceUri = declaration ? std::string_view(declaration->uri) : std::string_view();
    _endPending = selfClosing;
    return _token = StartElement;
}

XmlPullReader::TokenType XmlPullReader::readEndTag()
{
    const char *const nameBegin = _position + 2;
    const char *const nameEnd = scanName(nameBegin);
    if (!nameEnd) {
        return nameBegin >= _end ? fail(_end, QStringLiteral("Premature end of document."))
                                 : fail(nameBegin, QStringLiteral("Invalid XML name."));
    }
    const char *p = skipBlanks(nameEnd);
    if (p >= _end) {
        return fail(_end, QStringLiteral("Premature end of document."));
    }
    if (*p != '>') {
        return fail(p, QStringLiteral("Expected '>'."));
    }
    if (_elements.empty()) {
        return fail(_position, QStringLiteral("Unexpected end tag."));
    }
    const Element &element = _elements.back();
    // Compared as written, prefix included: two prefixes for the same namespace do not match each
    // other.
    if (element.qualifiedName != std::string_view(nameBegin, nameEnd - nameBegin)) {
        return fail(nameBegin, QStringLiteral("Opening and ending tag mismatch."));
    }
    _position = p + 1;
    _qualifiedName = element.qualifiedName;
    _name = element.name;
    _namespaceUri = element.namespaceDeclaration ? std::string_view(element.namespaceDeclaration->uri) : std::string_view();
    // The element stays on the stack until the next readNext, and with it the declaration that
    // _namespaceUri looks into.
    _popPending = true;
    return _token = EndElement;
}

XmlPullReader::TokenType XmlPullReader::readText()
{
    const char *const start = _position;
    const char *p = start;
    bool needsDecoding = false;
    while (p < _end) {
        // The common case, plain text, costs one table look-up per byte.
        if (!(classOf(*p) & TextSpecial)) {
            ++p;
            continue;
        }
        const char c = *p;
        if (c == '<') {
            break;
        }
        if (c == '&' || c == '\r') {
            needsDecoding = true;
        } else if (c == ']') {
            // A lone ']' is ordinary text; only the full sequence is refused. The length check
            // comes first, so nothing behind the document is read.
            if (_end - p >= 3 && p[1] == ']' && p[2] == '>') {
                return fail(p, QStringLiteral("Sequence ']]>' not allowed in content."));
            }
        } else {
            return fail(p, QStringLiteral("Invalid XML character."));
        }
        ++p;
    }
    // Text without references or carriage returns is handed out as a view of the document, with no
    // copy. Otherwise "a&amp;b" is decoded to "a&b" in _textBuffer, which the next decoded text
    // overwrites.
    if (needsDecoding) {
        _textBuffer.clear();
        if (!decode(start, p, _textBuffer, false)) {
            return _token;
        }
        _text = _textBuffer;
    } else {
        _text = std::string_view(start, p - start);
    }
    // p is at a '<' or at the end. In the second case the text is still delivered, and the next
    // readNext fails because an element is open.
    _position = p;
    return _token = Characters;
}

XmlPullReader::TokenType XmlPullReader::readCData()
{
    if (_elements.empty()) {
        return fail(_position, QStringLiteral("CDATA section outside of the document element."));
    }
    // Nine is the length of the opening delimiter. What follows is taken literally up to the first
    // "]]>", so references are not decoded.
    const char *const contentBegin = _position + 9;
    const char *const contentEnd = find(contentBegin, _end, "]]>");
    if (!contentEnd) {
        return fail(_end, QStringLiteral("Premature end of document."));
    }
    bool hasCarriageReturn = false;
    for (const char *p = contentBegin; p < contentEnd; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 && c != '\t' && c != '\n') {
            if (c != '\r') {
                return fail(p, QStringLiteral("Invalid XML character."));
            }
            hasCarriageReturn = true;
        }
    }
    // Line ends are unified here as decode does it for text: a carriage return, with or without a
    // line feed after it, becomes one line feed.
    if (hasCarriageReturn) {
        _textBuffer.clear();
        for (const char *p = contentBegin; p < contentEnd; ++p) {
            if (*p == '\r') {
                _textBuffer += '\n';
                if (p + 1 < contentEnd && p[1] == '\n') {
                    ++p;
                }
            } else {
                _textBuffer += *p;
            }
        }
        _text = _textBuffer;
    } else {
        _text = std::string_view(contentBegin, contentEnd - contentBegin);
    }
    _position = contentEnd + 3;
    return _token = Characters;
}

bool XmlPullReader::skipMarkup()
{
    if (startsWith(_position, _end, "<!--")) {
        return skipComment();
    }
    if (startsWith(_position, _end, "<!DOCTYPE")) {
        return skipDoctype();
    }
    // Nine bytes are the length of "<!DOCTYPE", the longest opening checked here. With fewer left
    // the markup may merely be cut off, so it is reported as a premature end.
    if (_end - _position < 9) {
        fail(_end, QStringLiteral("Premature end of document."));
    } else {
        fail(_position, QStringLiteral("Invalid markup."));
    }
    return false;
}

bool XmlPullReader::skipComment()
{
    // The search starts behind the opening dashes, so these cannot serve as the closing ones as
    // well: "<!-->" does not end a comment.
    const char *const contentBegin = _position + 4;
    const char *const dashes = find(contentBegin, _end, "--");
    if (!dashes || dashes + 2 >= _end) {
        fail(_end, QStringLiteral("Premature end of document."));
        return false;
    }
    if (dashes[2] != '>') {
        fail(dashes, QStringLiteral("'--' is not allowed in comments."));
        return false;
    }
    _position = dashes + 3;
    return true;
}

bool XmlPullReader::skipProcessingInstruction()
{
    const char *const targetBegin = _position + 2;
    const char *const targetEnd = scanName(targetBegin);
    if (!targetEnd) {
        fail(targetBegin >= _end ? _end : targetBegin, targetBegin >= _end ? QStringLiteral("Premature end of document.")
                                                                           : QStringLiteral("Invalid processing instruction."));
        return false;
    }
    const std::string_view target(targetBegin, targetEnd - targetBegin);
    // Setting bit 0x20 makes the letters lower case, so "XML" is caught as well. This target is
    // accepted only at the very start, which is how the XML declaration itself gets skipped.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l'
        && _position != _begin) {
        fail(_position, QStringLiteral("XML declaration not at start of document."));
        return false;
    }
    const char *const close = find(targetEnd, _end, "?>");
    if (!close) {
        fail(_end, QStringLiteral("Premature end of document."));
        return false;
    }
    // The target must be followed by a blank, or directly by the closing delimiter when there is
    // no data.
    if (close != targetEnd && !(classOf(*targetEnd) & Blank)) {
        fail(targetEnd, QStringLiteral("Invalid processing instruction."));
        return false;
    }
    _position = close + 2;
    return true;
}

bool XmlPullReader::skipDoctype()
{
    // Allowed once, and only before the root element.
    if (_seenRoot || _seenDoctype) {
        fail(_position, QStringLiteral("Unexpected document type declaration."));
        return false;
    }
    const char *p = _position + 9;
    int brackets = 0;
    char quote = 0;
    // A '>' ends the declaration only outside quotes and square brackets, so the declarations of
    // an internal subset are passed over whole. Nothing in them is recorded, and therefore a
    // reference to an entity declared there fails in decodeReference.
    for (; p < _end; ++p) {
        const char c = *p;
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            break;
        }
    }
    if (p >= _end) {
        fail(_end, QStringLiteral("Premature end of document."));
        return false;
    }
    _seenDoctype = true;
    _position = p + 1;
    return true;
}

// Appends the decoded range to out without clearing it first. Runs of plain bytes are copied in
// one go, and each stop handles one reference or line end. On false, fail has been called and out
// may hold a part of the text.
bool XmlPullReader::decode(const char *from, const char *to, std::string &out, bool attribute)
{
    const char *p = from;
    while (p < to) {
        const char *q = p;
        while (q < to && *q != '&' && *q != '\r' && !(attribute && (*q == '\t' || *q == '\n'))) {
            ++q;
        }
        out.append(p, q - p);
        if (q >= to) {
            break;
        }
        if (*q == '&') {
            // The character a reference yields goes straight to out and is not looked at again. A
            // line feed written as "&#10;" thus survives in an attribute, where a literal one
            // becomes a blank.
            p = decodeReference(q, to, out);
            if (!p) {
                return false;
            }
        } else if (*q == '\r') {
            // A line end is one line feed, whichever way the document wrote it.
            out += attribute ? ' ' : '\n';
            p = q + 1;
            // A carriage return and line feed together make a single character.
            if (p < to && *p == '\n') {
                ++p;
            }
        } else {
            out += ' ';
            p = q + 1;
        }
    }
    return true;
}

const char *XmlPullReader::decodeReference(const char *from, const char *to, std::string &out)
{
    // The search stops at the end of the text or value, so a bare ampersand cannot find its
    // semicolon in later markup.
    const char *const semicolon = static_cast<const char *>(std::memchr(from + 1, ';', to - from - 1));
    if (!semicolon) {
        fail(from, QStringLiteral("Expected ';' to end a reference."));
        return nullptr;
    }
    const std::string_view reference(from + 1, semicolon - from - 1);
    if (!reference.empty() && reference[0] == '#') {
        // Only a lower-case x introduces hexadecimal digits; with "X" the letter itself is taken
        // for a digit and rejected.
        const bool hex = reference.size() > 1 && reference[1] == 'x';
        std::string_view digits = reference.substr(hex ? 2 : 1);
        const bool hasDigits = !digits.empty();
        // Leading zeros add nothing; without them eight digits hold any character.
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        char32_t value = 0;
        // At most eight digits keep value within 32 bits: the largest are 0xFFFFFFFF and 99999999.
        // For "&#x41;" the loop computes 4 * 16 + 1 = 65, the letter A.
        bool valid = hasDigits && digits.size() <= 8;
        for (const char c : digits) {
            if (!valid) {
                break;
            }
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            valid = digit >= 0;
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        }
        if (!valid || !isXmlCharacter(value)) {
            fail(from, QStringLiteral("Invalid character reference."));
            return nullptr;
        }
        appendUtf8(out, value);
    } else if (reference == "lt") {
        out += '<';
    } else if (reference == "gt") {
        out += '>';
    } else if (reference == "amp") {
        out += '&';
    } else if (reference == "apos") {
        out += '\'';
    } else if (reference == "quot") {
        out += '"';
    } else {
        // Only the five predefined names above are known.
        fail(from, QStringLiteral("Entity '%1' not declared.").arg(fromView(reference)));
        return nullptr;
    }
    return semicolon + 1;
}

std::string XmlPullReader::readElementText()
{
    std::string result;
    // Must be called right after a StartElement; otherwise it returns an empty text and reads
    // nothing.
    if (_token != StartElement) {
        return result;
    }
    for (;;) {
        switch (readNext()) {
        case Characters:
            // An element's text can arrive in several tokens, split by comments or CDATA sections,
            // and each has to be appended before the next readNext replaces it.
            result.append(_text);
            break;
        case StartElement:
            // A child element makes the reader Invalid for good. The text collected so far is
            // returned even so, and a caller can tell the cases apart by the token: EndElement
            // after a complete text.
            raiseError(QStringLiteral("Expected character data."));
            return result;
        default:
            // The element's end, or the end of reading.
            return result;
        }
    }
}

} // namespace FHX
