// The assistant's Markdown answers as the tray shows them: formatted, with
// links, but with every image turned into its alternative text, so showing an
// answer fetches nothing.

#include "tray/assistanttext.h"

#include <QtTest/QtTest>

using namespace FHX;

class TestAssistantText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imagesBecomeTheirAlternativeText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("alternative");

        // The alternative text has to survive while the address next to it goes.
        QTest::newRow("inline image") << QStringLiteral("See ![the chart](https://tracker.example/pixel.png) here.") << QStringLiteral("the chart");
        // The address stands in a definition of its own, away from the image that uses it, and
        // must not show up in the result either.
        QTest::newRow("reference image") << QStringLiteral("See ![logo][l] here.\n\n[l]: https://tracker.example/logo.png") << QStringLiteral("logo");
        QTest::newRow("HTML image") << QStringLiteral("See <img src=\"https://tracker.example/x.png\" alt=\"x\"> here.") << QString();
    }

    void imagesBecomeTheirAlternativeText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, alternative);

        const QString html = AssistantText::instance()->toRichText(markdown);
        // Tag names in HTML ignore case, so the search does too. On failure the whole HTML is
        // printed.
        QVERIFY2(!html.contains(QLatin1String("<img"), Qt::CaseInsensitive), qPrintable(html));
        QVERIFY2(!html.contains(QLatin1String("tracker.example")), qPrintable(html));
        // Without this, dropping the entire answer would satisfy the two checks above.
        QVERIFY(html.contains(QLatin1String("See")));
        QVERIFY(html.contains(alternative));
    }

    void formattingAndLinksStay()
    {
        const QString html = AssistantText::instance()->toRichText(
            QStringLiteral("**Bold** and [the docs](https://docs.example/page)\n\n- one\n- two"));
        // Bold text is expected as a style property, not as a tag of its own.
        QVERIFY2(html.contains(QLatin1String("font-weight")), qPrintable(html));
        QVERIFY2(html.contains(QLatin1String("href=\"https://docs.example/page\"")), qPrintable(html));
        // The tag is left open in the search because attributes may follow its name.
        QVERIFY(html.contains(QLatin1String("<li")));
    }
};

QTEST_MAIN(TestAssistantText)
#include "tst_assistanttext.moc"
