/*
 * Feeds JSON to Capabilities and checks what its accessors make of it. One table reads a full
 * server reply, a second uses small snippets for defaults, gates, version comparisons and
 * malformed values, and also checks what gets logged. Rows carry the accessor call itself as a
 * stored function, so one short test body serves a whole table. Environment variables need
 * separate handling: the checksum variable is tested in this process because it is read on every
 * call, while the chunking and conflict overrides are read once per process, so each of their rows
 * starts this executable again as a child.
 */
#include "account/capabilities.h"
#include "config/configfile.h"
#include "debugoutput.h"
#include "logcapture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>
#include <optional>

using namespace FHX;

using Getter = std::function<QVariant(const Capabilities &)>;
// Makes the function type known to Qt's meta-type system, which the data tables need in order to
// store it in a column and fetch it again.
Q_DECLARE_METATYPE(Getter)

namespace {

// Set in the child process that checks the overrides read once per process.
const char childVariable[] = "TST_CAPABILITIES_CHILD";

// A reply as a server sends it, trimmed of the capabilities the client ignores.
const char realisticReply[] = R"({"ocs": {
  "meta": {"status": "ok", "statuscode": 200, "message": "OK"},
  "data": {
    "version": {"major": 29, "minor": 0, "micro": 4, "string": "29.0.4"},
    "capabilities": {
      "core": {"pollinterval": 60, "webdav-root": "remote.php/webdav"},
      "dav": {
        "chunking": "1.0",
        "bulkupload": "1.0",
        "chunkingParallelUploadDisabled": true,
        "httpErrorCodesThatResetFailingChunkedUploads": [500, 503],
        "invalidFilenameRegex": "[\\\\:?*\"<>|]"
      },
      "files": {
        "bigfilechunking": true,
        "blacklisted_files": [".htaccess"],
        "forbidden_filenames": [".htaccess", "desktop.ini"],
        "forbidden_filename_basenames": ["con", "prn", "aux"],
        "forbidden_filename_characters": ["<", ">", ":"],
        "forbidden_filename_extensions": [" ", ".filepart", ".part"],
        "chunked_upload": {"max_size": 5368709120, "max_parallel_count": 5},
        "directEditing": {"url": "https://cloud.example.com/ocs/v2.php/apps/files/api/v1/directEditing", "etag": "c748e8fc"},
        "locking": "1.0",
        "api-feature-lock-type": "1.0",
        "privateLinks": true,
        "uploadConflictFiles": true
      },
      "checksums": {"supportedTypes": ["SHA1", "MD5"], "preferredUploadType": "MD5"},
      "activity": {"apiv2": ["filters", "previews", "rich-strings"]},
      "ruzazo_devu": {
        "type": ["files", "activities", "notifications"],
        "endpoints": {"websocket": "wss://cloud.example.com/push/ws", "pre_auth": "https://cloud.example.com/apps/notify_push/pre_auth"}
      },
      "notifications": {"ocs-endpoints": ["list", "get", "delete"], "push": ["devices"]},
      "user_status": {"enabled": true, "restore": true, "supports_emoji": true, "supports_busy": false},
      "end-to-end-encryption": {"enabled": true, "api-version": "2.0", "keys-exist": true},
      "files_sharing": {
        "api_enabled": true,
        "public": {
          "enabled": true,
          "password": {"enforced": false, "askForOptionalPassword": true},
          "expire_date": {"enabled": true, "days": 7, "enforced": true},
          "expire_date_internal": {"enabled": true, "days": 14, "enforced": false},
          "expire_date_remote": {"enabled": true, "days": 30, "enforced": true},
          "multiple": true,
          "upload": true,
          "supports_upload_only": true
        },
        "resharing": true,
        "default_permissions": 31,
        "expire_date_internal": {"enabled": true, "days": 99, "enforced": true},
        "sharebymail": {"enabled": true, "password": {"enabled": true, "enforced": false}}
      },
      "groupfolders": {"appVersion": "17.0.1", "hasGroupFolders": true},
      "assistant": {"enabled": true, "version": "1.1.0"},
      "security_guard": {"diagnostics": true},
      "support": {"hasValidSubscription": true, "desktopEnterpriseChannel": "stable"},
      "client_integration": {"files_lock": {"version": 0.2, "context-menu": []}},
)"
    // moc misreads "#" inside raw strings, hence a plain literal here.
    "      \"theming\": {\"name\": \"Cloud\", \"color\": \"#0082c9\", \"color-text\": \"#ffffff\", \"color-element\": \"#0082c9\"}\n"
    R"(    }
  }
}})";

// Walks down ocs, data and capabilities. A missing level or a wrong type turns into an empty
// object rather than an error, so a mistake in the reply above shows up as failing rows that look
// as if nothing had been announced.
QVariantMap capabilitiesOfReply(const QByteArray &reply)
{
    const auto document = QJsonDocument::fromJson(reply);
    return document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("capabilities")).toObject().toVariantMap();
}

// Takes the capabilities map directly, without the ocs and data levels around it.
QVariantMap mapOf(const QByteArray &json)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(json, &error);
    // Bad JSON has to stop the program: it would otherwise yield an empty map, and rows that
    // expect a default or "off" would pass without testing their input.
    if (error.error != QJsonParseError::NoError) {
        qFatal("bad test JSON: %s", json.constData());
    }
    return document.object().toVariantMap();
}

// Turns a list into one string, so that contents and order are compared together and a failure
// prints readable values. An empty list gives an empty string.
QString joined(const QList<QByteArray> &list)
{
    return QString::fromUtf8(list.join(','));
}

// The overload for numbers; the list 503, 0, 500 becomes "503,0,500".
QString joined(const QList<int> &list)
{
    QStringList texts;
    for (int value : list) {
        texts.append(QString::number(value));
    }
    return texts.join(QLatin1Char(','));
}

// An invalid QColor has the name "#000000", just like black. The separate word keeps "no colour"
// and "black" apart in the tables.
QString colorText(const QColor &color)
{
    return color.isValid() ? color.name() : QStringLiteral("invalid");
}

// The expression refers to its Capabilities argument as c. The lambda captures nothing, so the
// expression can't use local variables of the data function, and a comma outside parentheses would
// split it into two macro arguments.
#define GET(expression) Getter([](const Capabilities &c) { return QVariant(expression); })

} // namespace

// Each pair of slots named x_data and x belongs together: Qt Test calls the first to fill the
// table and the second once for each row.
class TestCapabilities : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // This file's debug lines, whatever the test environment's rules say.
    std::optional<Fixtures::DebugOutput> _debugOutput;

private Q_SLOTS:
    // Runs in the parent and again in every child process, so whatever it sets up has to suit
    // both.
    void initTestCase()
    {
        // In a child the two variables are the very input of the test and have to stay. In the
        // parent a value inherited from the developer's shell would be picked up by the first call
        // and would distort the rows about chunking and conflict files.
        if (!qEnvironmentVariableIsSet(childVariable)) {
            // The overrides are read once per process; this one must see none.
            qunsetenv("FERNHOLD_CHUNKING_NG");
            qunsetenv("FERNHOLD_UPLOAD_CONFLICT_FILES");
        }
        // Removed in the child as well, because no row passes this variable on and a leftover
        // value would replace the checksum type the server prefers.
        qunsetenv("FERNHOLD_CONTENT_CHECKSUM_TYPE");
        QVERIFY(_dir.isValid());
        // Data and settings go to the temporary directory, which keeps the tests away from the
        // user's own configuration. This comes before the first use of ConfigFile, which the data
        // functions create for the default channel.
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("conf")).toUtf8());
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf"))));
        // The member is an optional so that the debug output starts here, after the settings are
        // in place, and not when the test object is constructed.
        _debugOutput.emplace("stratovel.sync.server.capabilities");
    }

    void realisticServer_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("announces something") << GET(c.isValid()) << QVariant(true);
        QTest::newRow("share API") << GET(c.shareAPI()) << QVariant(true);
        QTest::newRow("public links") << GET(c.sharePublicLink()) << QVariant(true);
        QTest::newRow("public upload") << GET(c.sharePublicLinkAllowUpload()) << QVariant(true);
        QTest::newRow("upload-only links") << GET(c.sharePublicLinkSupportsUploadOnly()) << QVariant(true);
        QTest::newRow("ask for optional password") << GET(c.sharePublicLinkAskOptionalPassword()) << QVariant(true);
        QTest::newRow("password not enforced") << GET(c.sharePublicLinkEnforcePassword()) << QVariant(false);
        QTest::newRow("public expiry enforced") << GET(c.sharePublicLinkEnforceExpireDate()) << QVariant(true);
        QTest::newRow("public expiry days") << GET(c.sharePublicLinkExpireDateDays()) << QVariant(7);
        // The reply holds expire_date_internal twice: below public with 14 days and not enforced,
        // and directly below files_sharing with 99 days and enforced. Expecting false and 14 in
        // these two rows shows which one is read.
        QTest::newRow("internal expiry is read below public") << GET(c.shareInternalEnforceExpireDate()) << QVariant(false);
        QTest::newRow("internal expiry days below public") << GET(c.shareInternalExpireDateDays()) << QVariant(14);
        QTest::newRow("remote expiry enforced") << GET(c.shareRemoteEnforceExpireDate()) << QVariant(true);
        QTest::newRow("remote expiry days") << GET(c.shareRemoteExpireDateDays()) << QVariant(30);
        QTest::newRow("multiple links") << GET(c.sharePublicLinkMultiple()) << QVariant(true);
        QTest::newRow("resharing") << GET(c.shareResharing()) << QVariant(true);
        // The number has to come through exactly as the server sent it.
        QTest::newRow("default permissions") << GET(c.shareDefaultPermissions()) << QVariant(31);
        QTest::newRow("mail share password enabled") << GET(c.shareEmailPasswordEnabled()) << QVariant(true);
        QTest::newRow("mail share password not enforced") << GET(c.shareEmailPasswordEnforced()) << QVariant(false);
        QTest::newRow("chunking version 2") << GET(c.chunkingNg()) << QVariant(true);
        QTest::newRow("parallel chunk uploads disabled") << GET(c.chunkingParallelUploadDisabled()) << QVariant(true);
        // The size is 5 times 2 to the power of 30. Cut to 32 bits it would become 1073741824, so
        // this row fails if an int creeps in anywhere between the JSON and the result.
        QTest::newRow("chunk size above 32 bits") << GET(c.maxChunkSize()) << QVariant(qint64(5368709120));
        QTest::newRow("parallel chunk count") << GET(c.maxConcurrentChunkUploads()) << QVariant(5);
        // The codes come as JSON numbers and are joined into text for the comparison; their order
        // counts.
        QTest::newRow("codes that reset an upload") << GET(joined(c.httpErrorCodesThatResetFailingChunkedUploads())) << QVariant(QStringLiteral("500,503"));
        QTest::newRow("bulk upload") << GET(c.bulkUpload()) << QVariant(true);
        // The reply names SHA1 first but prefers MD5, so this row and the two after it tell the
        // list's order from the preference.
        QTest::newRow("supported checksums in server order") << GET(joined(c.supportedChecksumTypes())) << QVariant(QStringLiteral("SHA1,MD5"));
        QTest::newRow("preferred checksum") << GET(c.preferredUploadChecksumType()) << QVariant(QByteArray("MD5"));
        QTest::newRow("upload checksum") << GET(c.uploadChecksumType()) << QVariant(QByteArray("MD5"));
        // The reply does say true, but inside files. The accessor looks for the key beside files
        // and dav, so the nested one has no effect.
        QTest::newRow("conflict files only from the top level") << GET(c.uploadConflictFiles()) << QVariant(false);
        QTest::newRow("locking") << GET(c.filesLockAvailable()) << QVariant(true);
        QTest::newRow("lock types") << GET(c.filesLockTypeAvailable()) << QVariant(true);
        QTest::newRow("private links") << GET(c.privateLinkPropertyAvailable()) << QVariant(true);
        // Two layers of escaping meet here. In the raw string, JSON reads four backslashes as two;
        // in this ordinary literal, C++ also reads four as two. Both sides therefore hold a
        // pattern with two backslashes after the opening bracket.
        QTest::newRow("invalid file name pattern") << GET(c.invalidFilenameRegex()) << QVariant(QStringLiteral("[\\\\:?*\"<>|]"));
        QTest::newRow("blacklisted files") << GET(c.blacklistedFiles()) << QVariant(QStringList{QStringLiteral(".htaccess")});
        QTest::newRow("forbidden names") << GET(c.forbiddenFilenames()) << QVariant(QStringList{QStringLiteral(".htaccess"), QStringLiteral("desktop.ini")});
        QTest::newRow("forbidden base names") << GET(c.forbiddenFilenameBasenames()) << QVariant(QStringList{QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux")});
        QTest::newRow("forbidden characters") << GET(c.forbiddenFilenameCharacters()) << QVariant(QStringList{QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(":")});
        // The single space is an entry of its own and must survive, so the list can't be trimmed
        // or cleared of blank entries.
        QTest::newRow("forbidden extensions as sent") << GET(c.forbiddenFilenameExtensions()) << QVariant(QStringList{QStringLiteral(" "), QStringLiteral(".filepart"), QStringLiteral(".part")});
        QTest::newRow("end-to-end encryption") << GET(c.clientSideEncryptionAvailable()) << QVariant(true);
        // The server sends the version as text, and the accessor returns it as a floating-point
        // number.
        QTest::newRow("end-to-end encryption version") << GET(c.clientSideEncryptionVersion()) << QVariant(2.0);
        QTest::newRow("user status") << GET(c.userStatus()) << QVariant(true);
        QTest::newRow("user status without busy") << GET(c.userStatusSupportsBusy()) << QVariant(false);
        QTest::newRow("user status with emoji") << GET(c.userStatusSupportsEmoji()) << QVariant(true);
        QTest::newRow("activities") << GET(c.hasActivities()) << QVariant(true);
        QTest::newRow("notifications") << GET(c.notificationsAvailable()) << QVariant(true);
        QTest::newRow("group folders") << GET(c.groupFoldersAvailable()) << QVariant(true);
        // The reply's 1.1.0 lies above the 1.0.9 from which the accessor reports the assistant as
        // usable.
        QTest::newRow("assistant") << GET(c.svAssistantEnabled()) << QVariant(true);
        QTest::newRow("client status reporting") << GET(c.isClientStatusReportingEnabled()) << QVariant(true);
        QTest::newRow("subscription") << GET(c.serverHasValidSubscription()) << QVariant(true);
        QTest::newRow("enterprise channel") << GET(c.desktopEnterpriseChannel()) << QVariant(QStringLiteral("stable"));
        QTest::newRow("client integration") << GET(c.serverHasClientIntegration()) << QVariant(true);
        // The kinds are flags combined with a bitwise or. The reply lists files, activities and
        // notifications, which together give 7.
        QTest::newRow("all push kinds") << GET(int(c.availablePushNotifications())) << QVariant(7);
        QTest::newRow("push socket") << GET(c.pushNotificationsWebSocketUrl().toString()) << QVariant(QStringLiteral("wss://cloud.example.com/push/ws"));
        QTest::newRow("server colour") << GET(colorText(c.serverColor())) << QVariant(QStringLiteral("#0082c9"));
        QTest::newRow("server text colour") << GET(colorText(c.serverTextColor())) << QVariant(QStringLiteral("#ffffff"));
    }

    void realisticServer()
    {
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);

        // The reply is parsed anew for each row, so no accessor can influence the result of
        // another.
        const Capabilities capabilities(capabilitiesOfReply(realisticReply));
        QCOMPARE(getter(capabilities), expected);
    }

    void accessors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");
        // A message the call logs (warning or info); when empty it logs none.
        QTest::addColumn<QString>("message");

        // The empty string stands for "logs nothing", which the test checks actively; a row that
        // uses it fails if a message appears.
        const QString none;

        // What an account has before its server answered.
        QTest::newRow("nothing announced is not valid") << QByteArray("{}") << GET(c.isValid()) << QVariant(false) << none;
        // Sharing is the exception among the defaults: with an empty map the share API and public
        // links count as allowed, while encryption, push and chunking count as missing.
        QTest::newRow("nothing announced allows the share API") << QByteArray("{}") << GET(c.shareAPI()) << QVariant(true) << none;
        QTest::newRow("nothing announced allows public links") << QByteArray("{}") << GET(c.sharePublicLink()) << QVariant(true) << none;
        QTest::newRow("nothing announced has no encryption") << QByteArray("{}") << GET(c.clientSideEncryptionAvailable()) << QVariant(false) << none;
        // The version defaults to 1.0 even though encryption is unavailable here, so the version
        // can't be used to find out whether the feature exists.
        QTest::newRow("nothing announced has encryption version 1.0") << QByteArray("{}") << GET(c.clientSideEncryptionVersion()) << QVariant(1.0) << none;
        QTest::newRow("nothing announced has no push") << QByteArray("{}") << GET(int(c.availablePushNotifications())) << QVariant(0) << none;
        // The default of SHA1 applies when there is no checksums entry at all. An entry with an
        // empty preference behaves differently, as rows further down show.
        QTest::newRow("nothing announced uploads with SHA1") << QByteArray("{}") << GET(c.uploadChecksumType()) << QVariant(QByteArray("SHA1")) << none;
        QTest::newRow("nothing announced has no colour") << QByteArray("{}") << GET(colorText(c.serverColor())) << QVariant(QStringLiteral("invalid")) << none;
        QTest::newRow("nothing announced has no chunking") << QByteArray("{}") << GET(c.chunkingNg()) << QVariant(false) << none;
        // The expected value is worked out while the table is filled, which happens after
        // initTestCase has set the configuration directory. Both sides thus see the same settings.
        QTest::newRow("nothing announced falls back to the default channel") << QByteArray("{}") << GET(c.desktopEnterpriseChannel()) << QVariant(ConfigFile().defaultUpdateChannel()) << none;

        // Sharing gates.
        QTest::newRow("share API switched off") << QByteArray(R"({"files_sharing": {"api_enabled": false, "public": {"enabled": true}}})")
                                                << GET(c.shareAPI()) << QVariant(false) << none;
        // With a public entry present, both switches have to be on: enabled is true here, but
        // api_enabled is false and wins.
        QTest::newRow("public links off when the share API is off") << QByteArray(R"({"files_sharing": {"api_enabled": false, "public": {"enabled": true}}})")
                                                                    << GET(c.sharePublicLink()) << QVariant(false) << none;
        // Without a public entry the answer is true before api_enabled gets a say. Together with
        // the row above, this fixes the order in which the two keys are looked at.
        QTest::newRow("public links on without a public entry even with the API off") << QByteArray(R"({"files_sharing": {"api_enabled": false}})")
                                                                                      << GET(c.sharePublicLink()) << QVariant(true) << none;
        QTest::newRow("public links off when public is disabled") << QByteArray(R"({"files_sharing": {"public": {"enabled": false}}})")
                                                                  << GET(c.sharePublicLink()) << QVariant(false) << none;

        // Version-valued switches compare their text byte by byte with "1.0".
        QTest::newRow("bulk upload 1 is off") << QByteArray(R"({"dav": {"bulkupload": "1"}})") << GET(c.bulkUpload()) << QVariant(false) << none;
        // The number 1 is turned into the text "1". That is a prefix of "1.0" and therefore sorts
        // before it, so the feature is off, just as with the text "1" in the row above.
        QTest::newRow("bulk upload number 1 is off") << QByteArray(R"({"dav": {"bulkupload": 1}})") << GET(c.bulkUpload()) << QVariant(false) << none;
        QTest::newRow("bulk upload 1.1 is on") << QByteArray(R"({"dav": {"bulkupload": "1.1"}})") << GET(c.bulkUpload()) << QVariant(true) << none;
        QTest::newRow("locking 2 is on") << QByteArray(R"({"files": {"locking": "2"}})") << GET(c.filesLockAvailable()) << QVariant(true) << none;
        // The first characters are equal; then "0" is compared with "." and is greater, so "10"
        // counts as at least "1.0". The result is right, but it comes from comparing text and not
        // numbers.
        QTest::newRow("locking 10 is on") << QByteArray(R"({"files": {"locking": "10"}})") << GET(c.filesLockAvailable()) << QVariant(true) << none;
        QTest::newRow("locking 0.9 is off") << QByteArray(R"({"files": {"locking": "0.9"}})") << GET(c.filesLockAvailable()) << QVariant(false) << none;
        QTest::newRow("lock types 1 is off") << QByteArray(R"({"files": {"api-feature-lock-type": "1"}})") << GET(c.filesLockTypeAvailable()) << QVariant(false) << none;

        // End-to-end encryption.
        const QByteArray e2eNoVersion(R"({"end-to-end-encryption": {"enabled": true}})");
        // A server that enables encryption without naming a version is treated as version 1.0, and
        // nothing is logged about it.
        QTest::newRow("encryption without a version is available") << e2eNoVersion << GET(c.clientSideEncryptionAvailable()) << QVariant(true) << none;
        QTest::newRow("encryption without a version is version 1.0") << e2eNoVersion << GET(c.clientSideEncryptionVersion()) << QVariant(1.0) << none;
        // The availability check splits the version at the dot and needs both parts, whereas the
        // version accessor converts the whole text. So "2" makes the feature unavailable yet still
        // reads as 2.0.
        const QByteArray e2eMajorOnly(R"({"end-to-end-encryption": {"enabled": true, "api-version": "2"}})");
        QTest::newRow("encryption version 2 lacks a minor number") << e2eMajorOnly << GET(c.clientSideEncryptionAvailable()) << QVariant(false)
                                                                   << QStringLiteral("Didn't understand version scheme (minor), E2EE disabled");
        QTest::newRow("encryption version 2 still reads as 2.0") << e2eMajorOnly << GET(c.clientSideEncryptionVersion()) << QVariant(2.0) << none;
        // Turning the JSON number 2.0 into text gives "2", so the minor part is lost before the
        // version is split and the result is the same as for the text "2".
        QTest::newRow("encryption version sent as a number loses its minor") << QByteArray(R"({"end-to-end-encryption": {"enabled": true, "api-version": 2.0}})")
                                                                             << GET(c.clientSideEncryptionAvailable()) << QVariant(false)
                                                                             << QStringLiteral("Didn't understand version scheme (minor), E2EE disabled");
        // Both parts are numbers here, so the version is understood but rejected as too low. The
        // message differs from the one for text that can't be read, and the expected text ends at
        // the colon because further output may follow it.
        const QByteArray e2eOld(R"({"end-to-end-encryption": {"enabled": true, "api-version": "0.9"}})");
        QTest::newRow("encryption version 0.9 is incompatible") << e2eOld << GET(c.clientSideEncryptionAvailable()) << QVariant(false)
                                                                << QStringLiteral("Incompatible E2EE API version:");
        QTest::newRow("encryption version 0.9 reads as 0.9") << e2eOld << GET(c.clientSideEncryptionVersion()) << QVariant(0.9) << none;
        // "beta" fails at the major part already, hence a message of its own. Converting it to a
        // number also fails, which gives version 0.
        const QByteArray e2eText(R"({"end-to-end-encryption": {"enabled": true, "api-version": "beta"}})");
        QTest::newRow("encryption version without digits is not understood") << e2eText << GET(c.clientSideEncryptionAvailable()) << QVariant(false)
                                                                             << QStringLiteral("Didn't understand version scheme (major), E2EE disabled");
        QTest::newRow("encryption version without digits reads as 0") << e2eText << GET(c.clientSideEncryptionVersion()) << QVariant(0.0) << none;
        // Availability looks at the first two parts and accepts 1 and 2; the third part does no
        // harm here.
        QTest::newRow("encryption version 1.2.3 is available") << QByteArray(R"({"end-to-end-encryption": {"enabled": true, "api-version": "1.2.3"}})")
                                                               << GET(c.clientSideEncryptionAvailable()) << QVariant(true) << none;
        // The same text taken as a whole is not a number, because of its second dot, so the
        // version accessor gives 0 although the feature is available.
        QTest::newRow("encryption version 1.2.3 reads as 0") << QByteArray(R"({"end-to-end-encryption": {"enabled": true, "api-version": "1.2.3"}})")
                                                             << GET(c.clientSideEncryptionVersion()) << QVariant(0.0) << none;
        // The major part parses as minus 1, so the case counts as incompatible and not as
        // unreadable.
        QTest::newRow("encryption version -1.0 is incompatible") << QByteArray(R"({"end-to-end-encryption": {"enabled": true, "api-version": "-1.0"}})")
                                                                 << GET(c.clientSideEncryptionAvailable()) << QVariant(false)
                                                                 << QStringLiteral("Incompatible E2EE API version:");
        // The version is one that would cause a warning if it were read. That none is logged shows
        // that the enabled switch is checked first.
        const QByteArray e2eOff(R"({"end-to-end-encryption": {"enabled": false, "api-version": "beta"}})");
        QTest::newRow("encryption switched off says nothing") << e2eOff << GET(c.clientSideEncryptionAvailable()) << QVariant(false) << none;
        QTest::newRow("encryption switched off is version 0") << e2eOff << GET(c.clientSideEncryptionVersion()) << QVariant(0.0) << none;

        // Push notifications.
        QTest::newRow("push files and notifications") << QByteArray(R"({"ruzazo_devu": {"type": ["files", "notifications", "chat"]}})")
                                                      << GET(int(c.availablePushNotifications()))
                                                      << QVariant(int(PushNotificationType::Files) | int(PushNotificationType::Notifications)) << none;
        // "Files" with a capital letter matches nothing and is skipped without a message, as is
        // the unknown word "chat" in the row above.
        QTest::newRow("push words are case-sensitive") << QByteArray(R"({"ruzazo_devu": {"type": ["Files"]}})")
                                                       << GET(int(c.availablePushNotifications())) << QVariant(0) << none;
        QTest::newRow("push without a type list offers nothing") << QByteArray(R"({"ruzazo_devu": {"endpoints": {}}})")
                                                                 << GET(int(c.availablePushNotifications())) << QVariant(0) << none;
        // A missing endpoints level ends in an empty URL, so callers have to test for that before
        // they connect. The offered kinds don't guarantee an address.
        QTest::newRow("push socket missing is an empty URL") << QByteArray(R"({"ruzazo_devu": {"type": ["files"]}})")
                                                             << GET(c.pushNotificationsWebSocketUrl().isEmpty()) << QVariant(true) << none;

        // Chunking, conflicts and checksums.
        QTest::newRow("conflict files switch at the top level") << QByteArray(R"({"uploadConflictFiles": true})")
                                                                << GET(c.uploadConflictFiles()) << QVariant(true) << none;
        // The order is the reverse of the one in the full reply, so a result that is sorted or has
        // SHA1 fixed in it would be noticed.
        const QByteArray emptyPreferred(R"({"checksums": {"supportedTypes": ["MD5", "SHA1"], "preferredUploadType": ""}})");
        QTest::newRow("supported checksums exactly as sent") << emptyPreferred << GET(joined(c.supportedChecksumTypes())) << QVariant(QStringLiteral("MD5,SHA1")) << none;
        // The empty preference is passed over and the first supported type is used, here MD5.
        QTest::newRow("empty preferred checksum takes the first supported") << emptyPreferred << GET(c.uploadChecksumType()) << QVariant(QByteArray("MD5")) << none;
        // The checksums entry exists, so the SHA1 default doesn't apply, and there is no list to
        // choose from. The result is empty, which means uploading without a checksum.
        QTest::newRow("empty preferred checksum and no supported means no checksum") << QByteArray(R"({"checksums": {"preferredUploadType": ""}})")
                                                                                     << GET(c.uploadChecksumType()) << QVariant(QByteArray()) << none;
        // An entry that isn't a number is kept as 0 instead of being dropped, so the list has as
        // many elements as the server sent.
        QTest::newRow("reset codes keep order, non-numbers read as 0") << QByteArray(R"({"dav": {"httpErrorCodesThatResetFailingChunkedUploads": [503, "x", 500]}})")
                                                                       << GET(joined(c.httpErrorCodesThatResetFailingChunkedUploads())) << QVariant(QStringLiteral("503,0,500")) << none;
        QTest::newRow("reset codes empty list") << QByteArray(R"({"dav": {"httpErrorCodesThatResetFailingChunkedUploads": []}})")
                                                << GET(joined(c.httpErrorCodesThatResetFailingChunkedUploads())) << QVariant(QString()) << none;

        // Assistant.
        QTest::newRow("assistant 1.0 is too old") << QByteArray(R"({"assistant": {"enabled": true, "version": "1.0"}})")
                                                  << GET(c.svAssistantEnabled()) << QVariant(false)
                                                  << QStringLiteral("The SV Assistant app only provides a direct link starting at 1.0.9.");
        QTest::newRow("assistant 1.0.9 links") << QByteArray(R"({"assistant": {"enabled": true, "version": "1.0.9"}})")
                                               << GET(c.svAssistantEnabled()) << QVariant(true) << none;
        // Compared as text, "1.0.10" would sort before "1.0.9", since "1" is less than "9".
        // Expecting true shows that the parts are compared as numbers.
        QTest::newRow("assistant 1.0.10 links") << QByteArray(R"({"assistant": {"enabled": true, "version": "1.0.10"}})")
                                                << GET(c.svAssistantEnabled()) << QVariant(true) << none;
        // A missing version counts as too old and gives the same message as 1.0, unlike
        // encryption, where a missing version is accepted.
        QTest::newRow("assistant without version is too old") << QByteArray(R"({"assistant": {"enabled": true}})")
                                                               << GET(c.svAssistantEnabled()) << QVariant(false)
                                                               << QStringLiteral("The SV Assistant app only provides a direct link starting at 1.0.9.");
        // Version 2.0 would be new enough, so enabled alone decides here, and no message about the
        // version is logged.
        QTest::newRow("assistant switched off says nothing") << QByteArray(R"({"assistant": {"enabled": false, "version": "2.0"}})")
                                                             << GET(c.svAssistantEnabled()) << QVariant(false) << none;

        // Presence tests and services.
        QTest::newRow("activity counts by its key alone") << QByteArray(R"({"activity": null})") << GET(c.hasActivities()) << QVariant(true) << none;
        // Here the key of the feature is not enough: ocs-endpoints has to be present too. For
        // activities, in the row above, the key counts even when its value is null.
        QTest::newRow("notifications need their endpoints") << QByteArray(R"({"notifications": {"push": ["devices"]}})")
                                                             << GET(c.notificationsAvailable()) << QVariant(false) << none;
        // The detail is hidden when the feature as a whole is off, even though the server sends
        // supports_busy as true.
        QTest::newRow("user status off hides busy") << QByteArray(R"({"user_status": {"enabled": false, "supports_busy": true}})")
                                                    << GET(c.userStatusSupportsBusy()) << QVariant(false) << none;
        QTest::newRow("status reporting off") << QByteArray(R"({"security_guard": {"diagnostics": false}})")
                                              << GET(c.isClientStatusReportingEnabled()) << QVariant(false) << none;
        // The entry has to have contents; unlike activity, an empty map counts as no integration.
        QTest::newRow("empty client integration is none") << QByteArray(R"({"client_integration": {}})")
                                                          << GET(c.serverHasClientIntegration()) << QVariant(false) << none;
        // A valid subscription alone doesn't select a channel; without desktopEnterpriseChannel
        // the client's own default is returned.
        QTest::newRow("enterprise channel without the key falls back") << QByteArray(R"({"support": {"hasValidSubscription": true}})")
                                                                       << GET(c.desktopEnterpriseChannel()) << QVariant(ConfigFile().defaultUpdateChannel()) << none;
        // A string where a map is expected is treated like an empty map, so a lookup below it
        // gives 0 and neither fails nor logs a message.
        QTest::newRow("a level that is not a map reads as empty") << QByteArray(R"({"files_sharing": "yes"})")
                                                                  << GET(c.shareDefaultPermissions()) << QVariant(0) << none;

        // Colours.
        QTest::newRow("colour by name") << QByteArray(R"({"theming": {"color": "red"}})") << GET(colorText(c.serverColor())) << QVariant(QStringLiteral("#ff0000")) << none;
        // Written as an ordinary literal with escaped quotes because of the "#", for the reason
        // given at the full reply above.
        QTest::newRow("unparsable colour is invalid") << QByteArray("{\"theming\": {\"color\": \"#zz\"}}") << GET(colorText(c.serverColor())) << QVariant(QStringLiteral("invalid")) << none;
        // The text colour isn't derived from the background colour; without its own key it is
        // invalid, and the caller has to cope with that.
        QTest::newRow("theming without text colour") << QByteArray("{\"theming\": {\"color\": \"#123456\"}}") << GET(colorText(c.serverTextColor())) << QVariant(QStringLiteral("invalid")) << none;
    }

    void accessors()
    {
        QFETCH(QByteArray, json);
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);
        QFETCH(QString, message);

        // Built before the log capture starts, so that only messages from the accessor call itself
        // are counted.
        const Capabilities capabilities(mapOf(json));
        Fixtures::LogCapture log;
        // The accessor has to be called exactly once while the log is captured: a second call
        // would log its message again and break the count below.
        QCOMPARE(getter(capabilities), expected);

        // Only this class's own messages count; the settings may log their defaults.
        QStringList logged;
        // Warnings and informational messages are both collected, then narrowed to lines with one
        // of two words that occur in all the messages expected by the table. A new message without
        // either word would go unnoticed here, so the filter has to grow along with the accessors.
        for (const auto &line : log.messages(QtWarningMsg) + log.messages(QtInfoMsg)) {
            if (line.contains(QLatin1String("E2EE")) || line.contains(QLatin1String("Assistant"))) {
                logged.append(line);
            }
        }
        if (message.isEmpty()) {
            QVERIFY2(logged.isEmpty(), qPrintable(logged.join(QLatin1Char('\n'))));
        } else {
            // One message and no more, compared by its beginning because the expected text may
            // leave out a value that follows it.
            QCOMPARE(logged.size(), 1);
            QVERIFY2(logged.first().startsWith(message), qPrintable(logged.first()));
        }
    }

    // One object is used throughout while the variable changes, which shows that the value is
    // stored neither in the object nor in the process.
    void checksumTypeFromEnvironmentOnEveryCall()
    {
        const Capabilities capabilities(mapOf(R"({"checksums": {"supportedTypes": ["MD5"], "preferredUploadType": "MD5"}})"));
        // The variable outranks the server's MD5, although its value isn't in the list of
        // supported types.
        qputenv("FERNHOLD_CONTENT_CHECKSUM_TYPE", "SHA3-256");
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("SHA3-256"));
        // A variable that is set but empty still replaces the preference, which becomes empty. The
        // upload type then falls back to the first supported one, MD5.
        qputenv("FERNHOLD_CONTENT_CHECKSUM_TYPE", "");
        QCOMPARE(capabilities.preferredUploadChecksumType(), QByteArray());
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("MD5"));
        // Removed again so that later tests and the child processes don't inherit it.
        qunsetenv("FERNHOLD_CONTENT_CHECKSUM_TYPE");
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("MD5"));
    }

    // Each row runs in a child process of its own, since the overrides are
    // read once per process.
    void environmentOverrides_data()
    {
        QTest::addColumn<QByteArray>("chunkingEnv"); // null: unset
        QTest::addColumn<QByteArray>("conflictEnv");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("chunkingNg");
        QTest::addColumn<bool>("conflictFiles");

        // A default-constructed QByteArray is null, whereas QByteArray("") is merely empty. The
        // test uses this difference to tell a variable that isn't set from one set to an empty
        // value.
        const QByteArray unset;
        const QByteArray serverOn(R"({"dav": {"chunking": "1.0"}, "uploadConflictFiles": true})");
        const QByteArray serverOff("{}");

        QTest::newRow("unset, the server decides") << unset << unset << serverOn << true << true;
        QTest::newRow("0 switches the server's features off") << QByteArray("0") << QByteArray("0") << serverOn << false << false;
        QTest::newRow("1 switches them on without the server") << QByteArray("1") << QByteArray("1") << serverOff << true << true;
        // The two variables treat unknown text differently. For chunking "yes" is ignored and the
        // server's value holds; for conflict files it counts as set and means off, although the
        // server says on.
        QTest::newRow("other text leaves chunking to the server, conflicts off") << QByteArray("yes") << QByteArray("yes") << serverOn << true << false;
        // Both features stay on because the server announces them: an empty value overrides
        // neither.
        QTest::newRow("empty conflict variable counts as unset") << QByteArray("") << QByteArray("") << serverOn << true << true;
    }

    // Has two roles. In the parent it starts a child for the current row and judges its output; in
    // the child it makes the actual checks.
    void environmentOverrides()
    {
        QFETCH(QByteArray, chunkingEnv);
        QFETCH(QByteArray, conflictEnv);
        QFETCH(QByteArray, json);
        QFETCH(bool, chunkingNg);
        QFETCH(bool, conflictFiles);

        if (!qEnvironmentVariableIsSet(childVariable)) {
            auto environment = QProcessEnvironment::systemEnvironment();
            // This marker sends the child to the second half of this function. Without it, each
            // child would start another one without end. It also stops initTestCase from removing
            // the variables.
            environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
            environment.remove(QStringLiteral("FERNHOLD_CHUNKING_NG"));
            environment.remove(QStringLiteral("FERNHOLD_UPLOAD_CONFLICT_FILES"));
            // A null value leaves the variable out altogether, while an empty one is still
            // inserted; the last row depends on that.
            if (!chunkingEnv.isNull()) {
                environment.insert(QStringLiteral("FERNHOLD_CHUNKING_NG"), QString::fromUtf8(chunkingEnv));
            }
            if (!conflictEnv.isNull()) {
                environment.insert(QStringLiteral("FERNHOLD_UPLOAD_CONFLICT_FILES"), QString::fromUtf8(conflictEnv));
            }
            QProcess child;
            child.setProcessEnvironment(environment);
            // Errors and ordinary output arrive in one stream, so a failure in the child can be
            // shown in full in the parent's message.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The function name followed by a colon and the row's name makes Qt Test run that
            // single row. The argument goes to the process directly and not through a shell, so
            // the spaces, commas and apostrophes in row names need no quoting.
            child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("environmentOverrides:%1").arg(QString::fromUtf8(QTest::currentDataTag()))});
            QVERIFY(child.waitForFinished(60000));
            const auto output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            // A clean exit alone wouldn't prove that the row ran. The PASS line with this
            // function's name does, so the check depends on the exact spacing of Qt Test's plain
            // text output.
            QVERIFY2(output.contains("PASS   : TestCapabilities::environmentOverrides("), output.constData());
            return;
        }

        // From here on the code runs in the child. The calls below are the first to ask for the
        // two values in this process, so they see the environment the parent prepared.
        const Capabilities capabilities(mapOf(json));
        QCOMPARE(capabilities.chunkingNg(), chunkingNg);
        QCOMPARE(capabilities.uploadConflictFiles(), conflictFiles);

        // Later changes of the environment have no effect.
        qputenv("FERNHOLD_CHUNKING_NG", chunkingNg ? "0" : "1");
        qputenv("FERNHOLD_UPLOAD_CONFLICT_FILES", conflictFiles ? "0" : "1");
        // The variables now say the opposite of the expected results. In the first row, for
        // example, chunking is expected to be on and the variable was just set to "0"; reading it
        // again would give false.
        QCOMPARE(capabilities.chunkingNg(), chunkingNg);
        QCOMPARE(capabilities.uploadConflictFiles(), conflictFiles);
    }
};

// The children come through this main() as well, since they run the same executable with a row as
// their argument.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
