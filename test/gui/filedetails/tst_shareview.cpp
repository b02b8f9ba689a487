// The sharing page's views with the real share model and the emulator over
// loopback HTTPS: items are found by their object names and clicked as a user
// would, and the server shows what the clicks did.

#include "app/fernholdgui.h"
#include "filedetails/sharemodel.h"

#include "filewindowsfixture.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"

#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// The two required properties have to be handed over before loading, or no window is created. The
// StackView passes itself to ShareView as rootStackView, so pages the view opens land in the same
// stack, and its object name lets a test read whether a transition is running.
const char windowSource[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/qml/filedetails/qml"

ApplicationWindow {
    id: window
    width: 520
    height: 720
    visible: true
    required property var accountStateObject
    required property string itemPath

    QtObject {
        id: details
        property bool isFolder: false
        property string iconUrl: ""
        property string name: "report.txt"
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        initialItem: ShareView {
            accountState: window.accountStateObject
            localPath: window.itemPath
            fileDetails: details
            rootStackView: stack
        }
    }
}
)";

}

// Server, folder and journal entry last for the whole run, while init() gives a test function an
// empty share registry and a new window.
class TestShareView : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    Folder *_docs = nullptr;
    // Owns the window it loads, so _window is a borrowed pointer that dies with the engine.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow *_window = nullptr;
    // Not reset between tests, so the numbers follow the order of the pictures over the whole run.
    int _shots = 0;

    Emulator::ShareRegistry &registry() { return _setup.server->state().shares(); }

    QList<QQuickItem *> visibleItems(const QString &name) { return FileWindowsFixture::visibleItems(_window, name); }
    QQuickItem *item(const QString &name) { return FileWindowsFixture::item(_window, name); }

    // Looks the item up at the moment of the click, since rows and pages come and go. A failure
    // becomes a warning with the name and a false, on which the caller's QVERIFY ends the test.
    bool click(const QString &name)
    {
        if (!FileWindowsFixture::click(_window, item(name))) {
            qWarning("no visible, enabled item %s", qPrintable(name));
            return false;
        }
        return true;
    }

    QQuickItem *shareView() { return item(QStringLiteral("shareView")); }

    // The view is looked up anew at each poll, and a view that is not there yet counts as still
    // loading. The flag is read as it stands, so after a click the tests first wait for an effect
    // of it and then call this.
    bool waitUntilLoaded()
    {
        return QTest::qWaitFor([this] {
            QQuickItem *view = shareView();
            return view && !view->property("loading").toBool();
        }, 30000);
    }

    // Does nothing unless the environment names a folder and the platform is not offscreen. With
    // the counter at 0, the name "loaded" gives shareview-1-loaded.png.
    void screenshot(const QString &name)
    {
        const QByteArray folder = qgetenv("TESSARINE_TEST_SCREENSHOTS");
        if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        QDir().mkpath(QString::fromLocal8Bit(folder));
        // Runs the events already queued, so that pending changes can reach the window before it
        // is grabbed.
        QTest::qWait(0);
        _window->grabWindow().save(QStringLiteral("%1/shareview-%2-%3.png").arg(QString::fromLocal8Bit(folder)).arg(++_shots).arg(name));
    }

    // Writes the journal entry by hand, so the client has a record of the file without a sync run.
    // The path is relative to the folder's root. A failed QVERIFY marks the test as failed but
    // returns from this helper alone.
    void record(const QString &path)
    {
        SyncJournalFileRecord entry;
        entry._path = path.toUtf8();
        entry._type = ItemTypeFile;
        entry._etag = "etag";
        entry._modtime = 1700000000;
        entry._fileId = "00000001instance";
        entry._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
        QVERIFY(_docs->journalDb().setFileRecord(entry));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _setup.remote().mkdir(QStringLiteral("Docs"));
        _setup.remote().writeFile(QStringLiteral("Docs/report.txt"), "numbers");
        _docs = _setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        // record() uses this pointer, and a failure here keeps the test functions from running at
        // all.
        QVERIFY(_docs);
        record(QStringLiteral("report.txt"));
        fernHoldGui::registerQmlTypes();
    }

    // Shares are removed before the window loads, so the view's first fetch finds none left from
    // an earlier test.
    void init()
    {
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            for (const auto *share : registry().ownedBy(user)) {
                registry().remove(share->id);
            }
        }
        _setup.server->state().clearRequests();
        _engine = std::make_unique<QQmlApplicationEngine>();
        QVariantMap properties;
        properties.insert(QStringLiteral("accountStateObject"), QVariant::fromValue(_setup.state.data()));
        properties.insert(QStringLiteral("itemPath"), QString(_docs->cleanPath() + QStringLiteral("/report.txt")));
        // Has to come before loadData(), because required properties must have their values when
        // the root object is created.
        _engine->setInitialProperties(properties);
        _engine->loadData(windowSource);
        // loadData() returns nothing, so broken QML shows up here as an empty list, before first()
        // is called on it.
        QCOMPARE(_engine->rootObjects().size(), 1);
        _window = qobject_cast<QQuickWindow *>(_engine->rootObjects().first());
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QVERIFY(waitUntilLoaded());
    }

    void cleanup()
    {
        _engine.reset();
        _window = nullptr;
    }

    void theRowsOfferWhatFitsThem()
    {
        screenshot(QStringLiteral("loaded"));
        // The placeholder offers only to create; the internal link only to copy.
        QVERIFY(item(QStringLiteral("createLinkButton")));
        QVERIFY(item(QStringLiteral("copyLinkButton")));
        // Absence is checked by counting, which compares a plain 0.
        QCOMPARE(visibleItems(QStringLiteral("moreButton")).size(), 0);
        QCOMPARE(visibleItems(QStringLiteral("createLinkButton")).size(), 1);
    }

    void aLinkIsCreatedChangedAndUnshared()
    {
        QVERIFY(click(QStringLiteral("createLinkButton")));
        // The click merely starts a request, so the server's registry is polled. Once it holds one
        // share, taking first() below is sound, and the id serves for the lookups that follow.
        QTRY_COMPARE_WITH_TIMEOUT(registry().ownedBy(QStringLiteral("alice")).size(), 1, 20000);
        const qint64 id = registry().ownedBy(QStringLiteral("alice")).first()->id;
        QVERIFY(waitUntilLoaded());
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(QStringLiteral("createLinkButton")).size(), 0, 20000);
        screenshot(QStringLiteral("link-created"));

        QVERIFY(click(QStringLiteral("moreButton")));
        QVERIFY(item(QStringLiteral("shareDetailsPage")));
        // Clicks land once the page has slid into place.
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("stack"))->property("busy").toBool(), 20000);

        QVERIFY(click(QStringLiteral("passwordProtectionCheckBox")));
        // Ticking the box sets a password without the test typing one, so its value is unknown
        // here and can be checked just for not being empty.
        QTRY_VERIFY_WITH_TIMEOUT(!registry().find(id)->password.isEmpty(), 20000);
        // The password field shows the password the model set.
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("passwordField"))->property("text").toString(), registry().find(id)->password, 20000);

        QVERIFY(click(QStringLiteral("expireDateCheckBox")));
        QTRY_COMPARE_WITH_TIMEOUT(registry().find(id)->expiration, QDate::currentDate().addDays(1).toString(Qt::ISODate), 20000);
        QVERIFY(item(QStringLiteral("expireDateField")));
        screenshot(QStringLiteral("details"));

        QVERIFY(click(QStringLiteral("unshareButton")));
        // The server drops the share first; then the page closes and the placeholder row returns
        // with its create button.
        QTRY_VERIFY_WITH_TIMEOUT(!registry().find(id), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(QStringLiteral("shareDetailsPage")).size(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(QStringLiteral("createLinkButton")).size(), 1, 20000);
    }

    void aPickedShareeGetsAShare()
    {
        QQuickItem *field = item(QStringLiteral("shareeSearchField"));
        QVERIFY(field);
        // Key events go to the item with the active focus, so without this the typed letters would
        // miss the field.
        field->forceActiveFocus();
        for (const QChar character : QStringLiteral("carol")) {
            QTest::keyClick(_window, character.toLatin1());
        }
        QVERIFY(item(QStringLiteral("shareeDelegate_Carol")));
        screenshot(QStringLiteral("suggestions"));
        QVERIFY(click(QStringLiteral("shareeDelegate_Carol")));
        QTRY_COMPARE_WITH_TIMEOUT(registry().ownedBy(QStringLiteral("alice")).size(), 1, 20000);
        QCOMPARE(registry().ownedBy(QStringLiteral("alice")).first()->recipient, QStringLiteral("carol"));
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("moreButton")), 20000);
    }

    void serverErrorsGatherInTheErrorBox()
    {
        const QByteArray refusal = R"({"ocs":{"meta":{"statuscode":400,"message":"Link sharing is paused"},"data":[]}})";
        // The fault covers two answers, one for each click below, so it is used up when the test
        // ends.
        _setup.server->addFault(Emulator::Fault::on("POST", QStringLiteral("*/shares")).withStatus(400, refusal, "application/json").count(2));
        QVERIFY(click(QStringLiteral("createLinkButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("errorBox")), 20000);
        // The first attempt has to be over before the second click, so that two separate refusals
        // reach the box.
        QVERIFY(waitUntilLoaded());
        QVERIFY(click(QStringLiteral("createLinkButton")));
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("errorBox"))->property("text").toString(),
            QStringLiteral("Link sharing is paused\n\nLink sharing is paused"), 20000);
        screenshot(QStringLiteral("errors"));
        QVERIFY(click(QStringLiteral("errorBoxCloseButton")));
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(QStringLiteral("errorBox")).size(), 0, 20000);
    }
};

// Runs the tests with a GUI application object, which the window needs.
QTEST_MAIN(TestShareView)
#include "tst_shareview.moc"
