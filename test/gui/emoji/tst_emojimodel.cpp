// The emoji picker's model: the chosen category's list and the recently used
// emoji, kept under "Editor/emojis" in the user's settings file, where every
// picker and every later run of the program finds them.

#include "emoji/emojicatalogue.h"
#include "emoji/emojimodel.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace FHX;

namespace {

// Shared by aSecondProcessSeesTheList(), which passes it to the child, and main(), which
// recognises it.
const char *printHistoryArgument = "--print-history";

// The default shortcode serves tests that look at the text only.
QVariant emoji(const QString &text, const QString &shortname = QStringLiteral(":x:"))
{
    return QVariant::fromValue(Emoji(text, shortname));
}

// Reduces a list to its texts in order, so that one QCOMPARE covers both content and sequence and
// prints readable differences.
QStringList texts(const QVariantList &list)
{
    QStringList result;
    for (const QVariant &value : list) {
        result.append(value.value<Emoji>().unicode);
    }
    return result;
}

} // namespace

// The slots work on real settings, kept in a temporary folder that goes with this object.
// initTestCase() points the process to that folder and init() empties the store, so each slot and
// each data row starts from nothing. main() runs the slots, or plays the second process that
// aSecondProcessSeesTheList() starts.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;

    void clearStore()
    {
        QSettings().remove(QStringLiteral("Editor/emojis"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // Before the first QSettings of the process: it settles its folder then.
        qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
    }

    // Qt Test calls this before each data row as well. Without it, "A twice leaves one A" would
    // still find the B of the row before.
    void init()
    {
        clearStore();
    }

    // A new model starts on the recently used tab, so model() is as empty as history() until a
    // category is set.
    void anEmptyStoreGivesEmptyLists()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QVERIFY(model.model().isEmpty());
        QAbstractItemModelTester tester(model.emojiCategoriesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.emojiCategoriesModel()->rowCount(), 9);
    }

    void usingEmojiKeepsOneEntryPerTextMostRecentFirst_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("used");
        QTest::addColumn<QStringList>("expected");

        // Goes from A to B, A and then to A, B: the second use moves the entry to the front
        // instead of adding another.
        QTest::newRow("A, B, A leaves A, B") << QStringList() << QStringList{"A", "B", "A"} << QStringList{"A", "B"};
        QTest::newRow("A twice leaves one A") << QStringList() << QStringList{"A", "A"} << QStringList{"A"};
        // Using A on the stored B, A, C, A takes out both copies and puts one in front, giving A,
        // B, C.
        QTest::newRow("a stored duplicate loses both copies") << QStringList{"B", "A", "C", "A"} << QStringList{"A"}
                                                              << QStringList{"A", "B", "C"};
        QTest::newRow("the list has no length limit") << QStringList() << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50"}
                                                     << QStringList{"50", "49", "48", "47", "46", "45", "44", "43", "42", "41", "40", "39", "38", "37", "36", "35", "34", "33", "32", "31", "30", "29", "28", "27", "26", "25", "24", "23", "22", "21", "20", "19", "18", "17", "16", "15", "14", "13", "12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"};
    }

    void usingEmojiKeepsOneEntryPerTextMostRecentFirst()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, used);
        QFETCH(QStringList, expected);

        QVariantList seed;
        for (const QString &text : stored) {
            seed.append(emoji(text));
        }
        // With nothing to store, the key stays absent instead of holding an empty list. The seed
        // is written before the model is made, so the model finds it there.
        if (!seed.isEmpty()) {
            QSettings().setValue(QStringLiteral("Editor/emojis"), seed);
        }

        EmojiModel model;
        QSignalSpy history(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        for (const QString &text : used) {
            // The shortcode, ":A:" for A, differs from the ":x:" of the seeded entries, so the
            // last check can tell a replaced entry from an old one that was merely moved.
            model.emojiUsed(emoji(text, QStringLiteral(":%1:").arg(text)));
        }
        QCOMPARE(texts(model.history()), expected);
        // While the recently used tab shows, only the history signal comes.
        QCOMPARE(history.size(), used.size());
        QCOMPARE(modelChanged.size(), 0);
        // Another model, made afterwards, reads the same list.
        QCOMPARE(texts(EmojiModel().history()), expected);
        // The used value is stored as it came, shortcode included.
        QCOMPARE(model.history().first().value<Emoji>().shortname, QStringLiteral(":%1:").arg(used.last()));
    }

    // The row count of 1 for the unmatched names is the single emoji the test uses beforehand.
    // Keys are matched with their case.
    void categoriesSelectTheirList_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("rows");
        QTest::newRow("people shows the people") << "people" << 207;
        QTest::newRow("flags shows the flags") << "flags" << 257;
        QTest::newRow("an unknown name shows the recently used") << "weather" << 1;
        QTest::newRow("a capitalised key shows the recently used") << "People" << 1;
    }

    void categoriesSelectTheirList()
    {
        QFETCH(QString, category);
        QFETCH(int, rows);

        EmojiModel model;
        model.emojiUsed(emoji(QStringLiteral("A")));
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        model.setCategory(category);
        // Setting the same category again must stay silent, which leaves the count at 1.
        model.setCategory(category);
        QCOMPARE(modelChanged.size(), 1);
        QCOMPARE(model.model().size(), rows);
        model.setCategory(QStringLiteral("history"));
        // The signal follows the name, not the content: going from "weather" to "history" shows
        // the same single entry and still counts as a change.
        QCOMPARE(modelChanged.size(), 2);
        QCOMPARE(texts(model.model()), QStringList{"A"});
    }

    void aSecondProcessSeesTheList()
    {
        {
            // Written to disk when the picker goes, as when a run ends.
            EmojiModel model;
            // Used first, so it comes second in the child's output, behind the grinning face.
            model.emojiUsed(QVariant::fromValue(Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"))));
            model.emojiUsed(EmojiCatalogue::people().at(0));
        }
        // An INI file in the private configuration folder.
        QDirIterator files(_config.path(), {QStringLiteral("*.conf")}, QDir::Files, QDirIterator::Subdirectories);
        // Fails if the settings went to another folder or were never written to disk.
        QVERIFY(files.hasNext());

        QProcess child;
        // Starts this same executable again. The child inherits XDG_CONFIG_HOME as set in
        // initTestCase() and so reads the same settings file.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(printHistoryArgument)});
        child.start();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // Must match the format main() prints. The final 0 and 1 show that the custom flag
        // survives the way through the file.
        const QString expected = EmojiCatalogue::people().at(0).value<Emoji>().unicode + QStringLiteral(" :grinning: 0\n")
            + QStringLiteral("image://emoji/party :party: 1\n");
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
    }
};

// Written out instead of using a QTEST macro, because the argument for the second process has to
// be caught before Qt Test parses the command line and rejects it.
int main(int argc, char *argv[])
{
    // The second process: prints the recently used list it finds, one entry a
    // line (text, shortcode, whether custom).
    if (argc == 2 && qstrcmp(argv[1], printHistoryArgument) == 0) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        for (const QVariant &value : EmojiModel().history()) {
            const Emoji entry = value.value<Emoji>();
            out << entry.unicode << ' ' << entry.shortname << ' ' << (entry.isCustom ? 1 : 0) << '\n';
        }
        return 0;
    }
    // Neither the application nor the test object touches the settings folder's variable;
    // initTestCase() sets it once qExec() runs.
    QCoreApplication app(argc, argv);
    TestEmojiModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_emojimodel.moc"
