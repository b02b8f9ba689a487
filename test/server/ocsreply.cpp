/*
 * Builds the answer of an OCS call: a "meta" block with status, code and message, and the caller's
 * value under "data". make() first turns the status code into an HTTP status and a meta code,
 * which differ for version 1 paths, and then writes JSON or XML as the request asks. jsonText()
 * and writeXmlValue() turn the data into the two formats.
 */
#include "ocsreply.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QXmlStreamWriter>

namespace FHX::Emulator {

namespace {
    QByteArray jsonText(const QJsonValue &value)
    {
        if (value.isObject()) {
            return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        }
        if (value.isArray()) {
            return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        }
        // A scalar: serialise it inside an array and strip the brackets.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The text ["ok"] loses its first and last byte and leaves "ok", with quotes and escapes
        // already right for JSON.
        return wrapped.mid(1, wrapped.size() - 2);
    }

    // Writes only the content; the caller opens and closes the element around it. Keys of an
    // object become element names and array entries are named "element", so {"a":[1,2]} gives an
    // "a" with two "element" children.
    void writeXmlValue(QXmlStreamWriter &writer, const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                writer.writeStartElement(it.key());
                writeXmlValue(writer, it.value());
                writer.writeEndElement();
            }
            break;
        }
        case QJsonValue::Array:
            for (const QJsonValue &element : value.toArray()) {
                writer.writeStartElement(QStringLiteral("element"));
                writeXmlValue(writer, element);
                writer.writeEndElement();
            }
            break;
        case QJsonValue::Bool:
            // False leaves the element empty, the way PHP turns a boolean into text.
            writer.writeCharacters(value.toBool() ? QStringLiteral("1") : QString());
            break;
        case QJsonValue::Double:
            writer.writeCharacters(QString::fromUtf8(jsonText(value)));
            break;
        case QJsonValue::String:
            writer.writeCharacters(value.toString());
            break;
        // Null and undefined write nothing, so their element stays empty.
        default:
            break;
        }
    }
}

bool OcsReply::isVersion1(const ServerRequest &request)
{
    return request.routePath.contains("/ocs/v1.php");
}

ServerResponse OcsReply::make(const ServerRequest &request, int statusCode, const QJsonValue &data, const QString &message)
{
    const bool v1 = isVersion1(request);
    // Judged by the caller's code before it is mapped, so a version 1 success still reads "ok"
    // although its meta code is 100.
    const bool success = statusCode >= 200 && statusCode < 300;
    int metaCode = statusCode;
    int httpStatus = statusCode;
    if (v1) {
        // For version 1 only 401 keeps its HTTP status. So 200 gives HTTP 200 with meta 100, 401
        // gives HTTP 401 with 997, 404 gives HTTP 200 with 998, and 405 gives HTTP 200 with 405.
        httpStatus = statusCode == 401 ? 401 : 200;
        if (success) {
            metaCode = 100;
        } else if (statusCode == 401) {
            metaCode = 997;
        } else if (statusCode == 404) {
            metaCode = 998;
        }
    }
    const QString metaStatus = success ? QStringLiteral("ok") : QStringLiteral("failure");
    const QString metaMessage = message.isEmpty() && success ? QStringLiteral("OK") : message;

    ServerResponse response;
    response.status = httpStatus;
    if (request.wantsJson()) {
        // Put together as text because QJsonObject sorts its keys, which would place "data" before
        // "meta".
        QByteArray json = "{\"ocs\":{\"meta\":{\"status\":" + jsonText(metaStatus) + ",\"statuscode\":"
            + QByteArray::number(metaCode) + ",\"message\":" + jsonText(metaMessage);
        if (v1) {
            json += ",\"totalitems\":\"\",\"itemsperpage\":\"\"";
        }
        // Missing data is sent as an empty array, not as null.
        json += "},\"data\":" + (data.isUndefined() || data.isNull() ? QByteArray("[]") : jsonText(data)) + "}}";
        response.setBody(json, "application/json; charset=utf-8");
        return response;
    }

    // Written by hand: clients look for this exact declaration, which the
    // stream writer would spell with an encoding attribute.
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("ocs"));
    writer.writeStartElement(QStringLiteral("meta"));
    writer.writeTextElement(QStringLiteral("status"), metaStatus);
    writer.writeTextElement(QStringLiteral("statuscode"), QString::number(metaCode));
    writer.writeTextElement(QStringLiteral("message"), metaMessage);
    // The XML form has these two elements for both versions, while the JSON form has them only for
    // version 1.
    writer.writeTextElement(QStringLiteral("totalitems"), QString());
    writer.writeTextElement(QStringLiteral("itemsperpage"), QString());
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("data"));
    writeXmlValue(writer, data);
    writer.writeEndElement();
    writer.writeEndElement();
    response.setBody("<?xml version=\"1.0\"?>\n" + xml + '\n', "text/xml; charset=UTF-8");
    return response;
}

} // namespace FHX::Emulator
