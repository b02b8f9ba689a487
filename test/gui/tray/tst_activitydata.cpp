// Activity records read from the server's JSON: rich subjects, links made
// absolute against the account, previews with file-type icons, actions, and
// which two records are the same row.

#include "tray/activitydata.h"

#include "accountfixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMimeDatabase>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// JSON written with single quotes, so that it reads in a C string.
QByteArray jsonText(const char *text)
{
    // Each single quote is turned, also one inside a value, so a text given here can't hold an
    // apostrophe. `['{user} shared']` becomes `["{user} shared"]`.
    return QByteArray(text).replace('\'', '"');
}

QJsonObject json(const char *text)
{
    // Text that doesn't parse, or whose top level is an array, gives an empty object and no error.
    // A slip in a test's JSON therefore shows up as fields left at their defaults, not as a parse
    // failure. The rich-subject rows are arrays, which is why they go through `jsonText` and are
    // parsed in their test.
    return QJsonDocument::fromJson(jsonText(text)).object();
}

// The default URL names a port on purpose: an expected link with `:8443` shows that the account's
// port was applied. `alice` is the user that the JSON below names as the one acting.
AccountPtr makeAccount(const QString &url = QStringLiteral("https://cloud.example.com:8443"))
{
    return AccountFixture::makeAccount({.url = QUrl(url), .davUser = QStringLiteral("alice")});
}

} // namespace

// The slots need no server and share no state: each hands JSON or hand-built records to the
// readers and compares the fields. Qt Test runs a slot once for each row of the slot of the same
// name ending in `_data`, so the two must keep matching names and column types.
class TestActivityData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anActivityObjectIsRead()
    {
        const AccountPtr account = makeAccount();
        // The id is 2^33 + 1, so a reader that cut it to 32 bits would give 1 and fail the check
        // below.
        const Activity activity = Activity::readServerActivity(json("{\n"
            "            'activity_id': 8589934593, 'type': 'file_created', 'user': 'alice',\n"
            "            'object_type': 'files', 'object_id': 77, 'object_name': '/Docs/a.txt',\n"
            "            'subject': 'You created a.txt', 'message': 'm', 'link': '/index.php/apps/files/?dir=/Docs',\n"
            "            'datetime': '2026-01-02T03:04:05+00:00', 'icon': 'https://cloud.example.com/core/img/actions/add-color.svg'\n"
            "        }"), account);

        QCOMPARE(activity.type, Activity::ActivityType);
        QCOMPARE(activity.id, Q_INT64_C(8589934593));
        QCOMPARE(activity.fileAction, QStringLiteral("file_created"));
        QCOMPARE(activity.objectId, 77);
        QCOMPARE(activity.objectName, QStringLiteral("/Docs/a.txt"));
        // The JSON has no key for `file`; both fields come from `object_name`.
        QCOMPARE(activity.file, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(activity.accName, AccountFixture::displayName(account));
        // The JSON link is relative to the server. It comes out with the account's scheme, host
        // and port and keeps its `dir` query.
        QCOMPARE(activity.link, QUrl(QStringLiteral("https://cloud.example.com:8443/index.php/apps/files/?dir=/Docs")));
        QCOMPARE(activity.dateTime, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // The flag rests on the acting user being the account's own: `alice` in the JSON and in
        // `makeAccount`.
        QVERIFY(activity.isCurrentUserFileActivity);
        // Without previews the server's icon stays.
        QCOMPARE(activity.icon, QStringLiteral("https://cloud.example.com/core/img/actions/add-color.svg"));
        QVERIFY(activity.shouldNotify);
        // The JSON names no expiry, and -1 stands for that.
        QCOMPARE(activity.expireAtMsecs, Q_INT64_C(-1));
    }

    // Each row holds the raw `subject_rich` value, the subject expected after replacement and the
    // number of parameters kept. A usable value has two elements: the template, then an object of
    // parameters keyed by placeholder name.
    void richSubjects_data()
    {
        QTest::addColumn<QByteArray>("subjectRich");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("parameters");

        QTest::newRow("placeholders are replaced by their parameters' names")
            << jsonText("['{user} shared {file}', {'user': {'type': 'user', 'id': 'alice', 'name': 'Alice'}, 'file': {'type': 'file', 'id': '3', 'name': 'a.txt', 'path': 'Docs/a.txt'}}]")
            << QStringLiteral("Alice shared a.txt") << 2;
        // The text around the placeholder is left alone, so the result ends with the blank that
        // stood before `{file}`.
        QTest::newRow("a placeholder without a parameter is replaced by nothing")
            << jsonText("['{user} shared {file}', {'user': {'type': 'user', 'id': 'alice', 'name': 'Alice'}}]")
            << QStringLiteral("Alice shared ") << 1;
        // `{1x}` stays in the text with its braces, while `{user}` in the same template is still
        // replaced.
        QTest::newRow("text in braces that starts with a digit is no placeholder")
            << jsonText("['{1x} by {user}', {'user': {'type': 'user', 'id': 'alice', 'name': 'Alice'}}]")
            << QStringLiteral("{1x} by Alice") << 1;
        // Without the second element nothing is taken from the array: the display text is empty,
        // not the bare template.
        QTest::newRow("a one-element array is no rich subject") << jsonText("['{user} shared']") << QString() << 0;
    }

    void richSubjects()
    {
        QFETCH(QByteArray, subjectRich);
        QFETCH(QString, display);
        QFETCH(int, parameters);

        // The object has no other key, so this also shows that a record without type, id, link or
        // date can be read.
        QJsonObject object;
        object.insert(QStringLiteral("subject_rich"), QJsonDocument::fromJson(subjectRich).array());
        const Activity activity = Activity::readServerActivity(object, makeAccount());
        QCOMPARE(activity.subjectDisplay, display);
        // The count follows the parameters sent, not the placeholders: `{user} shared {file}` with
        // just a `user` entry gives 1.
        QCOMPARE(activity.subjectRichParameters.size(), parameters);
    }

    void aCalendarActivityTakesTheFirstParameterLink_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QUrl>("link");
        QTest::newRow("a calendar activity without a link takes its parameter's")
            << QStringLiteral("calendar") << QUrl(QStringLiteral("https://cloud.example.com:8443/apps/calendar/e1"));
        QTest::newRow("any other object keeps its empty link") << QStringLiteral("files") << QUrl();
    }

    void aCalendarActivityTakesTheFirstParameterLink()
    {
        QFETCH(QString, objectType);
        QFETCH(QUrl, link);
        QJsonObject object = json("{'subject_rich': ['{a} {b}', {'a': {'type': 'x', 'id': '1', 'name': 'A'}, 'b': {'type': 'calendar-event', 'id': 'e1', 'name': 'B', 'link': '/apps/calendar/e1'}}]}");
        // The two rows differ in this value alone, so it is the object type that decides whether
        // the parameter's link is used.
        object.insert(QStringLiteral("object_type"), objectType);
        QCOMPARE(Activity::readServerActivity(object, makeAccount()).link, link);
    }

    void previewsAndIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");

        // Type icons are fetched from the account's own server, so the expected address has its
        // host and port in front of the icon path.
        const QString filetypes = QStringLiteral("https://cloud.example.com:8443/index.php/apps/theming/img/core/filetypes/");
        QTest::newRow("a text preview shows the text icon") << QStringLiteral("text/plain") << filetypes + QStringLiteral("text.svg") << true;
        QTest::newRow("a PDF preview shows the PDF icon") << QStringLiteral("application/pdf") << filetypes + QStringLiteral("application-pdf.svg") << true;
        // The name begins with `text/`, but the MIME database has no such type. The icon follows
        // the looked-up type, not the spelling of the name, and falls back to the plain file.
        QTest::newRow("an unknown type that names text shows the generic icon")
            << QStringLiteral("text/x-nothing-known-by-that-name") << filetypes + QStringLiteral("file.svg") << true;
        QTest::newRow("an image keeps the server's thumbnail") << QStringLiteral("image/png") << QStringLiteral("https://thumb/1") << false;
    }

    void previewsAndIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, source);
        QFETCH(bool, isMimeTypeIcon);

        // The server's answer is the same in each row but for the MIME type: a thumbnail and
        // `isMimeTypeIcon` false. For the text, PDF and unknown types both values must be
        // replaced; for the image both must come through unchanged.
        QJsonObject preview{{QStringLiteral("source"), QStringLiteral("https://thumb/1")}, {QStringLiteral("mimeType"), mimeType},
            {QStringLiteral("fileId"), 9}, {QStringLiteral("filename"), QStringLiteral("a")}, {QStringLiteral("isMimeTypeIcon"), false}};
        // The icon's address ends in `add-color.svg`. With a preview present it is expected as the
        // local `add.svg`, so the `-color` part has to go as well as the host and path.
        QJsonObject object{{QStringLiteral("previews"), QJsonArray{preview}},
            {QStringLiteral("icon"), QStringLiteral("https://cloud.example.com/core/img/actions/add-color.svg")}};
        const Activity activity = Activity::readServerActivity(object, makeAccount());
        QCOMPARE(activity.previews.size(), 1);
        QCOMPARE(activity.previews.first().source, source);
        QCOMPARE(activity.previews.first().isMimeTypeIcon, isMimeTypeIcon);
        QCOMPARE(activity.previews.first().fileId, 9);
        // With previews the icon is drawn locally.
        QCOMPARE(activity.icon, QStringLiteral("image://svgimage-custom-color/add.svg"));
    }

    void linksAreResolvedAgainstTheAccount_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("resolved");
        QTest::newRow("a server-relative link takes the account's scheme, host and port")
            << QStringLiteral("/index.php/apps/files") << QUrl(QStringLiteral("https://cloud.example.com:8443/index.php/apps/files"));
        QTest::newRow("a server-relative link keeps its query")
            << QStringLiteral("/index.php/apps/files/?dir=/Docs&fileid=3") << QUrl(QStringLiteral("https://cloud.example.com:8443/index.php/apps/files/?dir=/Docs&fileid=3"));
        // The link's own scheme and host win, even `http` over `https`, but the port is still
        // filled in from the account.
        QTest::newRow("a link to another host keeps it and takes the account's port")
            << QStringLiteral("http://other.example.org/x") << QUrl(QStringLiteral("http://other.example.org:8443/x"));
        // The result must be an empty URL and not the bare server address, as an empty link means
        // that there is nothing to open.
        QTest::newRow("an empty link stays empty") << QString() << QUrl();
    }

    void linksAreResolvedAgainstTheAccount()
    {
        QFETCH(QString, link);
        QFETCH(QUrl, resolved);
        QCOMPARE(resolveServerLink(QUrl(QStringLiteral("https://cloud.example.com:8443")), link), resolved);
    }

    void anActionIsRead()
    {
        // The label arrives percent-encoded and is decoded for display: `Accept%20now` reads
        // `Accept now`. The link is kept as sent, not yet resolved against an account.
        const ActivityLink action = ActivityLink::readAction(json("{'label': 'Accept%20now', 'link': '/ocs/x', 'type': 'POST', 'primary': true}"));
        QCOMPARE(action.label, QStringLiteral("Accept now"));
        QCOMPARE(action.link, QStringLiteral("/ocs/x"));
        QCOMPARE(action.verb, QByteArray("POST"));
        QVERIFY(action.primary);
        // A missing `primary` key reads as false, so an action has to claim that rank itself.
        QVERIFY(!ActivityLink::readAction(json("{'type': 'GET'}")).primary);
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("file");
        QTest::newRow("a spreadsheet shares the document icon") << QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") << QStringLiteral("x-office-document.svg");
        QTest::newRow("a drawing has its own icon") << QStringLiteral("application/vnd.oasis.opendocument.graphics") << QStringLiteral("x-office-drawing.svg");
        QTest::newRow("a presentation has its own icon") << QStringLiteral("application/vnd.oasis.opendocument.presentation") << QStringLiteral("x-office-presentation.svg");
        // The type is not `text/plain` itself but derives from it in the MIME database, which is
        // enough for the text icon.
        QTest::newRow("C source is text") << QStringLiteral("text/x-csrc") << QStringLiteral("text.svg");
        QTest::newRow("video") << QStringLiteral("video/mp4") << QStringLiteral("video.svg");
        QTest::newRow("an invalid type is a plain file") << QString() << QStringLiteral("file.svg");
    }

    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, file);
        // The empty name stands for a type that could not be determined, passed on as an invalid
        // `QMimeType`.
        const QMimeType type = mimeType.isEmpty() ? QMimeType() : QMimeDatabase().mimeTypeForName(mimeType);
        // The result is a path without a host. The preview rows above expect the same path behind
        // the account's address.
        QCOMPARE(Activity::fileTypeIconPath(type), QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + file);
    }

    // Two records are the same row when type, id and account name agree. The rest, such as the
    // subject, may differ, so a changed text doesn't turn a known row into a new one.
    void identityIsTypeIdAndAccount()
    {
        Activity a;
        a.type = Activity::NotificationType;
        a.id = 5;
        a.accName = QStringLiteral("alice@host");
        a.subject = QStringLiteral("one");
        Activity b = a;
        b.subject = QStringLiteral("two");
        QVERIFY(a == b);
        // Rows leave the model wrapped in a `QVariant`, and the comparison must give the same
        // answer there.
        QVERIFY(QVariant::fromValue(a) == QVariant::fromValue(b));
        b.accName = QStringLiteral("bob@host");
        QVERIFY(!(a == b));
        // `b` is set back to `a` first, so that the type is the one difference left.
        b = a;
        b.type = Activity::ActivityType;
        QVERIFY(!(a == b));

        // `a` is ten seconds newer and counts as the lesser, which puts it before `b` in ascending
        // order. The order must also be strict, as sorting needs: it holds one way round and not
        // the other.
        a.dateTime = QDateTime::currentDateTimeUtc();
        b.dateTime = a.dateTime.addSecs(-10);
        QVERIFY(a < b);
        QVERIFY(!(b < a));
    }
};

// Nothing here draws, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestActivityData)
#include "tst_activitydata.moc"
