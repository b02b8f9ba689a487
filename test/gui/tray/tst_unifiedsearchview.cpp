// The unified search view on the real results model, against the server
// emulator over loopback HTTPS: typing in the field, the grouped rows, the
// trigger row, opening a result, server texts shown as plain text, errors and
// the view for a search without results. Offscreen, or on a display for
// screenshots.

#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/trayimageprovider.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "app/fernholdgui.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "fault.h"
#include "unifiedsearchhandler.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

using namespace FHX;
using Emulator::Fault;
using Emulator::UnifiedSearchHandler;

namespace {

// Stands in for the desktop. Registered as the handler for file and https URLs, it records what
// would be opened, so a test can compare URLs and no program starts.
class Opener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // It has to stay a slot taking one QUrl and keep this name, because QDesktopServices calls it
    // through the string "open" given at registration.
    void open(const QUrl &url) { opened.append(url); }
};

// Searches depth first and returns the first visible item with this object name, or null. Hidden
// items count as absent, which is what lets a test check that the error box is not shown. Being
// scrolled out of sight does not make an item invisible here. The starting item must not be null.
QQuickItem *find(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name && from->isVisible()) {
        return from;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = find(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// One server, account, model and view serve all the tests, which run in the order they are
// declared. The order matters: loading more rows and opening a file both work on the rows that the
// first test's search for "report" left in the list. Later tests replace the term and so start a
// search of their own.
class TestUnifiedSearchView : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    // Holds the local side of the sync folder, apart from the configuration directory.
    QTemporaryDir _root;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_accountState = nullptr;
    std::unique_ptr<FolderMan> _folderMan;
    Opener _opener;
    // The view shows this model, so the model has to outlive it. Members are destroyed in reverse
    // order, which keeps that true even when cleanup does not run.
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    std::unique_ptr<QQuickView> _view;

    // Looks the item up afresh from the root on each call. Rows come and go as the list changes,
    // so look them up again after a search instead of keeping the pointer.
    QQuickItem *item(const QString &name) const { return find(_view->rootObject(), name); }

    void click(QQuickItem *target)
    {
        // The mouse event goes to the window, so the item's centre is converted from its own
        // coordinates to those of the scene. A 100 by 20 item at (10, 40) is clicked at (60, 50).
        // The target must not be null.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void type(const QString &term)
    {
        QQuickItem *field = item(QStringLiteral("unifiedSearchField"));
        click(field);
        // Selecting everything and deleting it clears the term of the test before; otherwise
        // "plan" would be appended to "report".
        QTest::keyClick(_view.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_view.get(), Qt::Key_Backspace);
        for (const QChar character : term) {
            // Key clicks take a Latin-1 character, and any other character would become 0, so
            // search terms must stay within Latin-1.
            QTest::keyClick(_view.get(), character.toLatin1());
        }
    }

    // Counts over the server's whole request log, which is not emptied between tests. A test that
    // expects an exact number therefore needs a term that no earlier test has searched for.
    int searchesFor(const QString &term) const
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            // The term is compared fully decoded, so one that had to be escaped in the URL still
            // matches the text that was typed.
            count += request.url.path().contains(QLatin1String("/search/providers/"))
                    && QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded) == term
                ? 1
                : 0;
        }
        return count;
    }

    // Waits until exactly this many provider requests for the term were logged and the model is
    // idle. Idleness alone would not do, since the model may also be idle between the last key and
    // the start of the search. Returns false after 60 seconds.
    bool searched(const QString &term, int providers)
    {
        return QTest::qWaitFor([&] { return searchesFor(term) == providers && !_model->isSearchInProgress(); }, 60000);
    }

    // Does nothing unless a folder is named in the environment and a real display is used, so
    // ordinary runs write no pictures.
    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS");
        if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        _view->grabWindow().save(folder + QStringLiteral("/unifiedsearch-") + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid() && _root.isValid());
        // Set before the account manager is first used, so that the test's settings go to the
        // temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _accountState = AccountManager::instance()->addAccount(account);
        QVERIFY(_accountState);

        _folderMan = std::make_unique<FolderMan>();
        // The folder is wanted only for its mapping from remote to local paths, so syncing is
        // switched off before it is added.
        _folderMan->setSyncEnabled(false);
        // Reports is created by hand because a later test opens it, and the canonical path of a
        // directory that does not exist would be empty.
        QDir(_root.path()).mkpath(QStringLiteral("Sync/Docs/Reports"));
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = FolderDefinition::prepareLocalPath(_root.filePath(QStringLiteral("Sync/Docs")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Docs"));
        QVERIFY(_folderMan->addFolder(_accountState, definition));

        auto &tree = _server->user(QStringLiteral("alice"))->files();
        tree.writeFile(QStringLiteral("Docs/Reports/report 2024.txt"), "a");
        tree.writeFile(QStringLiteral("Docs/Reports/report 2025.txt"), "b");
        // The markup in this name is there for the plain text test, which expects to see it
        // literally.
        tree.writeFile(QStringLiteral("Docs/<b>bold plan.txt"), "c");

        UnifiedSearchHandler::Provider files;
        files.id = QStringLiteral("files");
        files.name = QStringLiteral("Files");
        files.order = 5;
        files.kind = UnifiedSearchHandler::Provider::Kind::Files;
        UnifiedSearchHandler::Provider mail;
        mail.id = QStringLiteral("mail");
        mail.name = QStringLiteral("Mail");
        mail.order = 10;
        mail.icon = QStringLiteral("icon-mail");
        // Eight entries are more than the first page of five, which leaves three for the trigger
        // row to load. The line break in each title checks that a row still shows it on one line.
        for (int i = 1; i <= 8; ++i) {
            mail.entries.append(QStringLiteral("Quarterly report %1\nsecond line").arg(i));
        }
        _server->dispatcher().handler<UnifiedSearchHandler>()->setProviders({files, mail});

        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_opener, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_opener, "open");

        fernHoldGui::registerQmlTypes();
        _model = std::make_unique<UnifiedSearchResultsListModel>(_accountState);
        _view = std::make_unique<QQuickView>();
        // Initial properties apply when the root object is created, so they must be given before
        // the source is set.
        _view->setInitialProperties({{QStringLiteral("searchModel"), QVariant::fromValue(_model.get())}});
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        // The views take their sizes and colours from the Style module.
        _view->engine()->addImportPath(QStringLiteral("qrc:/qml/theme"));
        // The results' pictures come from the tray's own image provider.
        _view->engine()->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        // Comes last of the setup steps: the types, import path, image provider and model all have
        // to be in place when the QML is loaded.
        _view->setSource(QUrl(QStringLiteral("qrc:/qml/tray/UnifiedSearchView.qml")));
        QVERIFY2(_view->status() == QQuickView::Ready,
            qPrintable(_view->errors().isEmpty() ? QString() : _view->errors().first().toString()));
        _view->resize(400, 560);
        _view->show();
        // Mouse and key events are sent to this window, so the tests start only once it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    void cleanupTestCase()
    {
        // The handlers point at a member of this object, so they are removed before it goes away.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Taken down from the user to the used: the view before its model, the model and the
        // folders before the accounts they work on.
        _view.reset();
        _model.reset();
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void typingShowsTheResultsGroupedByProvider()
    {
        type(QStringLiteral("report"));
        QCOMPARE(_model->searchTerm(), QStringLiteral("report"));
        QVERIFY(searched(QStringLiteral("report"), 2));
        // Typed letter by letter, only the whole term was searched.
        QCOMPARE(searchesFor(QStringLiteral("repor")), 0);
        QQuickItem *list = item(QStringLiteral("unifiedSearchResultsList"));
        // Three file results, five mail results as the first page, and one trigger row make nine.
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 3 + 5 + 1, 30000);
        QVERIFY(item(QStringLiteral("result_report 2024.txt")));
        QVERIFY(item(QStringLiteral("fetchMore_mail")));
        // A title with a line break shows on one line.
        QQuickItem *mailRow = item(QStringLiteral("result_Quarterly report 1\nsecond line"));
        QVERIFY(mailRow);
        // The object name keeps the raw title with its line break, while the text shown has a
        // space in its place.
        QCOMPARE(find(mailRow, QStringLiteral("resultTitle"))->property("text").toString(), QStringLiteral("Quarterly report 1 second line"));
        // Each result shows a picture: here the icon its provider names.
        QQuickItem *picture = find(mailRow, QStringLiteral("resultImage"));
        QVERIFY(picture);
        // Status 1 is Image.Ready. The picture may load after the row appears, hence the wait; a
        // failed load would give 3.
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("status").toInt(), 1, 30000);
        QVERIFY(picture->property("implicitWidth").toReal() > 0);
        screenshot(QStringLiteral("results"));
    }

    void theTriggerRowLoadsMore()
    {
        // The trigger is the last row: brought into view to be clicked.
        QMetaObject::invokeMethod(item(QStringLiteral("unifiedSearchResultsList")), "positionViewAtEnd");
        // Gives the list time to lay out its last rows, since the click uses the trigger's
        // position at that moment.
        QTest::qWait(50);
        QQuickItem *trigger = item(QStringLiteral("fetchMore_mail"));
        QVERIFY(trigger);
        click(trigger);
        // The three remaining mails take the place of the trigger row: nine rows become eleven.
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("unifiedSearchResultsList"))->property("count").toInt(), 3 + 8, 30000);
        // The last page was short: no trigger row any more.
        QCOMPARE(_model->data(_model->index(_model->rowCount() - 1), UnifiedSearchResultsListModel::TypeAsStringRole).toString(),
            QStringLiteral("Default"));
    }

    void clickingAFileResultOpensItsLocalFolder()
    {
        _opener.opened.clear();
        QQuickItem *row = item(QStringLiteral("result_report 2024.txt"));
        QVERIFY(row);
        click(row);
        // Checked without waiting, so the folder has to be opened while the click is being
        // handled.
        QCOMPARE(_opener.opened.size(), 1);
        // The expected URL is the folder around the file, not the file. The canonical path is used
        // because the temporary directory may itself be reached through a symbolic link.
        QCOMPARE(_opener.opened.first(),
            QUrl::fromLocalFile(QFileInfo(_root.filePath(QStringLiteral("Sync/Docs/Reports"))).canonicalFilePath()));
    }

    void serverTextsShowAsPlainText()
    {
        type(QStringLiteral("plan"));
        // Both providers are asked even though no mail title contains "plan".
        QVERIFY(searched(QStringLiteral("plan"), 2));
        QQuickItem *row = nullptr;
        // The assignment sits inside the condition, so each retry looks the row up again and the
        // last result is kept.
        QTRY_VERIFY_WITH_TIMEOUT((row = item(QStringLiteral("result_<b>bold plan.txt"))), 30000);
        QQuickItem *title = find(row, QStringLiteral("resultTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>bold plan.txt"));
        // The text alone would not prove much: a QML Text guesses the format by default and could
        // draw the tag as bold while its text property stays the same.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        screenshot(QStringLiteral("plaintext"));
    }

    void aSearchWithoutResultsSaysSo()
    {
        type(QStringLiteral("nothing-like-this"));
        QVERIFY(searched(QStringLiteral("nothing-like-this"), 2));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("unifiedSearchNothingFound")), 30000);
        // The two messages exclude each other; the test with failing providers checks the opposite
        // case.
        QVERIFY(!item(QStringLiteral("unifiedSearchErrorBox")));
        screenshot(QStringLiteral("nothingfound"));
    }

    void failingProvidersShowTheirErrors()
    {
        // Each provider gets its own fault, so both searches fail and neither result hides the
        // other's error.
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/files/search")).withStatus(500));
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/mail/search")).withStatus(500));
        type(QStringLiteral("broken"));
        QVERIFY(searched(QStringLiteral("broken"), 2));
        QQuickItem *errors = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((errors = item(QStringLiteral("unifiedSearchErrorBox"))), 30000);
        const QString text = errors->property("text").toString();
        // Two failures give two messages in the one box, each quoting the term.
        QCOMPARE(text.count(QStringLiteral("Search has failed for 'broken'. Error: ")), 2);
        QVERIFY(!item(QStringLiteral("unifiedSearchNothingFound")));
        screenshot(QStringLiteral("errors"));
        // Faults live on the shared server and would otherwise stay in force for later searches.
        _server->state().faults().clear();
    }
};

QTEST_MAIN(TestUnifiedSearchView)
#include "tst_unifiedsearchview.moc"
