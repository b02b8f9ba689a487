/*
 * Fetches chosen properties of one resource with a PROPFIND of depth 0 and hands them on as a map.
 * start builds the request from the names stored by setProperties, so these must be set first.
 * When the reply is in, finished lets only status 207 through to parseProperties, which reads the
 * body in one pass and fills the map after the whole document proved readable. Either result or
 * finishedWithError(reply) is then emitted, not both.
 */
#include "jobs/propfindjob.h"

#include "account/propfindbody.h"

#include <QtCore/QBuffer>
#include <QtCore/QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropfindJob, "stratovel.sync.networkjob.propfind", QtInfoMsg)

namespace {

    struct ParseError
    {
        QString message;
        qint64 line = 0;
        qint64 column = 0;
    };

    // The property map of a multistatus document, read as a document tree
    // would be: the children of every "prop" element in document order of the
    // prop elements, the last occurrence of a name winning; "tags" and
    // "system-tags" take every tag element of the whole document. Texts are
    // the concatenated character data below an element, blank-only runs left
    // out as a document tree leaves them out.
    bool parseProperties(const QByteArray &body, QVariantMap *properties, ParseError *error)
    {
        // One child of a prop element, with the number of that prop and the index of its text.
        // Indexes are kept instead of pointers because texts grows while parsing and may move its
        // strings.
        struct Property
        {
            int propOrdinal;
            QString name;
            int text;
        };
        struct SystemTag
        {
            int text;
            QVariantMap attributes;
        };
        struct Frame
        {
            bool isProp = false;
            // Index into texts, or -1 when the element's text is not needed.
            int text = -1;
        };

        std::vector<QString> texts;
        std::vector<Property> entries;
        std::vector<int> tags;
        std::vector<SystemTag> systemTags;
        std::vector<Frame> stack;
        // Numbers of the prop elements now open, innermost last; a child takes the last one as its
        // propOrdinal.
        std::vector<int> propOrdinals;
        int propCount = 0;

        QXmlStreamReader reader(body);
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                Frame frame;
                const QStringView name = reader.name();
                const bool parentIsProp = !stack.empty() && stack.back().isProp;
                // Names are compared without their namespace. An element that is both a child of
                // prop and a tag gets a single text slot, which both lists then refer to.
                if (parentIsProp || name == QLatin1String("tag") || name == QLatin1String("system-tag")) {
                    frame.text = static_cast<int>(texts.size());
                    texts.emplace_back();
                }
                if (parentIsProp) {
                    entries.push_back({propOrdinals.back(), name.toString(), frame.text});
                }
                if (name == QLatin1String("tag")) {
                    tags.push_back(frame.text);
                } else if (name == QLatin1String("system-tag")) {
                    QVariantMap attributes;
                    const auto elementAttributes = reader.attributes();
                    for (const QXmlStreamAttribute &attribute : elementAttributes) {
                        // The key keeps the prefix as written in the document, unlike the property
                        // names, which are local names.
                        attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
                    }
                    systemTags.push_back({frame.text, attributes});
                }
                if (name == QLatin1String("prop")) {
                    frame.isProp = true;
                    propOrdinals.push_back(propCount++);
                }
                stack.push_back(frame);
            } else if (type == QXmlStreamReader::EndElement) {
                if (!stack.empty()) {
                    if (stack.back().isProp) {
                        propOrdinals.pop_back();
                    }
                    stack.pop_back();
                }
            } else if (type == QXmlStreamReader::Characters && !(reader.isWhitespace() && !reader.isCDATA())) {
                const QStringView text = reader.text();
                // Text counts for every open element that has a slot, not just the innermost. With
                // the tags "a" and "b" inside a property, each tag holds its own letter and the
                // property holds "ab".
                for (const Frame &frame : stack) {
                    if (frame.text >= 0) {
                        texts[frame.text] += text;
                    }
                }
            }
        }
        // The map is still untouched here, so a document that breaks off halfway yields no partial
        // properties.
        if (reader.hasError()) {
            *error = {reader.errorString(), reader.lineNumber(), reader.columnNumber()};
            return false;
        }

        // Entries were recorded in reading order, which differs from prop order when props are
        // nested. If prop 0 holds an element with prop 1 inside and then a child "a" of its own,
        // and prop 1 has an "a" too, the order read is 1, 0; sorted it is 0, 1, so the nested "a"
        // is inserted last and wins. The sort must be stable to keep the last duplicate within one
        // prop.
        std::stable_sort(entries.begin(), entries.end(),
            [](const Property &a, const Property &b) { return a.propOrdinal < b.propOrdinal; });
        for (const Property &entry : entries) {
            // The joined text of this element is passed over in favour of the list; without any
            // tag in the document the list is empty.
            if (entry.name == QLatin1String("tags")) {
                QStringList list;
                for (const int text : tags) {
                    list.append(texts[text]);
                }
                properties->insert(entry.name, list);
            } else if (entry.name == QLatin1String("system-tags")) {
                QVariantList list;
                for (const SystemTag &systemTag : systemTags) {
                    QVariantMap tag{{QStringLiteral("tag"), texts[systemTag.text]}};
                    for (auto it = systemTag.attributes.cbegin(); it != systemTag.attributes.cend(); ++it) {
                        // Attributes go in after the text, so an attribute called "tag" would
                        // replace it.
                        tag.insert(it.key(), it.value());
                    }
                    list.append(tag);
                }
                properties->insert(entry.name, list);
            } else {
                properties->insert(entry.name, texts[entry.text]);
            }
        }
        return true;
    }

} // namespace

PropfindJob::PropfindJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(QList<QByteArray> properties)
{
    _properties = std::move(properties);
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    // An empty list is only logged; the request is sent all the same.
    if (_properties.isEmpty()) {
        qCWarning(lcPropfindJob) << "Propfind with no properties!";
    }
    QNetworkRequest req;
    // Someone is usually waiting for the answer (a dialog, a size check before
    // a folder is synced), so it goes ahead of queued transfers.
    req.setPriority(QNetworkRequest::HighPriority);
    req.setRawHeader("Depth", "0");

    // The job owns the buffer, so the body stays readable for as long as the job exists.
    auto *buf = new QBuffer(this);
    // Unlike a folder listing, no property is written with a prefix.
    buf->setData(propfindBody(propfindPropertyLines(_properties, PropfindPrefixes::DavOnly), PropfindPrefixes::DavOnly));
    buf->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", makeDavUrl(path()), req, buf);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                          << replyStatusString();

    // Without an HTTP answer the attribute is missing and the code becomes 0, which takes the
    // error branch below.
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207) {
        QVariantMap items;
        ParseError error;
        // readAll uses up the body, so a receiver of finishedWithError after a parser error finds
        // nothing left to read in the reply.
        if (parseProperties(reply()->readAll(), &items, &error)) {
            Q_EMIT result(items);
        } else {
            qCWarning(lcPropfindJob) << "XML parser error: " << error.message << error.line << error.column;
            Q_EMIT finishedWithError(reply());
        }
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpCode
                                 << (httpCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString() : QString());
        Q_EMIT finishedWithError(reply());
    }
    return true;
}

} // namespace FHX
