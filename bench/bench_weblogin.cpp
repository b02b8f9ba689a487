// The embedded web login: from making the login view and giving it the
// server's login page until the page has loaded, against a bare offscreen
// QWebEngineView loading the same URL in the same run. The login view is to
// take at most 1.3 times as long.

#include "benchrun.h"
#include "wizard/webview.h"
#include "webview/webviewpageurlschemehandler.h"

#include "serveremulator.h"

#include "pairedruns.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

using namespace FHX;

namespace {

PairedBenchmarks comparisons;
QUrl loginUrl;

// Waits for the page's load to finish; its title is the side's result.
bool waitForLoad(QWebEnginePage *page, Lap &lap)
{
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    lap.stop();
    lap.result = page->title().toUtf8();
    return loaded;
}

bool openLoginView(Lap &lap)
{
    WebView view;
    view.show();
    view.setUrl(loginUrl);
    return waitForLoad(view.findChild<QWebEngineView *>()->page(), lap);
}

bool openBareView(Lap &lap)
{
    QWebEngineView view;
    view.show();
    view.setUrl(loginUrl);
    return waitForLoad(view.page(), lap);
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }
    // The web engine's sandbox does not start as root.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    WebViewPageUrlSchemeHandler::registerUrlScheme();
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    comparisons.add("WebLoginPage/vs/BareWebEngineView",
        {"web login view from entry to loadFinished, against a bare offscreen QWebEngineView", "web login view",
            "bare QWebEngineView", 1.3},
        10, openLoginView, openBareView);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    Emulator::ServerEmulator server;
    server.addUser(QStringLiteral("alice"), "secret");
    const QUrl base = server.listen(Emulator::LoopbackServer::Scheme::Http);
    if (!base.isValid()) {
        std::fprintf(stderr, "the server emulator did not start\n");
        return 1;
    }
    loginUrl = QUrl(base.toString() + QStringLiteral("/index.php/login/flow"));

    // The engine starts once per process: neither side pays for that.
    {
        Lap warmUp;
        if (!openBareView(warmUp)) {
            std::fprintf(stderr, "the web engine could not load %s\n", qPrintable(loginUrl.toString()));
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    return 0;
}
