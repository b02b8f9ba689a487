#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace FHX {

// A namespace-aware XML pull reader that works on the UTF-8 bytes of a whole
// document, for the replies the client reads most: a large folder's listing is
// megabytes of XML, and a reader that decodes everything to UTF-16 first costs
// several times what the rest of the listing does.
//
// It checks well-formedness as a conforming reader does (one root element,
// matching tags, attribute syntax and uniqueness, references, characters,
// declared namespace prefixes) and stops at the first error. Comments,
// processing instructions and the document type declaration are read and
// skipped; entities declared in a document type are not expanded (a reference
// to one is an error). Documents in another encoding than UTF-8 are converted
// first when the encoding is known.
//
// Names, namespace URIs and texts are UTF-8 views. Names point into the
// document and stay valid as long as the reader; namespace URIs and texts
// until the next call of readNext().
class TESSARINESYNC_EXPORT XmlPullReader
{
public:
    enum TokenType {
        NoToken,
        StartElement,
        EndElement,
        // Character data, CDATA sections included; whitespace-only text inside
        // the root element too.
        Characters,
        EndDocument,
        Invalid,
    };

    struct Attribute
    {
        std::string_view qualifiedName;
        std::string_view name;
        std::string_view namespaceUri;
        std::string_view value;
    };

    explicit XmlPullReader(const QByteArray &document);

    XmlPullReader(const XmlPullReader &) = delete;
    XmlPullReader &operator=(const XmlPullReader &) = delete;

    // Binds a prefix for the whole document; the document's own declarations
    // take precedence.
    void addExtraNamespaceDeclaration(std::string_view prefix, std::string_view namespaceUri);

    TokenType readNext();
    TokenType tokenType() const { return _token; }
    bool atEnd() const { return _token == EndDocument || _token == Invalid; }
    bool hasError() const { return _token == Invalid; }

    QString errorString() const { return _errorString; }
    // Of the error, counted from 1.
    qint64 lineNumber() const;
    qint64 columnNumber() const;

    // Of the current start or end element.
    std::string_view name() const { return _name; }
    std::string_view qualifiedName() const { return _qualifiedName; }
    std::string_view namespaceUri() const { return _namespaceUri; }
    // Of the current start element, namespace declarations left out.
    const std::vector<Attribute> &attributes() const { return _attributes; }

    // Of the current character data, references resolved and line ends
    // normalised.
    std::string_view text() const { return _text; }

    // On a start element: the text up to the element's end, where the reader
    // then stands. A child element is an error, as it is for Qt's reader.
    std::string readElementText();

    // Ends reading with an error.
    void raiseError(const QString &message);

private:
    struct NamespaceDeclaration
    {
        std::string prefix;
        std::string uri;
    };

    struct Element
    {
        std::string_view qualifiedName;
        std::string_view name;
        const NamespaceDeclaration *namespaceDeclaration;
        size_t namespaceCount;
    };

    TokenType fail(const char *position, const QString &message);
    TokenType readStartTag();
    TokenType readEndTag();
    TokenType readText();
    TokenType readCData();
    // Comments, processing instructions and the document type: false after an error.
    bool skipMarkup();
    bool skipComment();
    bool skipProcessingInstruction();
    bool skipDoctype();
    // Past a name; null when there is none.
    const char *scanName(const char *from) const;
    const char *skipBlanks(const char *from) const;
    // Appends the decoded text of [from, to) to `out`; false after an error.
    bool decode(const char *from, const char *to, std::string &out, bool attribute);
    // Appends the character of the reference starting at `from` ('&'); the
    // position after it, or null after an error.
    const char *decodeReference(const char *from, const char *to, std::string &out);
    const NamespaceDeclaration *lookupPrefix(std::string_view prefix) const;
    void popElement();

    QByteArray _document;
    const char *_begin = nullptr;
    const char *_position = nullptr;
    const char *_end = nullptr;
    const char *_errorPosition = nullptr;
    QString _errorString;

    TokenType _token = NoToken;
    bool _seenRoot = false;
    bool _seenDoctype = false;
    bool _endPending = false;
    bool _popPending = false;

    std::string_view _name;
    std::string_view _qualifiedName;
    std::string_view _namespaceUri;
    std::string_view _text;
    std::string _textBuffer;
    std::vector<Attribute> _attributes;
    // Decoded attribute values; a deque keeps them in place while it grows.
    std::deque<std::string> _attributeValues;

    std::vector<Element> _elements;
    // Innermost declarations last. A deque keeps each declaration in place,
    // so elements may point at them.
    std::deque<NamespaceDeclaration> _namespaces;
    size_t _extraNamespaces = 0;
};

} // namespace FHX
