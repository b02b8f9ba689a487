/*
 * Turns the JSON the server sends for an activity into the record behind one tray row, and defines
 * when two records are the same row and how they sort. The reader fills the plain fields first,
 * because later steps build on them: parameter links are resolved against the account URL, and a
 * calendar entry may borrow one of them when its own link came out empty. Placeholder names then
 * go into a display text, previews are gathered with either a thumbnail or a file-type icon, and
 * the row's icon depends on whether there were previews. Nothing is kept between calls except two
 * compiled patterns.
 */
#include "tray/activitydata.h"

#include "account/account.h"

#include <QtCore/QJsonArray>
#include <QtCore/QMimeDatabase>
#include <QtCore/QRegularExpression>

namespace FHX {

namespace {

    // Matches the type itself as well as its ancestors in the MIME database, so a subtype missing
    // from the list still counts when one of its parents is named.
    bool inheritsAny(const QMimeType &mimeType, std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            if (mimeType.inherits(QLatin1String(name))) {
                return true;
            }
        }
        return false;
    }

} // namespace

bool operator==(const Activity &rhs, const Activity &lhs)
{
    // The account name is part of the test because two servers can hand out the same id. Text and
    // time are left out, so a row whose wording changed still equals its earlier record.
    return rhs.type == lhs.type && rhs.id == lhs.id && rhs.accName == lhs.accName;
}

bool operator<(const Activity &rhs, const Activity &lhs)
{
    // The comparison is reversed so that an ordinary ascending sort puts the latest time first.
    // Rows with equal times rank as equivalent here even when operator== tells them apart, so do
    // not use this order to detect duplicates.
    return rhs.dateTime > lhs.dateTime;
}

// With an account on port 8443, the link "/f/12?x=1" takes that account's scheme, host and port
// and keeps its own path and query. The account URL's own path is not added.
QUrl resolveServerLink(const QUrl &accountUrl, const QString &link)
{
    // A server-relative link is read as a URL: read as user input it would be
    // a local file name, and its query would become part of the path.
    const bool serverRelative = link.startsWith(QLatin1Char('/')) && !link.startsWith(QLatin1String("//"));
    QUrl url = serverRelative ? QUrl(link, QUrl::TolerantMode) : QUrl::fromUserInput(link, QString(), QUrl::DefaultResolution);
    // An empty link ends here too, so callers can test the result with isEmpty().
    if (!url.isValid()) {
        return {};
    }
    // Only a link without a host takes the account's scheme; one that names its host keeps both.
    // The host is read decoded and set in decoded mode, so it is not percent-decoded twice.
    if (url.host(QUrl::FullyDecoded).isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    }
    // When the account URL names no port either, this sets -1 again, which leaves the port unset.
    if (url.port() == -1) {
        url.setPort(accountUrl.port());
    }
    return url;
}

ActivityLink ActivityLink::readAction(const QJsonObject &obj)
{
    ActivityLink result;
    // Labels arrive percent-encoded: "Mark%20read" becomes "Mark read". The link below stays the
    // server's text and is not resolved against the account URL.
    result.label = QUrl::fromPercentEncoding(obj.value(QLatin1String("label")).toString().toUtf8());
    result.link = obj.value(QLatin1String("link")).toString();
    result.verb = obj.value(QLatin1String("type")).toString().toUtf8();
    result.primary = obj.value(QLatin1String("primary")).toBool();
    return result;
}

// The result has no scheme or host; the caller puts the account URL in front. The order of the
// tests matters, since the first match wins: text/csv derives from plain text and so gets the text
// icon before any office type is tried.
QString Activity::fileTypeIconPath(const QMimeType &mimeType)
{
    const QString base = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    // A MIME name unknown to the database yields an invalid type, which ends up with the generic
    // icon.
    if (!mimeType.isValid()) {
        return base + QStringLiteral("file.svg");
    }
    const QString name = mimeType.name();
    QString file;
    if (mimeType.inherits(QStringLiteral("text/plain"))) {
        file = QStringLiteral("text.svg");
    } else if (name.startsWith(QLatin1String("image"))) {
        file = QStringLiteral("image.svg");
    } else if (name.startsWith(QLatin1String("audio"))) {
        file = QStringLiteral("audio.svg");
    } else if (name.startsWith(QLatin1String("video"))) {
        file = QStringLiteral("video.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.text", "application/msword",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                       "application/vnd.ms-word.document.macroEnabled.12", "application/vnd.ms-word.template.macroEnabled.12",
                       "application/vnd.apple.pages"})) {
        file = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
        file = QStringLiteral("x-office-drawing.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                       "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                       "application/vnd.openxmlformats-officedocument.presentationml.template",
                       "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                       "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                       "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                       "application/vnd.ms-powerpoint.template.macroEnabled.12",
                       "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "application/vnd.apple.keynote"})) {
        file = QStringLiteral("x-office-presentation.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                       "application/vnd.ms-excel.sheet.macroEnabled.12", "application/vnd.ms-excel.template.macroEnabled.12",
                       "application/vnd.ms-excel.addin.macroEnabled.12", "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
                       "application/vnd.apple.numbers"})) {
        // Spreadsheets share the document icon: there is no spreadsheet icon.
        file = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/pdf"))) {
        file = QStringLiteral("application-pdf.svg");
    } else {
        file = QStringLiteral("file.svg");
    }
    return base + file;
}

Activity Activity::readServerActivity(const QJsonObject &json, const AccountPtr &account)
{
    // Without an account the URL is empty, so server-relative links stay without a host.
    const QUrl accountUrl = account ? account->url() : QUrl();
    const QString actingUser = json.value(QLatin1String("user")).toString();

    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QLatin1String("object_type")).toString();
    // Only a JSON number is read; a missing value or text such as "12" gives 0.
    activity.objectId = json.value(QLatin1String("object_id")).toInt();
    activity.objectName = json.value(QLatin1String("object_name")).toString();
    // Read as a 64-bit integer, to match the field. Entries without an id all get 0 and so compare
    // equal within one account.
    activity.id = json.value(QLatin1String("activity_id")).toInteger();
    activity.fileAction = json.value(QLatin1String("type")).toString();
    activity.accName = account ? account->displayName() : QString();
    activity.subject = json.value(QLatin1String("subject")).toString();
    activity.message = json.value(QLatin1String("message")).toString();
    activity.file = activity.objectName;
    activity.link = resolveServerLink(accountUrl, json.value(QLatin1String("link")).toString());
    activity.dateTime = QDateTime::fromString(json.value(QLatin1String("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QLatin1String("icon")).toString();
    // The account is tested before davUser() is called, so a null account gives false instead of
    // being dereferenced.
    activity.isCurrentUserFileActivity = activity.objectType == QLatin1String("files") && account && actingUser == account->davUser();

    const QJsonArray richSubject = json.value(QLatin1String("subject_rich")).toArray();
    // Element 0 is the template and element 1 the object with its parameters. With fewer elements
    // the rich fields and the display text stay empty, and only the plain subject is filled.
    if (richSubject.size() > 1) {
        activity.subjectRich = richSubject.at(0).toString();
        const QJsonObject parameters = richSubject.at(1).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = object.value(QLatin1String("type")).toString();
            parameter.id = object.value(QLatin1String("id")).toString();
            parameter.name = object.value(QLatin1String("name")).toString();
            parameter.path = object.contains(QLatin1String("path")) ? object.value(QLatin1String("path")).toString() : QString();
            parameter.link = resolveServerLink(accountUrl, object.value(QLatin1String("link")).toString());
            // Stored under the bare name, without braces, which is how the substitution below
            // looks it up.
            activity.subjectRichParameters[it.key()] = QVariant::fromValue(parameter);
            // The first parameter with a usable link wins: an empty one leaves the activity's link
            // empty, so the next parameter is tried.
            if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty()) {
                activity.link = parameter.link;
            }
        }

        // A key is a letter followed by at least one more letter, digit, hyphen, underscore or
        // dot. Other text in braces is left as it stands.
        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        // Matching runs over the untouched template while the replacements go into this copy, so
        // match positions are not disturbed. "{user} changed {file1}" with the names "Admin" and
        // "a.txt" becomes "Admin changed a.txt".
        QString display = activity.subjectRich;
        auto matches = placeholder.globalMatch(activity.subjectRich);
        while (matches.hasNext()) {
            const QString matched = matches.next().captured(0);
            const QString key = QString(matched).remove(braces);
            // An unknown key gives a default parameter with an empty name, so its placeholder
            // disappears from the text.
            const QString name = activity.subjectRichParameters.value(key).value<RichSubjectParameter>().name;
            display.replace(matched, name);
        }
        activity.subjectDisplay = display;
    }

    const QJsonArray previews = json.value(QLatin1String("previews")).toArray();
    for (const QJsonValue &value : previews) {
        const QJsonObject object = value.toObject();
        PreviewData preview;
        preview.link = object.value(QLatin1String("link")).toString();
        preview.mimeType = object.value(QLatin1String("mimeType")).toString();
        preview.fileId = object.value(QLatin1String("fileId")).toInt();
        preview.view = object.value(QLatin1String("view")).toString();
        preview.filename = object.value(QLatin1String("filename")).toString();
        if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
            // A text or PDF thumbnail says little; the file-type icon says more.
            const QMimeType mimeType = QMimeDatabase().mimeTypeForName(preview.mimeType);
            // Joined as text, so a path in the account URL is kept, unlike in resolveServerLink().
            preview.source = accountUrl.toString() + fileTypeIconPath(mimeType);
            preview.isMimeTypeIcon = true;
        } else {
            preview.source = object.value(QLatin1String("source")).toString();
            preview.isMimeTypeIcon = object.value(QLatin1String("isMimeTypeIcon")).toBool();
        }
        activity.previews.append(preview);
    }

    // Only rows with previews swap the server's icon for a local image. The match is on part of
    // the icon's address, so its host and folder do not matter; an icon matching none of the three
    // names is kept.
    if (!previews.isEmpty()) {
        if (activity.icon.contains(QLatin1String("add-color.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        } else if (activity.icon.contains(QLatin1String("delete.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        } else if (activity.icon.contains(QLatin1String("change.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/change.svg");
        }
    }

    const QJsonArray actions = json.value(QLatin1String("actions")).toArray();
    for (const QJsonValue &value : actions) {
        // Actions keep the server's order, and a missing array simply leaves the row without
        // links.
        activity.links.append(ActivityLink::readAction(value.toObject()));
    }
    return activity;
}

} // namespace FHX
