// Qt Quick Test of the Style module and the shared QML controls
// (test/gui/qml/tst_*.qml), on a pinned font so sizes are known.

#include "app/fernholdgui.h"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>
#include <QtWidgets/QApplication>

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        QGuiApplication::setFont(font);
        FHX::fernHoldGui::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qml/theme")); }
};

int main(int argc, char **argv)
{
    // The Controls style the program itself chooses, so that what the tests
    // see drawn is what the user sees.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Universal");
    // The program's QML module holds the tray icon object, which needs a
    // widget application; Qt Quick Test takes the one that exists.
    QApplication app(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "style", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_style.moc"
