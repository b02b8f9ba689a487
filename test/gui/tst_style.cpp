// Qt Quick Test of the Style module and the shared QML controls
// (test/gui/qml/tst_*.qml), on a pinned font so sizes are known.

#include "fernholdgui.h"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

class Setup : public QObject
{
    Q_OBJECT

public:
    // The application font in pixels; the QML tests change it through the
    // context property "fontPinner".
    Q_INVOKABLE void setPixelSize(int pixels)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixels);
        QGuiApplication::setFont(font);
    }

public Q_SLOTS:
    void applicationAvailable()
    {
        setPixelSize(10);
        FHX::fernHoldGui::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        engine->rootContext()->setContextProperty(QStringLiteral("fontPinner"), this);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(style, Setup)

#include "tst_style.moc"
