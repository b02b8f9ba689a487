// Small widgets and helpers: theme icons drawn in any colour, and the label
// that shortens its text to its width.

#include "widgets/elidedlabel.h"
#include "widgets/iconutils.h"

#include "logcapture.h"

#include <QtGui/QPixmapCache>
#include <QtGui/QResizeEvent>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Every pixel that shows anything has exactly this colour (alpha aside).
bool visiblePixelsAre(const QImage &image, const QColor &color, int *maxAlpha)
{
    *maxAlpha = 0;
    // ARGB32 keeps the colour channels unmultiplied by alpha. In a premultiplied format, red at
    // alpha 128 would be stored as about 128 instead of 255 and would not match.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            // A fully transparent pixel shows no colour, so its channels are not compared.
            if (pixel.alpha() == 0) {
                continue;
            }
            *maxAlpha = qMax(*maxAlpha, pixel.alpha());
            if (pixel.red() != color.red() || pixel.green() != color.green() || pixel.blue() != color.blue()) {
                return false;
            }
        }
    }
    // An image with no visible pixel also ends here, with maxAlpha at 0, so callers have to check
    // that value as well.
    return true;
}

// The labels are never shown, and Qt holds back the resize event of a hidden widget, so the event
// is sent by hand. It is built before resize() because it carries the old size too.
void resize(ElidedLabel &label, int width)
{
    QResizeEvent event(QSize(width, 20), label.size());
    label.resize(width, 20);
    QCoreApplication::sendEvent(&label, &event);
}

} // namespace

class TestIconUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The pixmap cache is shared by the whole process; clearing it keeps one test from finding an
    // icon that another one stored.
    void init() { QPixmapCache::clear(); }

    void recolouredIcons_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expectedSize");
        QTest::addColumn<int>("expectedMaxAlpha");
        QTest::newRow("red recolours every visible pixel") << QStringLiteral("state-ok.svg") << QColor(255, 0, 0) << QSize(32, 32) << QSize(32, 32) << 255;
        // An opaque pixel of the icon, alpha 255, takes on the colour's alpha: 255 * 128 / 255 =
        // 128.
        QTest::newRow("half-transparent red halves the alpha") << QStringLiteral("state-ok.svg") << QColor(255, 0, 0, 128) << QSize(32, 32) << QSize(32, 32) << 128;
        QTest::newRow("a file only in the coloured folder is recoloured too") << QStringLiteral("wizard_logo.svg") << QColor(0, 128, 0) << QSize(40, 40) << QSize(40, 40) << 255;
    }

    void recolouredIcons()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QSize, requested);
        QFETCH(QSize, expectedSize);
        QFETCH(int, expectedMaxAlpha);

        QSize original;
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(fileName, color, &original, requested);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), expectedSize);
        QVERIFY(original.isValid());
        int maxAlpha = 0;
        QVERIFY(visiblePixelsAre(image, color, &maxAlpha));
        // Allows for rounding by one step, so an expected 128 accepts 127 to 129.
        QVERIFY(qAbs(maxAlpha - expectedMaxAlpha) <= 1);
    }

    // A size of 32 by 0 has no area, so the image comes out in the size that is reported back as
    // the original one.
    void anUnusableSizeFallsBackToTheDefaultSize()
    {
        QSize original;
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), Qt::red, &original, QSize(32, 0));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), original);
    }

    void blackTakesTheReadyMadeIcon()
    {
        // The colour's alpha of 100 makes no difference here: black gives exactly the pixels of
        // the ready-made file.
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), QColor(0, 0, 0, 100), nullptr, QSize(24, 24));
        const QImage readyMade = QIcon(QStringLiteral(":/client/theme/black/state-ok.svg")).pixmap(QSize(24, 24)).toImage();
        QCOMPARE(image, readyMade);
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("warning");
        // An empty name and an invalid colour share one warning; a name that matches no file has
        // its own.
        QTest::newRow("an empty name") << QString() << QColor(Qt::red) << QStringLiteral("invalid fileName or customColor");
        QTest::newRow("an invalid colour") << QStringLiteral("state-ok.svg") << QColor() << QStringLiteral("invalid fileName or customColor");
        QTest::newRow("an icon found nowhere") << QStringLiteral("no-such-icon.svg") << QColor(Qt::red) << QStringLiteral("Failed to find base SVG file for");
    }

    void failuresSayWhy()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QString, warning);
        Fixtures::LogCapture log;
        QVERIFY(Ui::IconUtils::createSvgImageWithCustomColor(fileName, color, nullptr, QSize(16, 16)).isNull());
        // Exactly one matching warning: silence fails, and so does saying it twice.
        QCOMPARE(log.matching(warning).size(), 1);
    }

    // The second call asks for 64 by 64 but gets the 16 by 16 pixmap stored by the first, because
    // the key holds only the file name and the colour. Callers that need several sizes of one icon
    // have to allow for this.
    void theCacheKeyHasNoSize()
    {
        const QPixmap first = Ui::IconUtils::cachedSvgPixmapWithColor(QStringLiteral("state-ok.svg"), QColor(255, 0, 0), nullptr, QSize(16, 16));
        // Starts out valid on purpose: that it is invalid afterwards proves that the call reset it
        // when it answered from the cache.
        QSize original(1, 1);
        const QPixmap second = Ui::IconUtils::cachedSvgPixmapWithColor(QStringLiteral("state-ok.svg"), QColor(255, 0, 0), &original, QSize(64, 64));
        QCOMPARE(second.size(), QSize(16, 16));
        QVERIFY(!original.isValid());
        QPixmap cached;
        // The key is the file name, a comma and the colour as "#rrggbb".
        QVERIFY(QPixmapCache::find(QStringLiteral("state-ok.svg,#ff0000"), &cached));
    }

    // Follows one label through narrow, narrower and wide, then checks labels without an elide
    // mode and without a text.
    void elidedLabelShortensOnResize()
    {
        const QString text = QStringLiteral("/home/anna/a rather long path/with many folders/down to the end");
        ElidedLabel label;
        label.setElideMode(Qt::ElideMiddle);
        label.setText(text);
        // Shown whole until the next resize.
        QCOMPARE(label.text(), text);
        resize(label, 120);
        const QString narrow = label.text();
        // Eliding in the middle keeps both ends of the path; U+2026 is the ellipsis that stands
        // for the part left out.
        QVERIFY(narrow.startsWith(QStringLiteral("/home")));
        QVERIFY(narrow.contains(QChar(0x2026)));
        QVERIFY(narrow.endsWith(QStringLiteral("end")));
        resize(label, 60);
        QVERIFY(label.text().size() < narrow.size());
        // Getting the whole text back at 4000 pixels shows that the label shortens from the full
        // text it was given, not from what it showed last.
        resize(label, 4000);
        QCOMPARE(label.text(), text);

        // Without an elide mode the text stays whole at every width.
        ElidedLabel plain(text);
        resize(plain, 30);
        QCOMPARE(plain.text(), text);

        // A new mode waits for the next resize.
        plain.setElideMode(Qt::ElideRight);
        QCOMPARE(plain.text(), text);
        // The mode set above takes effect only now, and eliding on the right puts the ellipsis
        // last.
        resize(plain, 31);
        QVERIFY(plain.text().endsWith(QChar(0x2026)));

        // Never given a text, a label stays empty.
        ElidedLabel empty;
        empty.setElideMode(Qt::ElideMiddle);
        resize(empty, 50);
        QCOMPARE(empty.text(), QString());
    }
};

QTEST_MAIN(TestIconUtils)
#include "tst_iconutils.moc"
