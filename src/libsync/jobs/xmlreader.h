#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <string>
#include <string_view>

// libxml2 stays an implementation detail of the sync library: only its reader
// type is named here.
struct _xmlTextReader;
struct _xmlNode;
struct _xmlError;

namespace FHX {

// A forward-only reader of the XML replies a server sends, on libxml2's
// streaming reader and set up for hostile input: nothing is fetched from the
// network, entities are never substituted (a reference to a declared entity
// is an error, so neither an expansion bomb nor an external entity is ever
// read), nesting is limited, and bytes that are not valid UTF-8 (or not valid
// in the declared encoding) end the reading with an error instead of being
// replaced.
//
// Element names are the reader's interned strings: compare them by pointer
// with what intern() returns for the same text. Texts point into the reader
// and stay valid until the next readNext().
class XmlReader
{
public:
    enum TokenType {
        NoToken,
        StartElement,
        // Also follows every empty element (`<a/>`) at once.
        EndElement,
        // Character data, CDATA sections and blanks included; several may
        // follow each other.
        Characters,
        EndDocument,
        Invalid,
    };

    // Deeper elements end the reading with an error; server replies nest a
    // handful of levels.
    static constexpr int maximumDepth = 64;

    // Reads `document`, which it shares.
    explicit XmlReader(const QByteArray &document);
    ~XmlReader();

    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    // Lets elements use `prefix` without declaring it, as if the root bound it
    // to `namespaceUri`; a document's own declaration of the prefix wins.
    // `namespaceUri` must outlive the reader.
    void addExtraNamespaceDeclaration(std::string_view prefix, const char *namespaceUri);

    TokenType readNext();
    TokenType tokenType() const { return _token; }
    bool atEnd() const { return _token == EndDocument || _token == Invalid; }
    bool hasError() const { return _token == Invalid; }
    QString errorString() const { return _errorString; }

    // The reader's own copy of `name`, for comparing names by pointer.
    const char *intern(const char *name);

    // Of the current start or end element: the local name, interned.
    const char *name() const { return _name; }
    // Of the current start or end element; empty without a namespace.
    std::string_view namespaceUri() const { return _namespaceUri; }
    // Of the current character data.
    std::string_view text() const { return _text; }

    // On a start element: the text up to the element's end, where the reader
    // then stands. A child element is an error.
    std::string readElementText();

    // Ends reading with an error.
    void raiseError(const QString &message);

private:
    static void collectError(void *reader, ::_xmlError *error);
    TokenType fail(const QString &message);
    TokenType enterElement(const _xmlNode *node, bool empty);
    TokenType leaveElement(const _xmlNode *node);
    void setElement(const _xmlNode *node);

    QByteArray _document;
    _xmlTextReader *_reader = nullptr;
    QString _errorString;
    // The first error libxml2 reported, taken up after the call that raised it.
    QString _pendingError;

    TokenType _token = NoToken;
    const _xmlNode *_pendingEnd = nullptr;
    int _depth = 0;

    std::string _extraPrefix;
    const char *_extraNamespaceUri = nullptr;

    const char *_name = nullptr;
    std::string_view _namespaceUri;
    std::string_view _text;
};

} // namespace FHX
