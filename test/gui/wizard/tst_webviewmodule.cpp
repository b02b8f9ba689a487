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
#include <functional>
#include <optional>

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

// The text of the page's field that has the keyboard focus, as the input
// method reads it (a password field's masked); none while no field has it.
// The engine reports both as the page takes the keys, a moment later.
std::optional<QString> focusedFieldText(QWidget *input)
{
    if (!input->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid()) {
        return std::nullopt;
    }
    return input->inputMethodQuery(Qt::ImSurroundingText).toString();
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

        // The user clicks into the page, moves to its first field with Tab,
        // types the name, moves on, types the password and sends the form
        // with Enter, after seeing each field hold what was typed: the page
        // takes keys only once it is drawn, later than it reports being
        // loaded on a busy machine. A step whose result does not show is
        // done again from the start, and a form answered with the page again
        // (a wrong name or password) is filled in again. Once sent, the form's
        // answer is awaited, however long it takes: typing meanwhile would
        // send it again and cancel the answer on its way.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QWidget *input = engineView->focusProxy() ? engineView->focusProxy() : engineView;
        const QString maskedPassword(6, QChar(0x2022));
        QSignalSpy started(engineView, SIGNAL(loadStarted()));
        QSignalSpy finished(engineView, SIGNAL(loadFinished(bool)));
        // What the user last waited for in vain.
        QString unseen;
        const auto sees = [&](const char *what, const std::function<bool()> &condition) {
            if (QTest::qWaitFor([&] { return !caught.isEmpty() || condition(); }, 30000)) {
                return true;
            }
            unseen = QString::fromLatin1(what);
            return false;
        };
        const auto fieldShows = [&](const std::optional<QString> &text) { return [&, text] { return focusedFieldText(input) == text; }; };
        for (QDeadlineTimer patience(180000); caught.isEmpty() && !patience.hasExpired();) {
            if (!unseen.isEmpty()) {
                qInfo("The user tries again: %s did not show", qPrintable(unseen));
            }
            // The page's margin, ahead of every field.
            QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(4, 4));
            if (!sees("no field focused after a click on the margin", fieldShows(std::nullopt))) {
                continue;
            }
            QTest::keyClick(input, Qt::Key_Tab);
            if (!sees("a field focused after Tab", [&] { return focusedFieldText(input).has_value(); })) {
                continue;
            }
            QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(input, Qt::Key_Backspace);
            if (!sees("the name field emptied", fieldShows(QString()))) {
                continue;
            }
            QTest::keyClicks(input, QStringLiteral("alice"));
            if (!sees("the typed name", fieldShows(QStringLiteral("alice")))) {
                continue;
            }
            QTest::keyClick(input, Qt::Key_Tab);
            if (!sees("the empty password field focused", fieldShows(QString()))) {
                continue;
            }
            QTest::keyClicks(input, QStringLiteral("secret"));
            if (!sees("the typed password, masked", fieldShows(maskedPassword))) {
                continue;
            }
            started.clear();
            finished.clear();
            QTest::keyClick(input, Qt::Key_Return);
            // The callback comes, or the page again (a wrong name or password).
            if (!sees("the form being sent", [&] { return !started.isEmpty(); })) {
                continue;
            }
            (void)QTest::qWaitFor([&] { return !caught.isEmpty() || !finished.isEmpty(); }, int(qMax<qint64>(0, patience.remainingTime())));
            unseen = finished.isEmpty() ? QStringLiteral("the answer to the form") : QStringLiteral("the callback in answer to the form");
        }
        const auto requestsAfterLoad = AccountFixture::requestsTo(*_server, loginPath);
        QVERIFY2(std::any_of(requestsAfterLoad.cbegin(), requestsAfterLoad.cend(), [](const auto &request) { return request.method == "POST"; }),
                 "the typed login never reached the server");

        // The callback's scheme was made known to the engine after the
        // application object existed, and still reaches the view.
        QVERIFY2(!caught.isEmpty(), qPrintable(QStringLiteral("no login came through: %1 did not show").arg(unseen)));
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
