/*
 * Checks two look-ups by MIME type on server capabilities: which direct editor opens a type, and
 * which file actions the integrated apps offer for it. Editors are built from short strings by
 * makeEditors, whose result owns them while Capabilities receives plain pointers. Actions start as
 * JSON text, which capabilitiesWithIntegration wraps and converts to the map that Capabilities is
 * built from. The results are mostly compared as ids or names, and the order of actions counts.
 */
#include "account/capabilities.h"
#include "account/directeditor.h"
#include "debugoutput.h"
#include "logcapture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeDatabase>
#include <QtTest/QtTest>

#include <memory>
#include <optional>

using namespace FHX;

namespace {

QMimeType mimeType(const QString &name)
{
    // The look-up also resolves aliases, so the returned type carries its canonical name. Stopping
    // with qFatal keeps a type unknown to the installed database from looking like an ordinary "no
    // match" in the tests.
    const auto type = QMimeDatabase().mimeTypeForName(name);
    if (!type.isValid()) {
        qFatal("the MIME database lacks %s", qPrintable(name));
    }
    return type;
}

// Editors "id:type,type|optional,optional", in the order they are added.
std::vector<std::unique_ptr<DirectEditor>> makeEditors(const QStringList &descriptions)
{
    std::vector<std::unique_ptr<DirectEditor>> editors;
    for (const auto &description : descriptions) {
        // For "md:|text/markdown" the id is "md" and the rest is "|text/markdown". The part before
        // the bar is empty and, with SkipEmptyParts, adds no type; the part after it adds one
        // optional type.
        const auto id = description.section(QLatin1Char(':'), 0, 0);
        const auto lists = description.section(QLatin1Char(':'), 1);
        // The name is the id in capitals, so a test can tell the two apart.
        auto editor = std::make_unique<DirectEditor>(id, id.toUpper(), nullptr);
        for (const auto &type : lists.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            editor->addMimetype(type.toLatin1());
        }
        for (const auto &type : lists.section(QLatin1Char('|'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            editor->addOptionalMimetype(type.toLatin1());
        }
        editors.push_back(std::move(editor));
    }
    return editors;
}

QString idOf(const DirectEditor *editor)
{
    // Turning null into "none" lets a data row state a missing editor as plain text, so no test
    // editor should use that id.
    return editor ? editor->id() : QStringLiteral("none");
}

// Client-integration apps from JSON text; returns the names of the actions found.
QStringList actionNames(const QList<QVariantMap> &actions)
{
    QStringList names;
    for (const auto &action : actions) {
        // An action without a name still adds an entry, a null string, so the length of the list
        // equals the number of actions.
        names.append(action.value(QStringLiteral("name")).toString());
    }
    return names;
}

QVariantMap capabilitiesWithIntegration(const QByteArray &apps)
{
    // The text of apps is inserted as it stands and must be a valid JSON value, "null" included.
    // If parsing failed, the result would be an empty map, and a row that expects no actions could
    // pass for the wrong reason.
    const QByteArray json = QByteArray(R"({"client_integration": )") + apps + '}';
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

} // namespace

class TestDirectEditor : public QObject
{
    Q_OBJECT

    // This file's debug lines, whatever the test environment's rules say.
    std::optional<Fixtures::DebugOutput> _debugOutput;

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test calls initTestCase once before the first test, so the debug lines are on for all
        // of them. fileActions needs this because it counts a logged message. The optional delays
        // construction until this point and keeps the object for the life of the test class.
        _debugOutput.emplace("stratovel.sync.server.capabilities");
    }

    void editorLookup_data()
    {
        QTest::addColumn<QStringList>("editors");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("optionalEditor");

        QTest::newRow("an editor is found for a type it lists")
            << QStringList{QStringLiteral("md:text/markdown|")} << QStringLiteral("text/markdown") << QStringLiteral("md") << QStringLiteral("none");
        // The editor lists the more specific type and is asked for the general one that markdown
        // inherits from.
        QTest::newRow("a parent type does not match")
            << QStringList{QStringLiteral("md:text/markdown|")} << QStringLiteral("text/plain") << QStringLiteral("none") << QStringLiteral("none");
        // text/x-markdown is an alias in the MIME database, but a QMimeType reports only the
        // canonical name, so the alias as listed is never equal to it.
        QTest::newRow("an alias listed by the server does not match the canonical name")
            << QStringList{QStringLiteral("md:text/x-markdown|")} << QStringLiteral("text/markdown") << QStringLiteral("none") << QStringLiteral("none");
        QTest::newRow("an optional type is found only by the optional look-up")
            << QStringList{QStringLiteral("md:|text/markdown")} << QStringLiteral("text/markdown") << QStringLiteral("none") << QStringLiteral("md");
        QTest::newRow("the editor added first wins")
            << QStringList{QStringLiteral("first:text/plain|text/plain"), QStringLiteral("second:text/plain|text/plain")} << QStringLiteral("text/plain")
            << QStringLiteral("first") << QStringLiteral("first");
        // Editor a lists the type only as optional and b only as regular. The regular look-up must
        // pass over a to reach b, while the optional one stops at a.
        QTest::newRow("each look-up walks all editors")
            << QStringList{QStringLiteral("a:|text/csv"), QStringLiteral("b:text/csv|")} << QStringLiteral("text/csv") << QStringLiteral("b") << QStringLiteral("a");
        QTest::newRow("no editors find nothing")
            << QStringList{} << QStringLiteral("text/plain") << QStringLiteral("none") << QStringLiteral("none");
    }

    void editorLookup()
    {
        QFETCH(QStringList, editors);
        QFETCH(QString, type);
        QFETCH(QString, editor);
        QFETCH(QString, optionalEditor);

        // This vector must stay alive during the look-ups, since Capabilities is handed pointers
        // and the editors belong to the vector.
        const auto owned = makeEditors(editors);
        Capabilities capabilities{QVariantMap()};
        for (const auto &e : owned) {
            capabilities.addDirectEditor(e.get());
        }
        // A null editor must change no result. The rows that expect "none" show this best, because
        // no earlier match ends their search.
        capabilities.addDirectEditor(nullptr);

        QCOMPARE(idOf(capabilities.getDirectEditorForMimetype(mimeType(type))), editor);
        QCOMPARE(idOf(capabilities.getDirectEditorForOptionalMimetype(mimeType(type))), optionalEditor);
    }

    void editorsAreSharedByCopiesAndNeverDangle()
    {
        auto owned = makeEditors({QStringLiteral("old:text/plain|"), QStringLiteral("new:text/plain|")});
        Capabilities capabilities{QVariantMap()};
        capabilities.addDirectEditor(owned[0].get());
        capabilities.addDirectEditor(owned[1].get());
        // The copy is taken after both editors were added, so it knows them both and can outlast
        // the original's contents, which are replaced below.
        Capabilities copy = capabilities;
        QCOMPARE(copy.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain"))), owned[0].get());

        // Replacing the capabilities deletes no editor; an editor deleted by
        // its owner is skipped.
        capabilities = Capabilities(QVariantMap());
        QVERIFY(!capabilities.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain"))));
        // The copy is not told about this deletion. Its next look-up has to notice that the first
        // match is gone and move on to the second editor.
        owned[0].reset();
        QCOMPARE(idOf(copy.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain")))), QStringLiteral("new"));
        // Reading the second editor through its owner shows that it outlived the replaced
        // capabilities with its data intact.
        QCOMPARE(owned[1]->mimeTypes(), QList<QByteArray>{"text/plain"});
        QCOMPARE(owned[1]->name(), QStringLiteral("NEW"));
    }

    void fileActions_data()
    {
        QTest::addColumn<QByteArray>("apps");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("actions");

        const QString plain = QStringLiteral("text/plain");
        QTest::newRow("no integration gives nothing") << QByteArray("null") << plain << QStringList();
        QTest::newRow("apps without a context menu give nothing")
            << QByteArray(R"({"app": {"version": 1}})") << plain << QStringList();
        QTest::newRow("an action without filters applies to every type once")
            << QByteArray(R"({"app": {"context-menu": [{"name": "all"}]}})") << QStringLiteral("image/png") << QStringList{QStringLiteral("all")};
        QTest::newRow("an exact filter matches its type")
            << QByteArray(R"({"app": {"context-menu": [{"name": "txt", "mimetype_filters": "text/plain"}]}})") << plain << QStringList{QStringLiteral("txt")};
        // C source inherits text/plain in the MIME database. Actions follow this inheritance,
        // unlike the editor look-up, which goes by the exact name.
        QTest::newRow("a filter matches the types that inherit it")
            << QByteArray(R"({"app": {"context-menu": [{"name": "txt", "mimetype_filters": "text/plain"}]}})") << QStringLiteral("text/x-csrc") << QStringList{QStringLiteral("txt")};
        QTest::newRow("a filter does not match an unrelated type")
            << QByteArray(R"({"app": {"context-menu": [{"name": "pdf", "mimetype_filters": "application/pdf"}]}})") << QStringLiteral("image/png") << QStringList();
        // The word is found at the very end of the type's name, so the match is neither a prefix
        // nor limited to the part before the slash.
        QTest::newRow("a bare word matches every type whose name contains it")
            << QByteArray(R"({"app": {"context-menu": [{"name": "text", "mimetype_filters": "text"}]}})") << QStringLiteral("application/vnd.oasis.opendocument.text") << QStringList{QStringLiteral("text")};
        QTest::newRow("a filter ending in a slash matches every type")
            << QByteArray(R"({"app": {"context-menu": [{"name": "img", "mimetype_filters": "image/"}]}})") << QStringLiteral("application/pdf") << QStringList{QStringLiteral("img")};
        // For text/plain the first filter matches exactly and the second, once its leading blank
        // is trimmed, by containment. That makes two entries for one action.
        QTest::newRow("an action is listed once per matching filter")
            << QByteArray(R"({"app": {"context-menu": [{"name": "twice", "mimetype_filters": "text/plain, text"}]}})") << plain
            << QStringList{QStringLiteral("twice"), QStringLiteral("twice")};
        QTest::newRow("only matching filters count")
            << QByteArray(R"({"app": {"context-menu": [{"name": "once", "mimetype_filters": "image/png,text/plain"}]}})") << plain
            << QStringList{QStringLiteral("once")};
        // Splitting at the commas leaves only empty parts. They do not count as filters, so the
        // action appears once, as if it had none, and not once per part.
        QTest::newRow("filters made only of commas match every type")
            << QByteArray(R"({"app": {"context-menu": [{"name": "commas", "mimetype_filters": ",,"}]}})") << plain << QStringList{QStringLiteral("commas")};
        // The second part is two blanks, so it is not empty when the text is split and becomes so
        // only by trimming. It then matches, while application/pdf does not, which gives one
        // entry.
        QTest::newRow("a filter made of blanks trims to empty and matches")
            << QByteArray(R"({"app": {"context-menu": [{"name": "blank", "mimetype_filters": "application/pdf,  "}]}})") << plain << QStringList{QStringLiteral("blank")};
        QTest::newRow("filters are case-sensitive")
            << QByteArray(R"({"app": {"context-menu": [{"name": "upper", "mimetype_filters": "TEXT/PLAIN"}]}})") << plain << QStringList();
        // A QVariantMap is sorted by key, so alpha comes before zeta. Within one app the actions
        // keep the order of their array, a1 before a2.
        QTest::newRow("apps come in key order whatever the reply's order")
            << QByteArray(R"({"zeta": {"context-menu": [{"name": "z"}]}, "alpha": {"context-menu": [{"name": "a1"}, {"name": "a2"}]}})") << plain
            << QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("z")};
        // The string "odd" converts to an empty map, which has neither filters nor a name. It is
        // therefore listed for any type, under a null name.
        QTest::newRow("an action that is not a map applies to every type")
            << QByteArray(R"({"app": {"context-menu": ["odd"]}})") << plain << QStringList{QString()};
    }

    void fileActions()
    {
        QFETCH(QByteArray, apps);
        QFETCH(QString, type);
        QFETCH(QStringList, actions);

        const Capabilities capabilities(capabilitiesWithIntegration(apps));
        // The capture has to be in place before the look-up, which is where the message is
        // expected.
        Fixtures::LogCapture log;
        const auto found = capabilities.fileActionsByMimeType(mimeType(type));
        QCOMPARE(actionNames(found), actions);
        // The expected count is read from the JSON text itself: one message if "context-menu"
        // appears nowhere in it, otherwise none, even when no action matches.
        QCOMPARE(log.matching(QStringLiteral("There is no context menu available in the capabilities.")).size(),
            apps.contains("context-menu") ? 0 : 1);
    }

    void fileActionsArePassedOnUnchanged()
    {
        const Capabilities capabilities(capabilitiesWithIntegration(
            R"({"app": {"context-menu": [{"name": "Lock", "url": "/ocs/v2.php/apps/files_lock/lock/{fileId}", "method": "POST", "icon": "/lock.svg", "params": {"a": 1}}]}})"));
        const auto found = capabilities.fileActionsByMimeType(mimeType(QStringLiteral("text/plain")));
        // The size is checked first because QCOMPARE leaves the test on failure, so first() is
        // never called on an empty list.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        // The {fileId} placeholder must come through unfilled, and the path must not be joined to
        // a server address.
        QCOMPARE(found.first().value(QStringLiteral("url")).toString(), QStringLiteral("/ocs/v2.php/apps/files_lock/lock/{fileId}"));
        // Parameters are a nested map, so this also shows that inner levels of the JSON survive
        // the conversion.
        QCOMPARE(found.first().value(QStringLiteral("params")).toMap().value(QStringLiteral("a")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectEditor)
#include "tst_directeditor.moc"
