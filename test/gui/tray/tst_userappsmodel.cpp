// The tray window's apps menu: the navigation apps of the current account's
// server as the emulator serves them over loopback HTTPS, with the chat app
// shown only while the account's assistant is on.

#include "userfixture.h"

#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include "navigationappshandler.h"
#include "playedbrowser.h"

#include <QtCore/QJsonArray>
#include <QtTest/QAbstractItemModelTester>

using namespace FHX;

namespace {

// Builds one navigation entry as the server would offer it. The name is the id in capitals, so a
// test can tell the two apart: "files" becomes "FILES". An icon containing %1 gets the id filled
// in, while any other icon, the empty one included, is passed on unchanged. The {server} part is
// left for the emulator's side, and the tests expect the real address in its place.
QJsonObject app(const QString &id, const QString &icon = QStringLiteral("{server}/apps/%1/img/app.svg"))
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
        {QStringLiteral("href"), QStringLiteral("{server}/index.php/apps/%1/").arg(id)},
        {QStringLiteral("icon"), icon.contains(QLatin1String("%1")) ? icon.arg(id) : icon}};
}

// Reads the names through the model's own interface, in row order, so one comparison covers
// content, order and number of rows.
QStringList rowNames()
{
    UserAppsModel *model = UserAppsModel::instance();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) {
        names.append(model->data(model->index(row), UserAppsModel::NameRole).toString());
    }
    return names;
}

} // namespace

// The models under test are single instances shared by all tests, so state carries over from one
// to the next. Tests that depend on the account list therefore reset the setup first and then add
// the account they need.
class TestUserAppsModel : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    // Stays attached to the apps model during all tests and checks that its change signals and its
    // contents agree.
    std::unique_ptr<QAbstractItemModelTester> _tester;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        // Attached before the account list is announced, so the first building of the model is
        // watched too. In this mode a broken model rule counts as a test failure.
        _tester = std::make_unique<QAbstractItemModelTester>(UserAppsModel::instance(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The account list is built once the accounts are restored.
        Q_EMIT AccountManager::instance()->accountListInitialized();
    }

    void cleanupTestCase()
    {
        // The accounts go first, while the tester is still watching.
        _setup.reset();
        _tester.reset();
    }

    void theCurrentAccountsAppsAreListed_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("assistant");
        QTest::addColumn<QStringList>("listed");

        // Here "confab" is the chat app: it is offered by the server in all the rows that name it,
        // and only the assistant setting decides whether it is listed.
        QTest::newRow("the chat app is left out while the assistant is off")
            << QStringList{QStringLiteral("files"), QStringLiteral("confab"), QStringLiteral("calendar")} << false
            << QStringList{QStringLiteral("FILES"), QStringLiteral("CALENDAR")};
        QTest::newRow("with the assistant on every app is listed in the server's order")
            << QStringList{QStringLiteral("files"), QStringLiteral("confab"), QStringLiteral("calendar")} << true
            << QStringList{QStringLiteral("FILES"), QStringLiteral("CONFAB"), QStringLiteral("CALENDAR")};
        QTest::newRow("without a chat app every app is listed")
            << QStringList{QStringLiteral("files"), QStringLiteral("calendar")} << false
            << QStringList{QStringLiteral("FILES"), QStringLiteral("CALENDAR")};
    }

    void theCurrentAccountsAppsAreListed()
    {
        QFETCH(QStringList, offered);
        QFETCH(bool, assistant);
        QFETCH(QStringList, listed);

        _setup.reset();
        // With no users left, the account added below gets index 0, which the check of the current
        // user relies on.
        QCOMPARE(UserModel::instance()->rowCount(), 0);
        QJsonArray apps;
        for (const QString &id : offered) {
            apps.append(app(id));
        }
        // Apps and capabilities are set before the account is added, so that its first requests
        // already get the answers this row is about.
        _setup.server->dispatcher().handler<Emulator::NavigationAppsHandler>()->setApps(apps);
        // Kept before the assistant is removed, for putting back afterwards.
        const QJsonObject capabilities = _setup.server->state().capabilities();
        if (!assistant) {
            _setup.server->state().removeCapability(QStringLiteral("assistant"));
        }
        // A guard, because a failing check returns from the function early and the next row would
        // otherwise start without the assistant.
        auto restore = qScopeGuard([&] { _setup.server->state().setCapabilities(capabilities); });

        QVERIFY(_setup.addAccount(QStringLiteral("alice")));
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        // The list arrives over the network, so the whole list of names is compared again until it
        // fits or a minute has passed.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(), listed, 60000);
        UserAppsModel *model = UserAppsModel::instance();
        const QUrl server = _setup.url;
        // All data rows list "files" first, so row 0 has the same expected address and icon in
        // each of them.
        QCOMPARE(model->data(model->index(0), UserAppsModel::UrlRole).toUrl(), QUrl(server.toString() + QStringLiteral("/index.php/apps/files/")));
        QCOMPARE(model->data(model->index(0), UserAppsModel::IconUrlRole).toString(), server.toString() + QStringLiteral("/apps/files/img/app.svg"));
        // A role the model does not serve gives an invalid value, and so does the row just past
        // the end: with two apps, row 2.
        QVERIFY(!model->data(model->index(0), Qt::DisplayRole).isValid());
        QVERIFY(!model->data(model->index(model->rowCount()), UserAppsModel::NameRole).isValid());
    }

    void anAppWithoutIconHasAnEmptyIconText()
    {
        _setup.reset();
        _setup.server->dispatcher().handler<Emulator::NavigationAppsHandler>()->setApps(
            QJsonArray{app(QStringLiteral("notes"), QString())});
        QVERIFY(_setup.addAccount(QStringLiteral("alice")));
        // Waiting for the name comes first because a missing row would also give an empty icon
        // text, and the check below would pass without any app.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(), QStringList{QStringLiteral("NOTES")}, 60000);
        QCOMPARE(UserAppsModel::instance()->data(UserAppsModel::instance()->index(0), UserAppsModel::IconUrlRole).toString(), QString());
    }

    void anAppOpensInTheBrowser()
    {
        // Has to exist before the first URL is opened, as it notes the addresses that would go to
        // the browser.
        Fixtures::PlayedBrowser browser;
        const QUrl url(_setup.url.toString() + QStringLiteral("/index.php/apps/notes/"));
        UserAppsModel::instance()->openAppUrl(url);
        // Only web links are handed to the browser.
        UserAppsModel::instance()->openAppUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        // One comparison covers both calls: the web address was passed on once, and the file
        // address not at all.
        QCOMPARE(browser.opened(), QList<QUrl>{url});
    }

    void noAccountLeavesTheMenuEmpty()
    {
        _setup.reset();
        // Called directly to show that rebuilding works without a current account and leaves no
        // rows behind.
        UserAppsModel::instance()->buildAppList();
        QCOMPARE(UserAppsModel::instance()->rowCount(), 0);
    }
};

QTEST_MAIN(TestUserAppsModel)
#include "tst_userappsmodel.moc"
