// The Style module's sizes for the default font the program starts with:
// they grow with the font's pixel size, at most to double.

#include "app/fernholdgui.h"

#include <QtGui/QFont>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

// Checks that the sizes the Style QML module gives out follow the application's default font. A
// data row sets the font's pixel size first and only then makes a QML engine, so the style is made
// with that font. The sizes come back through the properties of a small QML object written inline,
// and the margin is compared with one fixed value whatever the font.
class TestStyleFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { FHX::fernHoldGui::registerQmlTypes(); }

    void sizesFollowTheFont_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("avatar");

        QTest::newRow("10 px: a tenth more") << 10 << 440 << 561 << 55 << 39;
        // Width, height and header fit bases of 400, 510 and 50: a tenth more is 440, 561 and 55,
        // double is 800, 1020 and 100. The next row expects the same numbers at 150 px, which
        // shows the cap.
        QTest::newRow("100 px: double") << 100 << 800 << 1020 << 100 << 84;
        QTest::newRow("150 px: still double") << 150 << 800 << 1020 << 100 << 84;
    }

    void sizesFollowTheFont()
    {
        QFETCH(int, pixels);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, header);
        QFETCH(int, avatar);

        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        // The style is made once per engine, with the font of that moment.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Style\nQtObject {\n"
                          "    property int width: Style.trayWindowWidth\n"
                          "    property int height: Style.trayWindowHeight\n"
                          "    property int header: Style.trayWindowHeaderHeight\n"
                          "    property int avatar: Style.accountAvatarSize\n"
                          "    property int margin: Style.trayHorizontalMargin\n}",
            QUrl(QStringLiteral("qrc:/sizes.qml")));
        // Null when the QML did not load. Declared after the engine, so the object is destroyed
        // before it.
        std::unique_ptr<QObject> sizes(component.create());
        QVERIFY2(sizes, qPrintable(component.errorString()));
        QCOMPARE(sizes->property("width").toInt(), width);
        QCOMPARE(sizes->property("height").toInt(), height);
        QCOMPARE(sizes->property("header").toInt(), header);
        QCOMPARE(sizes->property("avatar").toInt(), avatar);
        // Fixed sizes stay.
        QCOMPARE(sizes->property("margin").toInt(), 10);
    }
};

QTEST_MAIN(TestStyleFont)
#include "tst_stylefont.moc"
