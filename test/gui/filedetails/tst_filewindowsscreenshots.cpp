// The file-details and file-actions windows on a real X display (Xvfb), each
// saved as a picture for a person to look at when TESSARINE_TEST_SCREENSHOTS
// names a folder.

#include "activityhandler.h"
#include "filewindowsfixture.h"
#include "screenshot.h"
#include "virtualdisplay.h"

#include <QtWidgets/QApplication>

using namespace FHX;
using namespace FileWindowsFixture;

namespace {

// A Qt Quick window shows a change only with its next frame: once one more
// frame is drawn, the screen holds everything changed before this call.
bool drawn(QQuickWindow *window)
{
    if (!Fixtures::screenshotsWanted()) {
        return true;
    }
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    return swapped.wait(30000);
}

} // namespace

class TestFileWindowsScreenshots : public QObject
{
    Q_OBJECT

public:
    explicit TestFileWindowsScreenshots(const QString &skipReason)
        : _skipReason(skipReason)
    {
    }

private:
    QString _skipReason;
    WindowsSetup _setup;

private Q_SLOTS:
    void initTestCase()
    {
        if (!_skipReason.isEmpty()) {
            QSKIP(qPrintable(_skipReason));
        }
        QVERIFY(_setup.start(this));
        QVERIFY(_setup.taggedFile(QStringLiteral("quarterly report.txt"),
            {QStringLiteral("finance"), QStringLiteral("draft"), QStringLiteral("q3"), QStringLiteral("review"), QStringLiteral("team")},
            "00000042"));
    }

    void theWindowsAsAPersonSeesThem()
    {
        const QString path = _setup.path(QStringLiteral("quarterly report.txt"));
        // One activity of the file, so its tab shows a row of the tray's list.
        _setup.sharing.server->dispatcher().handler<Emulator::ActivityHandler>()->addActivity(QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("file_changed")}, {QStringLiteral("user"), QStringLiteral("alice")},
                {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_id"), 42},
                {QStringLiteral("object_name"), QStringLiteral("/Docs/quarterly report.txt")},
                {QStringLiteral("subject"), QStringLiteral("You changed quarterly report.txt")},
                {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate)}});
        Systray::instance()->createFileActivityDialog(path);
        QQuickWindow *details = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(details);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(details, QStringLiteral("fileTag")).size(), 3, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(details, QStringLiteral("activityTitle")).size(), 1, 20000);
        QVERIFY(drawn(details));
        Fixtures::saveScreenshot(details, QStringLiteral("filedetailswindow"));
        details->close();

        _setup.actions().setAnswer(200, QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("The summary is on its way")}});
        Systray::instance()->showFileActionsDialog(path);
        QQuickWindow *actions = openWindow(QStringLiteral("fileActionsWindow"));
        QVERIFY(actions);
        QVERIFY(click(actions, item(actions, QStringLiteral("fileAction"))));
        QVERIFY(item(actions, QStringLiteral("fileActionsResponse")));
        QVERIFY(drawn(actions));
        Fixtures::saveScreenshot(actions, QStringLiteral("fileactionswindow"));
        actions->close();
    }
};

int main(int argc, char *argv[])
{
    Fixtures::VirtualDisplay display;
    const bool haveDisplay = display.start();
    if (haveDisplay) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestFileWindowsScreenshots test(haveDisplay ? QString() : display.reason());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filewindowsscreenshots.moc"
