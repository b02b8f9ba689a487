#include "jobs/xmlreader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <cstring>

namespace FHX {

namespace {

    // No network access, and none of the options that substitute entities,
    // load external document types or lift libxml2's own size limits.
    constexpr int readerOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

    const char *chars(const xmlChar *text)
    {
        return reinterpret_cast<const char *>(text);
    }

    std::string_view view(const xmlChar *text)
    {
        return text ? std::string_view(chars(text)) : std::string_view();
    }

    QString trimmedMessage(const xmlError *error)
    {
        QString message = QString::fromUtf8(error->message ? error->message : "XML error").trimmed();
        // The reader repeats the offending bytes on a second line; the first
        // says what went wrong.
        const qsizetype lineEnd = message.indexOf(QLatin1Char('\n'));
        if (lineEnd >= 0) {
            message.truncate(lineEnd);
        }
        return error->line > 0 ? QStringLiteral("line %1: %2").arg(error->line).arg(message) : message;
    }

    void initialiseLibrary()
    {
        // The library's set-up is not safe to race; the first reader of any
        // thread does it once.
        static const bool initialised = [] {
            xmlInitParser();
            return true;
        }();
        Q_UNUSED(initialised);
    }

} // namespace

XmlReader::XmlReader(const QByteArray &document)
    : _document(document)
{
    initialiseLibrary();
    if (_document.size() > INT_MAX) {
        _token = Invalid;
        _errorString = QStringLiteral("The document is too large");
        return;
    }
    // The reader reads the shared bytes in place; `_document` keeps them.
    _reader = xmlReaderForMemory(_document.constData(), static_cast<int>(_document.size()), nullptr, nullptr, readerOptions);
    if (!_reader) {
        _token = Invalid;
        _errorString = QStringLiteral("The document could not be read");
        return;
    }
    xmlTextReaderSetStructuredErrorHandler(_reader, &XmlReader::collectError, this);
}

XmlReader::~XmlReader()
{
    if (_reader) {
        xmlFreeTextReader(_reader);
    }
}

void XmlReader::addExtraNamespaceDeclaration(std::string_view prefix, const char *namespaceUri)
{
    _extraPrefix = std::string(prefix) + ':';
    _extraNamespaceUri = namespaceUri;
}

void XmlReader::collectError(void *reader, xmlError *error)
{
    auto *self = static_cast<XmlReader *>(reader);
    if (!error || error->level < XML_ERR_ERROR) {
        return;
    }
    // An undeclared use of the extra prefix is what the extra declaration is
    // for; setElement() gives such elements their namespace.
    if (error->domain == XML_FROM_NAMESPACE && error->code == XML_NS_ERR_UNDEFINED_NAMESPACE && error->str1
        && !self->_extraPrefix.empty() && self->_extraPrefix.compare(0, self->_extraPrefix.size() - 1, error->str1) == 0) {
        return;
    }
    if (self->_pendingError.isEmpty()) {
        self->_pendingError = trimmedMessage(error);
    }
}

const char *XmlReader::intern(const char *name)
{
    return _reader ? chars(xmlTextReaderConstString(_reader, reinterpret_cast<const xmlChar *>(name))) : name;
}

XmlReader::TokenType XmlReader::fail(const QString &message)
{
    if (_token != Invalid) {
        _token = Invalid;
        _errorString = message;
    }
    _name = nullptr;
    _namespaceUri = {};
    _text = {};
    return _token;
}

void XmlReader::raiseError(const QString &message)
{
    fail(message);
}

void XmlReader::setElement(const xmlNode *node)
{
    _name = chars(node->name);
    if (node->ns) {
        _namespaceUri = view(node->ns->href);
        return;
    }
    _namespaceUri = {};
    if (_extraNamespaceUri && std::strncmp(_name, _extraPrefix.data(), _extraPrefix.size()) == 0) {
        // libxml2 names an element with an undeclared prefix by its
        // qualified name and gives it no namespace.
        _name = intern(_name + _extraPrefix.size());
        _namespaceUri = _extraNamespaceUri;
    }
}

XmlReader::TokenType XmlReader::enterElement(const xmlNode *node, bool empty)
{
    if (++_depth > maximumDepth) {
        return fail(QStringLiteral("Elements nest deeper than %1 levels").arg(maximumDepth));
    }
    setElement(node);
    if (empty) {
        _pendingEnd = node;
    }
    return _token = StartElement;
}

XmlReader::TokenType XmlReader::leaveElement(const xmlNode *node)
{
    --_depth;
    setElement(node);
    return _token = EndElement;
}

XmlReader::TokenType XmlReader::readNext()
{
    if (atEnd()) {
        return _token;
    }
    _text = {};
    if (_pendingEnd) {
        // The node of an empty element lives until the reader moves on.
        const xmlNode *node = _pendingEnd;
        _pendingEnd = nullptr;
        return leaveElement(node);
    }
    for (;;) {
        const int result = xmlTextReaderRead(_reader);
        if (!_pendingError.isEmpty()) {
            return fail(_pendingError);
        }
        if (result < 0) {
            return fail(QStringLiteral("The document is not well-formed"));
        }
        if (result == 0) {
            _name = nullptr;
            _namespaceUri = {};
            return _token = EndDocument;
        }
        switch (xmlTextReaderNodeType(_reader)) {
        case XML_READER_TYPE_ELEMENT:
            return enterElement(xmlTextReaderCurrentNode(_reader), xmlTextReaderIsEmptyElement(_reader) == 1);
        case XML_READER_TYPE_END_ELEMENT:
            return leaveElement(xmlTextReaderCurrentNode(_reader));
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            _text = view(xmlTextReaderConstValue(_reader));
            return _token = Characters;
        case XML_READER_TYPE_ENTITY_REFERENCE:
            return fail(QStringLiteral("The entity %1 is not expanded").arg(QString::fromUtf8(chars(xmlTextReaderConstName(_reader)))));
        default:
            // Comments, processing instructions, the document type.
            break;
        }
    }
}

std::string XmlReader::readElementText()
{
    std::string text;
    if (_token != StartElement) {
        return text;
    }
    for (;;) {
        switch (readNext()) {
        case Characters:
            text.append(_text);
            break;
        case EndElement:
            return text;
        case StartElement:
            fail(QStringLiteral("Expected character data."));
            return text;
        default:
            return text;
        }
    }
}

} // namespace FHX
