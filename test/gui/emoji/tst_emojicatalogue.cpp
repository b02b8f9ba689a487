// The emoji picker's fixed catalogue: the category table, the eight lists with
// their sizes, first and last rows, and the rules every row keeps; and the
// stored form of one emoji.

#include "emoji/emojicatalogue.h"
#include "emoji/emojicategoriesmodel.h"

#include <QtCore/QBuffer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>

using namespace FHX;

namespace {

// Each code point above 0xFFFF becomes a surrogate pair, so {0x1F600} gives a string of size 2 and
// {0x2764} one of size 1. The tables below can so be written in code points, whatever the length
// in UTF-16.
QString text(std::initializer_list<char32_t> codePoints)
{
    QString result;
    for (char32_t cp : codePoints) {
        result += QString::fromUcs4(&cp, 1);
    }
    return result;
}

// A variant that holds another type would give a default-constructed Emoji here, not an error,
// which is why everyRowKeepsTheRules() compares the meta type of a row before it reads the row.
// The row must lie within the list.
Emoji emojiAt(const QVariantList &list, qsizetype row)
{
    return list.at(row).value<Emoji>();
}

// Linear search for an exact shortcode, colons included. The -1 for a missing name also fails the
// "row > previous" check of the tone test, whose previous row starts at -1.
qsizetype rowOf(const QVariantList &list, const QString &shortname)
{
    for (qsizetype row = 0; row < list.size(); ++row) {
        if (emojiAt(list, row).shortname == shortname) {
            return row;
        }
    }
    return -1;
}

// The keys that have a fixed list. "history" is left out because list() gives null for it, and
// everyRowKeepsTheRules() dereferences the result for each key without a check.
const QStringList keys = {QStringLiteral("people"), QStringLiteral("nature"), QStringLiteral("food"),
    QStringLiteral("activity"), QStringLiteral("travel"), QStringLiteral("objects"), QStringLiteral("symbols"),
    QStringLiteral("flags")};

} // namespace

// Each slot checks the catalogue on its own and leaves nothing behind for the next, so the order
// of the slots is free. A slot ending in _data fills the table for the slot of the same name,
// which then runs once for each row.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void categoriesAreTheNineTabsInOrder()
    {
        EmojiCategoriesModel model;
        // Checks the model's indexes, parents and roles against the rules of the item model
        // interface, and reports a breach as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first text of a pair is what role 0 returns, the second what role 1 returns. The
        // hourglass alone carries the variation selector 0xFE0F; the rows of the lists must not
        // contain it.
        const QList<std::pair<QString, QString>> expected = {
            {text({0x231B, 0xFE0F}), QStringLiteral("history")},
            {text({0x1F60F}), QStringLiteral("people")},
            {text({0x1F332}), QStringLiteral("nature")},
            {text({0x1F35B}), QStringLiteral("food")},
            {text({0x1F681}), QStringLiteral("activity")},
            {text({0x1F685}), QStringLiteral("travel")},
            {text({0x1F4A1}), QStringLiteral("objects")},
            {text({0x1F523}), QStringLiteral("symbols")},
            {text({0x1F3C1}), QStringLiteral("flags")},
        };
        QCOMPARE(model.rowCount(), 9);
        // Also for a parent that is a row of the model.
        QCOMPARE(model.rowCount(model.index(3, 0)), 9);
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{0, "emoji"}, {1, "label"}}));
        for (int row = 0; row < 9; ++row) {
            QCOMPARE(model.data(model.index(row, 0), 0).toString(), expected.at(row).first);
            QCOMPARE(model.data(model.index(row, 0), 1).toString(), expected.at(row).second);
        }
        // Role 2 lies just past the two named roles, and a default QModelIndex belongs to no row.
        // Both must give an invalid QVariant, not an empty string.
        QVERIFY(!model.data(model.index(1, 0), 2).isValid());
        QVERIFY(!model.data(QModelIndex(), 0).isValid());
        // The first tab has no fixed list behind it, so the lookup answers null and a caller has
        // to test the pointer.
        QVERIFY(!EmojiCatalogue::list(QStringLiteral("history")));
    }

    // "first" is matched from row 0 upwards and "last" against the end of the list, so a row names
    // as many entries at either end as it likes. Each list of names needs a list of texts of the
    // same length, because both are read with one index. The counts add up to the 1421 that
    // everyRowKeepsTheRules() expects.
    void listsHaveTheirSizesAndBoundaryRows_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("last");
        QTest::addColumn<QStringList>("firstTexts");
        QTest::addColumn<QStringList>("lastTexts");

        QTest::newRow("people runs from grinning to briefcase") << "people" << 207
            << QStringList{":grinning:", ":grin:", ":joy:"} << QStringList{":closed_umbrella:", ":briefcase:"}
            << QStringList{text({0x1F600}), text({0x1F601}), text({0x1F602})} << QStringList{text({0x1F302}), text({0x1F4BC})};
        QTest::newRow("nature runs from the monkeys to bamboo") << "nature" << 160
            << QStringList{":see_no_evil:", ":hear_no_evil:", ":speak_no_evil:"} << QStringList{":tanabata_tree:", ":bamboo:"}
            << QStringList{text({0x1F648}), text({0x1F649}), text({0x1F64A})} << QStringList{text({0x1F38B}), text({0x1F38D})};
        QTest::newRow("food runs from grapes to spoon") << "food" << 85
            << QStringList{":grapes:", ":melon:", ":watermelon:"} << QStringList{":fork_and_knife:", ":spoon:"}
            << QStringList{text({0x1F347}), text({0x1F348}), text({0x1F349})} << QStringList{text({0x1F374}), text({0x1F944})};
        QTest::newRow("activity runs from the game alien to bow and arrow") << "activity" << 139
            << QStringList{":space_invader:", ":levitate:", ":fencer:"} << QStringList{":clapper:", ":bow_and_arrow:"}
            << QStringList{text({0x1F47E}), text({0x1F574}), text({0x1F93A})} << QStringList{text({0x1F3AC}), text({0x1F3F9})};
        QTest::newRow("travel runs from race car to checkered flag") << "travel" << 118
            << QStringList{":race_car:", ":motorcycle:", ":japan:"} << QStringList{":rice_scene:", ":checkered_flag:"}
            << QStringList{text({0x1F3CE}), text({0x1F3CD}), text({0x1F5FE})} << QStringList{text({0x1F391}), text({0x1F3C1})};
        // The rainbow flag is the white flag followed directly by the rainbow, 0x1F3F3 0x1F308,
        // without a joiner between them.
        QTest::newRow("objects close with the five flags") << "objects" << 180
            << QStringList{":skull_crossbones:", ":love_letter:", ":bomb:"}
            << QStringList{":triangular_flag_on_post:", ":crossed_flags:", ":flag_black:", ":flag_white:", ":rainbow_flag:"}
            << QStringList{text({0x2620}), text({0x1F48C}), text({0x1F4A3})}
            << QStringList{text({0x1F6A9}), text({0x1F38C}), text({0x1F3F4}), text({0x1F3F3}), text({0x1F3F3, 0x1F308})};
        QTest::newRow("symbols run from the eye in a bubble to blue circle") << "symbols" << 275
            << QStringList{":eye_in_speech_bubble:", ":cupid:", ":heart:"} << QStringList{":red_circle:", ":blue_circle:"}
            << QStringList{text({0x1F441, 0x1F5E8}), text({0x1F498}), text({0x2764})} << QStringList{text({0x1F534}), text({0x1F535})};
        // A flag is a pair of regional indicators, with 0x1F1E6 standing for "a". So "ac" is
        // 0x1F1E6 0x1F1E8, two places further on for "c".
        QTest::newRow("flags run from Ascension to Zimbabwe") << "flags" << 257
            << QStringList{":flag_ac:", ":flag_ad:", ":flag_ae:"} << QStringList{":flag_zm:", ":flag_zw:"}
            << QStringList{text({0x1F1E6, 0x1F1E8}), text({0x1F1E6, 0x1F1E9}), text({0x1F1E6, 0x1F1EA})}
            << QStringList{text({0x1F1FF, 0x1F1F2}), text({0x1F1FF, 0x1F1FC})};
    }

    void listsHaveTheirSizesAndBoundaryRows()
    {
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QStringList, first);
        QFETCH(QStringList, last);
        QFETCH(QStringList, firstTexts);
        QFETCH(QStringList, lastTexts);

        const QVariantList *list = EmojiCatalogue::list(key);
        // Ends the slot for an unknown key before the pointer is used.
        QVERIFY(list);
        QCOMPARE(list->size(), count);
        for (int i = 0; i < first.size(); ++i) {
            QCOMPARE(emojiAt(*list, i).shortname, first.at(i));
            QCOMPARE(emojiAt(*list, i).unicode, firstTexts.at(i));
        }
        for (int i = 0; i < last.size(); ++i) {
            // Counts back from the end: with 207 people and two names in "last", the rows are 205
            // and 206.
            const qsizetype row = list->size() - last.size() + i;
            QCOMPARE(emojiAt(*list, row).shortname, last.at(i));
            QCOMPARE(emojiAt(*list, row).unicode, lastTexts.at(i));
        }
    }

    // The two sets and the counters run on through all the lists, so a shortcode or text that
    // turns up in two categories fails just as one repeated within a category does. A change to
    // the catalogue has to be carried over to the totals at the end.
    void everyRowKeepsTheRules()
    {
        // At least one lower-case letter, digit, underscore or hyphen between two colons. Being
        // static, the pattern is built once.
        static const QRegularExpression shortcode(QStringLiteral("^:[a-z0-9_-]+:$"));
        QSet<QString> shortnames;
        QSet<QString> texts;
        int singles = 0;
        int pairs = 0;
        int basicPlane = 0;
        qsizetype longest = 0;
        for (const QString &key : keys) {
            const QVariantList &list = *EmojiCatalogue::list(key);
            for (qsizetype row = 0; row < list.size(); ++row) {
                QCOMPARE(list.at(row).metaType(), QMetaType::fromType<Emoji>());
                const Emoji emoji = emojiAt(list, row);
                QVERIFY2(shortcode.match(emoji.shortname).hasMatch(), qPrintable(emoji.shortname));
                QVERIFY2(!emoji.isCustom, qPrintable(emoji.shortname));
                // Neither the variation selector 0xFE0F nor, in the next check, the zero-width
                // joiner 0x200D may appear. The texts are bare code points: the heart is 0x2764
                // alone.
                QVERIFY2(!emoji.unicode.contains(QChar(0xFE0F)), qPrintable(emoji.shortname));
                QVERIFY2(!emoji.unicode.contains(QChar(0x200D)), qPrintable(emoji.shortname));
                // Both lookups must come before the inserts below, or each row would find itself
                // and fail.
                QVERIFY2(!shortnames.contains(emoji.shortname), qPrintable(emoji.shortname));
                QVERIFY2(!texts.contains(emoji.unicode), qPrintable(emoji.shortname));
                shortnames.insert(emoji.shortname);
                texts.insert(emoji.unicode);
                longest = std::max(longest, emoji.shortname.size());
                // Counts code points instead of UTF-16 units: 0x1F600 has size 2 as a QString but
                // counts as one here.
                const auto codePoints = emoji.unicode.toUcs4();
                QVERIFY2(codePoints.size() == 1 || codePoints.size() == 2, qPrintable(emoji.shortname));
                if (codePoints.size() == 1) {
                    ++singles;
                    // Only rows of a single code point are counted. A keycap such as "#" with
                    // 0x20E3 lies in the basic plane too, but goes to the pairs.
                    basicPlane += codePoints.first() <= 0xFFFF ? 1 : 0;
                } else {
                    ++pairs;
                }
                // Tone variants live in "activity" only.
                QVERIFY2(key == QLatin1String("activity") || !emoji.shortname.contains(QLatin1String("_tone")),
                    qPrintable(emoji.shortname));
            }
        }
        // The sum of the list sizes, 207 + 160 + 85 + 139 + 118 + 180 + 275 + 257. The singles and
        // pairs below add up to it again, 1080 + 341.
        QCOMPARE(shortnames.size(), 1421);
        QCOMPARE(singles, 1080);
        // Made up of 257 flags, 70 tone variants, 12 keycaps, the rainbow flag and the eye in a
        // speech bubble.
        QCOMPARE(pairs, 341);
        QCOMPARE(basicPlane, 164);
        // The length alone would also fit another name of 33 characters, so the next line asks for
        // this very name.
        QCOMPARE(longest, QStringLiteral(":diamond_shape_with_a_dot_inside:").size());
        QVERIFY(shortnames.contains(QStringLiteral(":diamond_shape_with_a_dot_inside:")));
        // A sample of names by exact spelling. The hyphen in ":e-mail:" and the digits in
        // ":clock1230:" are characters the shortcode pattern has to admit.
        for (const char *name : {":e-mail:", ":non-potable_water:", ":fleur-de-lis:", ":frowning2:", ":point_up_2:", ":dog2:",
                 ":cat2:", ":clock1:", ":clock12:", ":clock130:", ":clock1230:", ":rofl:", ":squid:", ":pancakes:", ":hourglass:",
                 ":smirk:", ":evergreen_tree:", ":curry:", ":helicopter:", ":bullettrain_front:", ":bulb:", ":symbols:"}) {
            QVERIFY2(shortnames.contains(QLatin1String(name)), name);
        }
    }

    // The variants are found by position: tone n of a base sits n rows below it. An entry put
    // between a base and its tones breaks this, even if no name changes.
    void eachToneBaseIsFollowedByItsFiveTones()
    {
        const QVariantList &activity = EmojiCatalogue::activity();
        // Listed in catalogue order, since each base must be found below the one before it.
        const QList<std::pair<QString, char32_t>> bases = {{":horse_racing:", 0x1F3C7}, {":surfer:", 0x1F3C4},
            {":rowboat:", 0x1F6A3}, {":swimmer:", 0x1F3CA}, {":basketball_player:", 0x26F9}, {":lifter:", 0x1F3CB},
            {":bicyclist:", 0x1F6B4}, {":mountain_bicyclist:", 0x1F6B5}, {":cartwheel:", 0x1F938}, {":wrestlers:", 0x1F93C},
            {":water_polo:", 0x1F93D}, {":handball:", 0x1F93E}, {":juggling:", 0x1F939}, {":bath:", 0x1F6C0}};
        qsizetype previous = -1;
        int toneRows = 0;
        for (const auto &[base, codePoint] : bases) {
            const qsizetype row = rowOf(activity, base);
            QVERIFY2(row > previous, qPrintable(base));
            previous = row;
            QCOMPARE(emojiAt(activity, row).unicode, text({codePoint}));
            for (int tone = 1; tone <= 5; ++tone) {
                const Emoji variant = emojiAt(activity, row + tone);
                // Drops the closing colon before the suffix is added: ":surfer:" becomes
                // ":surfer", then ":surfer_tone3:".
                QCOMPARE(variant.shortname, base.chopped(1) + QStringLiteral("_tone%1:").arg(tone));
                // Tones 1 to 5 map to the modifiers 0x1F3FB to 0x1F3FF. The cast is needed because
                // braces do not allow narrowing the int sum to char32_t.
                QCOMPARE(variant.unicode, text({codePoint, char32_t(0x1F3FA + tone)}));
            }
        }
        for (const QVariant &value : activity) {
            toneRows += value.value<Emoji>().shortname.contains(QLatin1String("_tone")) ? 1 : 0;
        }
        // The 14 bases with five tones each, already matched above, make 70, so no tone variant
        // stands anywhere else in the list.
        QCOMPARE(toneRows, 70);
    }

    // The name counts rows from one, the code from zero: the keycaps are at indexes 200 to 211.
    // The entries checked at 198, 199 and 212 fix both edges of the block.
    void keycapsAreSymbolsRows201To212()
    {
        const QVariantList &symbols = EmojiCatalogue::symbols();
        QCOMPARE(emojiAt(symbols, 198).shortname, QStringLiteral(":registered:"));
        QCOMPARE(emojiAt(symbols, 199).shortname, QStringLiteral(":tm:"));
        const QStringList names = {":hash:", ":asterisk:", ":zero:", ":one:", ":two:", ":three:", ":four:", ":five:",
            ":six:", ":seven:", ":eight:", ":nine:"};
        // Goes in step with the names: the character at index i is the one on the keycap
        // names.at(i).
        const QString characters = QStringLiteral("#*0123456789");
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(emojiAt(symbols, 200 + i).shortname, names.at(i));
            // The plain character followed by the combining keycap 0x20E3, with no variation
            // selector in between.
            QCOMPARE(emojiAt(symbols, 200 + i).unicode, QString(characters.at(i)) + QChar(0x20E3));
        }
        // Unlike the keycaps before it, the ten is a single code point.
        QCOMPARE(emojiAt(symbols, 212).shortname, QStringLiteral(":keycap_ten:"));
        QCOMPARE(emojiAt(symbols, 212).unicode, text({0x1F51F}));
    }

    void flagsAreTheRegionCodesInOrder()
    {
        // First letter, then the second letters it takes.
        const QList<std::pair<char, const char *>> codes = {{'a', "cdefgilmoqrstuwxz"},
            {'b', "abdefghijlmnoqrstvwyz"}, {'c', "acdfghiklmnopruvwxyz"}, {'d', "egjkmoz"}, {'e', "acegh rstu"},
            {'f', "ijkmor"}, {'g', "abdefghilmnpqrstuwy"}, {'h', "kmnrtu"}, {'i', "cdelmnoqrst"}, {'j', "emop"},
            {'k', "eghimnprwyz"}, {'l', "abcikrstuvy"}, {'m', "acdefghklmnopqrstuvwxyz"}, {'n', "acefgilopruz"}, {'o', "m"},
            {'p', "aefghklmnrstwy"}, {'q', "a"}, {'r', "eosuw"}, {'s', "abcdeghijklmnorstvxyz"},
            {'t', "acdfghjklmnortvwz"}, {'u', "agmsyz"}, {'v', "aceginu"}, {'w', "fs"}, {'x', "k"}, {'y', "et"},
            {'z', "amw"}};
        QStringList expected;
        for (const auto &[first, seconds] : codes) {
            for (const char *second = seconds; *second; ++second) {
                // The string for "e" holds a space, which is no letter and must not become a code.
                if (*second != ' ') {
                    expected.append(QString(QLatin1Char(first)) + QLatin1Char(*second));
                }
            }
        }
        // Makes the comparison independent of the order in which the table above is written; what
        // counts is that the catalogue is alphabetical by code.
        std::sort(expected.begin(), expected.end());
        // Also guards the loop below, which reads 257 codes by index.
        QCOMPARE(expected.size(), 257);
        const QVariantList &flags = EmojiCatalogue::flags();
        QCOMPARE(flags.size(), 257);
        for (int row = 0; row < 257; ++row) {
            const QString code = expected.at(row);
            const Emoji flag = emojiAt(flags, row);
            QCOMPARE(flag.shortname, QStringLiteral(":flag_%1:").arg(code));
            // The offset from "a" is added to 0x1F1E6 for each letter: "de" gives 0x1F1E9 0x1F1EA.
            QCOMPARE(flag.unicode, text({char32_t(0x1F1E6 + (code.at(0).unicode() - 'a')), char32_t(0x1F1E6 + (code.at(1).unicode() - 'a'))}));
        }
    }

    void streamKeepsTextAndShortcode_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("customBefore");
        QTest::addColumn<bool>("customAfter");

        QTest::newRow("a catalogue emoji comes back not custom") << text({0x1F600}) << false << false;
        QTest::newRow("an image address comes back custom") << "image://emoji/party" << false << true;
        QTest::newRow("a plain text marked custom comes back not custom") << "x" << true << false;
        QTest::newRow("an upper-case image prefix is not custom") << "IMAGE://emoji/party" << false << false;
    }

    void streamKeepsTextAndShortcode()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, customBefore);
        QFETCH(bool, customAfter);

        QByteArray bytes;
        {
            // The writer ends with this block, before the bytes are read.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << Emoji(unicode, QStringLiteral(":party:"), customBefore);
        }
        QDataStream in(bytes);
        // Starts with other texts and the opposite of the expected flag, so a read that leaves a
        // member untouched is noticed.
        Emoji read(QStringLiteral("old"), QStringLiteral(":old:"), !customAfter);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        // Nothing may be left over: in a stored list, unread bytes of one entry would be taken for
        // the start of the next.
        QVERIFY(in.atEnd());
        QCOMPARE(read.unicode, unicode);
        QCOMPARE(read.shortname, QStringLiteral(":party:"));
        QCOMPARE(read.isCustom, customAfter);

        // Inside a QVariant, as the settings store it, found by its name.
        QByteArray variantBytes;
        {
            QDataStream out(&variantBytes, QIODevice::WriteOnly);
            out << QVariant::fromValue(Emoji(unicode, QStringLiteral(":party:"), customBefore));
        }
        // QVariant streams a custom type under its type name. Renaming the class or its namespace
        // would therefore leave the lists in existing settings files unreadable.
        QVERIFY(variantBytes.contains("FHX::Emoji"));
        QDataStream variantIn(variantBytes);
        QVariant value;
        variantIn >> value;
        QCOMPARE(value.value<Emoji>().unicode, unicode);
        QCOMPARE(value.value<Emoji>().isCustom, customAfter);
    }
};

// The catalogue and the categories model need no display, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestEmojiCatalogue)
#include "tst_emojicatalogue.moc"
