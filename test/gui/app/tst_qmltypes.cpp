// The program's types as the tray's QML files meet them: loaded offscreen
// from the module the GUI hub registers.

#include "app/fernholdgui.h"
#include "widgets/wheelhandler.h"

#include "tray/systray.h"

#include "config/theme.h"

#include <QtGui/QWheelEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;

namespace {

// The component is local and goes on return, while the root it made belongs to the caller. That
// root still depends on the engine, so callers declare the engine first and the object is
// destroyed before it. A null result means the QML did not compile or could not be created.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, QString *errors = nullptr)
{
    QQmlComponent component(&engine);
    // The text is compiled from memory. The URL only serves to resolve relative names and to mark
    // places in error messages, so no such resource has to exist.
    component.setData(qml, QUrl(QStringLiteral("qrc:/test.qml")));
    std::unique_ptr<QObject> object(component.create());
    // Read after create(), so the text covers failures of creation as well as those of
    // compilation.
    if (errors) {
        *errors = component.errorString();
    }
    return object;
}

// Sends the event straight to the item, so no window or hit test is involved. sendEvent() returns
// once the event is handled, so callers can check positions without waiting. The pixel delta stays
// empty, which leaves only the angle to scroll by; 120 units are one notch of a common wheel.
void turnWheel(QQuickItem *item, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(item, &event);
}

} // namespace

class TestQmlTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, because the imports in their QML resolve only after the module's
    // types are registered.
    void initTestCase() { fernHoldGui::registerQmlTypes(); }

    void wheelScrollsTheTargetByItsStep_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QPointF>("contentPosition");

        // The steps come from the QML below, 50 vertical and 30 horizontal. An angle of 120 gives
        // 120 / 120 * 50 = 50, and half of it gives 25.
        QTest::newRow("one notch down scrolls one vertical step") << QPoint(0, -120) << Qt::KeyboardModifiers() << QPointF(0, 50);
        QTest::newRow("half a notch scrolls half a step") << QPoint(0, -60) << Qt::KeyboardModifiers() << QPointF(0, 25);
        QTest::newRow("a notch up at the top stays at the top") << QPoint(0, 120) << Qt::KeyboardModifiers() << QPointF(0, 0);
        // A hundred notches would be 5000, but the view ends at contentHeight minus height, 1000 -
        // 100 = 900.
        QTest::newRow("many notches stop at the end of the content") << QPoint(0, -120 * 100) << Qt::KeyboardModifiers() << QPointF(0, 900);
        // With shift held, the vertical angle moves contentX by the horizontal step of 30 and
        // leaves contentY alone.
        QTest::newRow("shift turns the wheel sideways") << QPoint(0, -120) << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPointF(30, 0);
    }

    void wheelScrollsTheTargetByItsStep()
    {
        QFETCH(QPoint, angle);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QPointF, contentPosition);

        QQmlEngine engine;
        QString errors;
        auto root = create(engine,
            "import QtQuick\n"
            "import com.stratovel.desktopclient 1.0\n"
            "Flickable {\n"
            "    id: list\n"
            "    width: 100; height: 100; contentWidth: 1000; contentHeight: 1000\n"
            "    property alias handler: handler\n"
            "    WheelHandler { id: handler; target: list; verticalStepSize: 50; horizontalStepSize: 30 }\n"
            "}\n",
            &errors);
        QVERIFY2(root, qPrintable(errors));
        auto *flickable = qobject_cast<QQuickItem *>(root.get());
        // QtQuick has a WheelHandler of its own. The cast gives null if the name in the QML meant
        // that one, so the check below also proves which type was loaded.
        auto *handler = qvariant_cast<WheelHandler *>(root->property("handler"));
        QVERIFY(handler);
        QSignalSpy wheels(handler, &WheelHandler::wheel);

        turnWheel(flickable, angle, modifiers);

        QCOMPARE(QPointF(flickable->property("contentX").toReal(), flickable->property("contentY").toReal()), contentPosition);
        // Every wheel event is told, also one that could not move the view.
        QCOMPARE(wheels.size(), 1);
    }

    // Here the target is not a Flickable but an item whose contentItem property names one, the
    // shape of a ScrollView. The module is imported under a prefix, which keeps its WheelHandler
    // apart from QtQuick's.
    void wheelHandlerReachesTheViewInsideAScrollView()
    {
        QQmlEngine engine;
        QString errors;
        auto root = create(engine,
            "import QtQuick\n"
            "import com.stratovel.desktopclient 1.0 as SV\n"
            "Item {\n"
            "    width: 100; height: 100\n"
            "    property alias view: view\n"
            "    Item { id: scrollView; property Flickable contentItem: view; anchors.fill: parent\n"
            "        Flickable { id: view; anchors.fill: parent; contentHeight: 500 } }\n"
            "    SV.WheelHandler { target: scrollView; verticalStepSize: 40 }\n"
            "}\n",
            &errors);
        QVERIFY2(root, qPrintable(errors));
        auto *view = qvariant_cast<QQuickItem *>(root->property("view"));
        QVERIFY(view);
        // The view's parent is the scrollView item, so the event goes to the target and not to the
        // view. Two notches of 40 make 80, well before the end at 500 - 100 = 400.
        turnWheel(view->parentItem(), QPoint(0, -240));
        QCOMPARE(view->property("contentY").toReal(), 80.0);
    }

    void uncreatableTypesSayWhy()
    {
        QQmlEngine engine;
        QString errors;
        auto object = create(engine,
            "import QtQuick\n"
            "import com.stratovel.desktopclient 1.0\n"
            "QAbstractItemModel {}\n",
            &errors);
        // Creation has to fail, and the error has to name the type, so that a QML author can see
        // which one was refused.
        QVERIFY(!object);
        QVERIFY2(errors.contains(QLatin1String("QAbstractItemModel")), qPrintable(errors));
    }

    void themeIsTheProgramsOwnObject()
    {
        std::unique_ptr<QObject> seen;
        {
            QQmlEngine engine;
            auto root = create(engine,
                "import QtQml\n"
                "import com.stratovel.desktopclient\n"
                "QtObject { property QtObject theme: Theme; property string name: Theme.appNameGUI }\n");
            QVERIFY(root);
            // Compares addresses: QML must see the very object that C++ uses, not a second
            // instance made for the engine.
            QCOMPARE(root->property("theme").value<QObject *>(), Theme::instance());
            QCOMPARE(root->property("name").toString(), Theme::instance()->appNameGUI());
        }
        // The engine went; the theme stays.
        QVERIFY(!Theme::instance()->appName().isEmpty());
    }

    // The declarations are part of the test: a property of type SyncStatusSummary compiles only if
    // that type is registered, and the nested object only if it can be created. Bindings are
    // evaluated during creation, so their values can be compared at once.
    void trayTypesAreThereForTheTrayWindow()
    {
        QQmlEngine engine;
        QString errors;
        auto root = create(engine,
            "import QtQml\n"
            "import com.stratovel.desktopclient\n"
            "QtObject {\n"
            "    property QtObject tray: Systray\n"
            "    property bool paused: Systray.syncIsPaused\n"
            "    property SyncStatusSummary summary: SyncStatusSummary {}\n"
            "    property string status: summary.syncStatusString\n"
            "}\n",
            &errors);
        QVERIFY2(root, qPrintable(errors));
        QCOMPARE(root->property("tray").value<QObject *>(), Systray::instance());
        QCOMPARE(root->property("paused").toBool(), Systray::instance()->syncIsPaused());
        QCOMPARE(root->property("status").toString(), QStringLiteral("All synced!"));
    }
};

QTEST_MAIN(TestQmlTypes)
#include "tst_qmltypes.moc"
