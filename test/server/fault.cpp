/*
 * Describes one disturbance of an HTTP exchange as plain data: which requests it concerns and what
 * is to go wrong with their answers. A fault starts from on(), and the other setters change that
 * object and return a reference to it, so that calls can be chained. matches() decides from method
 * and path alone whether a request is concerned. toJson() and fromJson() carry a fault as JSON, so
 * both need the same keys, and a new field has to be added to both.
 */
#include "fault.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

namespace FHX::Emulator {

// Either argument may be empty, which matches() reads as no restriction. The result is returned by
// value, ready for the chained setters.
Fault Fault::on(const QByteArray &method, const QString &path)
{
    Fault fault;
    fault.method = method;
    fault.path = path;
    return fault;
}

// Sets the three parts of the answer together, so a later call replaces the body and content type
// of an earlier one as well.
Fault &Fault::withStatus(int code, const QByteArray &answerBody, const QByteArray &answerContentType)
{
    status = code;
    body = answerBody;
    contentType = answerContentType;
    return *this;
}

Fault &Fault::afterEffect()
{
    afterHandling = true;
    return *this;
}

Fault &Fault::withDelay(int milliseconds)
{
    delayMs = milliseconds;
    return *this;
}

Fault &Fault::heldBack()
{
    held = true;
    return *this;
}

Fault &Fault::dropped()
{
    dropConnection = true;
    return *this;
}

Fault &Fault::truncated(qint64 bytes)
{
    truncateAfter = bytes;
    return *this;
}

Fault &Fault::reframedAsChunks()
{
    reframed = true;
    return *this;
}

Fault &Fault::corrupted()
{
    corruptBody = true;
    return *this;
}

Fault &Fault::announcingLength(qint64 length)
{
    announcedLength = length;
    return *this;
}

Fault &Fault::withoutContentLength()
{
    withoutLength = true;
    return *this;
}

Fault &Fault::withContentLengthLines(const QByteArrayList &values)
{
    // Replaces the whole list, unlike withHeader(), which adds to what is there.
    lengthLines = values;
    return *this;
}

Fault &Fault::withGeneratedBody(qint64 length)
{
    generatedLength = length;
    // A fixed length and an endless body exclude each other, so the later call for a length takes
    // back the endless one.
    endlessBody = false;
    return *this;
}

Fault &Fault::withEndlessBody()
{
    endlessBody = true;
    return *this;
}

Fault &Fault::withUnendedHeaderLine(qint64 bytes)
{
    unendedHeaderLine = bytes;
    return *this;
}

Fault &Fault::trickled(qint64 bytes, int intervalMs)
{
    trickleBytes = bytes;
    trickleIntervalMs = intervalMs;
    return *this;
}

Fault &Fault::withWrongChecksum()
{
    wrongChecksum = true;
    return *this;
}

Fault &Fault::redirected(const QString &target, int code)
{
    // The redirect has its own status field, so it leaves a status set by withStatus() as it is.
    redirectTo = target;
    redirectStatus = code;
    return *this;
}

Fault &Fault::withCookie(const QByteArray &cookie)
{
    setCookie = cookie;
    return *this;
}

Fault &Fault::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Appends, so the same name can be given several times and the order is kept.
    headers.append({name, value});
    return *this;
}

Fault &Fault::count(int requests)
{
    times = requests;
    return *this;
}

bool Fault::matches(const QByteArray &requestMethod, const QString &requestPath) const
{
    // An exact comparison that respects case: "get" does not match "GET".
    if (!method.isEmpty() && method != requestMethod) {
        return false;
    }
    if (path.isEmpty()) {
        return true;
    }
    QString pattern;
    for (const QChar c : path) {
        if (c == QLatin1Char('*')) {
            pattern += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    // Anchored at both ends, so "/f" does not match "/f/a"; a prefix needs a '*' after it. The
    // option lets the wildcards match line breaks too.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
        QRegularExpression::DotMatchesEverythingOption);
    return expression.match(requestPath).hasMatch();
}

QJsonObject Fault::toJson() const
{
    QJsonArray headerArray;
    for (const auto &header : headers) {
        // Each header is a pair in an array, not an object member, so that repeated names and
        // their order survive.
        headerArray.append(QJsonArray{QString::fromLatin1(header.first), QString::fromLatin1(header.second)});
    }
    QJsonArray lengthArray;
    for (const QByteArray &line : lengthLines) {
        lengthArray.append(QString::fromLatin1(line));
    }
    return QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(method)},
        {QStringLiteral("path"), path},
        {QStringLiteral("status"), status},
        {QStringLiteral("body"), QString::fromUtf8(body)},
        {QStringLiteral("contentType"), QString::fromLatin1(contentType)},
        {QStringLiteral("headers"), headerArray},
        {QStringLiteral("afterHandling"), afterHandling},
        {QStringLiteral("delayMs"), delayMs},
        {QStringLiteral("dropConnection"), dropConnection},
        {QStringLiteral("truncateAfter"), truncateAfter},
        {QStringLiteral("reframed"), reframed},
        {QStringLiteral("corruptBody"), corruptBody},
        {QStringLiteral("announcedLength"), announcedLength},
        {QStringLiteral("withoutLength"), withoutLength},
        {QStringLiteral("lengthLines"), lengthArray},
        {QStringLiteral("generatedLength"), generatedLength},
        {QStringLiteral("endlessBody"), endlessBody},
        {QStringLiteral("unendedHeaderLine"), unendedHeaderLine},
        {QStringLiteral("trickleBytes"), trickleBytes},
        {QStringLiteral("trickleIntervalMs"), trickleIntervalMs},
        {QStringLiteral("wrongChecksum"), wrongChecksum},
        {QStringLiteral("redirectTo"), redirectTo},
        {QStringLiteral("redirectStatus"), redirectStatus},
        {QStringLiteral("setCookie"), QString::fromLatin1(setCookie)},
        {QStringLiteral("times"), times},
    };
}

// Missing keys are no error: each field gets a fallback, mostly empty, zero or false, so the JSON
// needs to name only what differs.
Fault Fault::fromJson(const QJsonObject &json)
{
    Fault fault;
    fault.method = json.value(QLatin1String("method")).toString().toLatin1();
    fault.path = json.value(QLatin1String("path")).toString();
    fault.status = json.value(QLatin1String("status")).toInt();
    fault.body = json.value(QLatin1String("body")).toString().toUtf8();
    fault.contentType = json.value(QLatin1String("contentType")).toString().toLatin1();
    const QJsonArray headerArray = json.value(QLatin1String("headers")).toArray();
    for (const QJsonValue &header : headerArray) {
        const QJsonArray pair = header.toArray();
        // at() past the end gives an undefined value, so an incomplete pair yields empty texts.
        fault.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
    }
    fault.afterHandling = json.value(QLatin1String("afterHandling")).toBool();
    fault.delayMs = json.value(QLatin1String("delayMs")).toInt();
    fault.dropConnection = json.value(QLatin1String("dropConnection")).toBool();
    // toInteger() reads 64 bits, so lengths beyond the range of int are kept. The fallback of -1
    // keeps a missing value apart from a given 0.
    fault.truncateAfter = json.value(QLatin1String("truncateAfter")).toInteger(-1);
    fault.reframed = json.value(QLatin1String("reframed")).toBool();
    fault.corruptBody = json.value(QLatin1String("corruptBody")).toBool();
    fault.announcedLength = json.value(QLatin1String("announcedLength")).toInteger(-1);
    fault.withoutLength = json.value(QLatin1String("withoutLength")).toBool();
    const QJsonArray lengthArray = json.value(QLatin1String("lengthLines")).toArray();
    for (const QJsonValue &line : lengthArray) {
        fault.lengthLines.append(line.toString().toLatin1());
    }
    fault.generatedLength = json.value(QLatin1String("generatedLength")).toInteger(-1);
    fault.endlessBody = json.value(QLatin1String("endlessBody")).toBool();
    fault.unendedHeaderLine = json.value(QLatin1String("unendedHeaderLine")).toInteger(0);
    fault.trickleBytes = json.value(QLatin1String("trickleBytes")).toInteger(0);
    fault.trickleIntervalMs = json.value(QLatin1String("trickleIntervalMs")).toInt();
    fault.wrongChecksum = json.value(QLatin1String("wrongChecksum")).toBool();
    fault.redirectTo = json.value(QLatin1String("redirectTo")).toString();
    // Without the key the redirect becomes a 302, even if the fault has no redirect target.
    fault.redirectStatus = json.value(QLatin1String("redirectStatus")).toInt(302);
    fault.setCookie = json.value(QLatin1String("setCookie")).toString().toLatin1();
    // The fallback is -1, so a count of 0 given in the JSON stays distinct from none given.
    fault.times = json.value(QLatin1String("times")).toInt(-1);
    return fault;
}

} // namespace FHX::Emulator
