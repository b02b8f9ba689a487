// The references of the program's windows: a bare Qt Widgets window
// ("widgets") or a bare Qt Quick window ("quick"), each shown with the title
// given after the kind, then left idle until the process is ended.

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "widgets") != 0 && std::strcmp(argv[1], "quick") != 0)) {
        std::fprintf(stderr, "usage: %s widgets|quick <title>\n", argv[0]);
        return 2;
    }
    const QString title = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "widgets") == 0) {
        QApplication app(argc, argv);
        QWidget window;
        window.setWindowTitle(title);
        window.resize(640, 480);
        window.show();
        return app.exec();
    }
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("windowTitle"), title}});
    engine.loadData(R"(
import QtQuick
Window {
    required property string windowTitle
    title: windowTitle
    width: 400
    height: 510
    visible: true
}
)");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
