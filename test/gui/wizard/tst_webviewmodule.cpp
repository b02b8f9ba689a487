// The embedded web login as the program gets it: this program, like the
// program itself, does not link the web engine; the login view loads the web
// view module from the plug-in folder when it is made.

#include "wizard/webview.h"
#include "wizard/webviewmodule.h"

#include "common/utility.h"
#include "common/vfspluginloader.h"

#include "accountfixture.h"
#include "logcapture.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <algorithm>

using namespace FHX;
using Fixtures::LogCapture;

namespace {

const QString loginPath = QStringLiteral("/index.php/login/flow");

// The engine's view inside a login view, known to this program only as a widget.
QWidget *engineViewOf(const WebView &view)
{
    for (QWidget *child : view.findChildren<QWidget *>()) {
        if (child->inherits("QWebEngineView")) {
            return child;
        }
    }
    return nullptr;
}

bool webEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

} // namespace

class TestWebViewModule : public QObject
{
    Q_OBJECT

private:
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _http;

private Q_SLOTS:
    void initTestCase()
    {
        AccountFixture::prepareNetworkTest();
        QUrl https;
        _server = AccountFixture::startAliceServer(this, &https);
        QVERIFY(_server);
        _http = _server->listen(Emulator::LoopbackServer::Scheme::Http);
        QVERIFY(_http.isValid());
    }

    // Before any other: a module loaded once stays loaded.
    void theEngineIsLoadedWithTheFirstLoginPageOnly()
    {
        QVERIFY(!webEngineLoaded());
    }

    void aModuleThatCannotBeLoadedIsSaidOnThePage_data()
    {
        QTest::addColumn<QByteArray>("moduleContents");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no module") << QByteArray() << QStringLiteral("was not found or is not a plug-in");
        QTest::newRow("a file that is no module") << QByteArray("not a library") << QStringLiteral("was not found or is not a plug-in");
    }

    void aModuleThatCannotBeLoadedIsSaidOnThePage()
    {
        QFETCH(QByteArray, moduleContents);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!moduleContents.isNull()) {
            QFile module(folder.filePath(QStringLiteral("tessarine_webview.so")));
            QVERIFY(module.open(QIODevice::WriteOnly));
            module.write(moduleContents);
        }
        setVfsPluginFolder(folder.path());
        const auto restore = qScopeGuard([] { setVfsPluginFolder({}); });

        LogCapture log;
        WebView view;
        view.setUrl(QUrl(_http.toString() + loginPath));
        view.show();
        QVERIFY(!engineViewOf(view));
        const auto labels = view.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels.first()->isVisible());
        QVERIFY2(labels.first()->text().startsWith(QStringLiteral("The login page cannot be shown: ")), qPrintable(labels.first()->text()));
        QVERIFY2(labels.first()->text().contains(reason), qPrintable(labels.first()->text()));
        QCOMPARE(log.matching(QStringLiteral("Could not load the web view module")).size(), 1);
        QVERIFY(!webEngineLoaded());
    }

    void theLoginPageLoadsAndSignsInThroughTheModule()
    {
        _server->state().clearRequests();
        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        QWidget *engineView = engineViewOf(view);
        QVERIFY(engineView);
        QVERIFY(webEngineLoaded());
        view.resize(800, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(engineView, SIGNAL(loadFinished(bool)));
        view.setUrl(QUrl(_http.toString() + loginPath));
        QVERIFY(loaded.wait(60000));
        QVERIFY(loaded.first().at(0).toBool());
        QCOMPARE(engineView->property("title").toString(), _server->state().options().productName);
        const auto requests = AccountFixture::requestsTo(*_server, loginPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requests.first().header("User-Agent"), Utility::userAgentString());

        // The user clicks into the form's first field, types and presses
        // Enter. Input that reaches the page before it is drawn is lost: the
        // user then tries again, as a person would.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QWidget *input = engineView->focusProxy() ? engineView->focusProxy() : engineView;
        // Keys lost while the page is drawn can also send a wrong name or
        // password; the page then asks again and the user types again. A busy
        // machine may take long to draw the page: the user keeps trying for a
        // few minutes, not a fixed number of times.
        for (QDeadlineTimer patience(240000); caught.isEmpty() && !patience.hasExpired();) {
            QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(30, 18));
            QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(input, QStringLiteral("alice"));
            QTest::keyClick(input, Qt::Key_Tab);
            QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(input, QStringLiteral("secret"));
            QTest::keyClick(input, Qt::Key_Return);
            // A wait that runs out means another attempt: the loop looks again.
            (void)QTest::qWaitFor([&caught] { return !caught.isEmpty(); }, 10000);
        }
        const auto requestsAfterLoad = AccountFixture::requestsTo(*_server, loginPath);
        QVERIFY2(std::any_of(requestsAfterLoad.cbegin(), requestsAfterLoad.cend(), [](const auto &request) { return request.method == "POST"; }),
                 "the typed login never reached the server");

        // The callback's scheme was made known to the engine after the
        // application object existed, and still reaches the view.
        QTRY_VERIFY_WITH_TIMEOUT(!caught.isEmpty(), 60000);
        QCOMPARE(caught.first().at(0).toString(), QStringLiteral("alice"));
        QCOMPARE(caught.first().at(2).toString(), _http.toString(QUrl::StripTrailingSlash));
        QVERIFY(_server->user(QStringLiteral("alice"))->appPasswords.contains(caught.first().at(1).toString().toUtf8()));
    }
};

int main(int argc, char **argv)
{
    // As in the program's main: nothing is prepared for the web engine.
    QApplication app(argc, argv);
    TestWebViewModule test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webviewmodule.moc"
