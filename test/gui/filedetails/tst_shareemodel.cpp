// The suggestions of the sharee search field against the emulator's sharee
// search: typing pauses before one search, sharees that already have a share
// are left out, the global lookup runs once, and an answer to an older text
// never replaces the results of the current one.

#include "filedetails/shareemodel.h"

#include "account/account.h"

#include "sharingfixture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
const QString shareesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

// Reads the default display role in model order and leaves the order as it is, so a comparison
// with the result also checks where a row stands.
QStringList rowsOf(const ShareeModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << model.index(row).data().toString();
    }
    return rows;
}

// The model takes its blocklist as a list of variants, so each sharee pointer is wrapped before it
// is handed over.
QVariantList blocklist(const QList<ShareePtr> &sharees)
{
    QVariantList list;
    for (const ShareePtr &sharee : sharees) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}
}

// The server and account live for the whole run, while init gives each test a new model and an
// empty request log. Tests drive the model through its search text, then compare its rows with
// what the server was asked.
class TestShareeModel : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    Emulator::ServerEmulator *_server = nullptr;
    AccountPtr _account;
    std::unique_ptr<ShareeModel> _model;
    // Declared after the model it watches, so that it is destroyed first.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    // Types the text and waits for the answer to the search that follows.
    bool search(const QString &text)
    {
        _model->setSearchString(text);
        // An idle model without rows is also not fetching, so the row count has to be part of the
        // condition. A search that leaves no rows runs into the 20 second limit and returns false.
        return QTest::qWaitFor([this] { return !_model->fetchOngoing() && _model->rowCount() > 0; }, 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _server = _setup.server;
        _account = _setup.account;
        _server->state().user(QStringLiteral("carol"))->email = QStringLiteral("carol@example.org");
        // The group has the same id as the user bob, which lets the blocklist test tell a match by
        // id alone from a match by id and type.
        _server->state().shares().addGroup(QStringLiteral("bob"), QStringLiteral("Bob's team"));
        _server->state().shares().addGroup(QStringLiteral("staff"), QStringLiteral("Staff"));
        _server->state().shares().addLookupEntry(QStringLiteral("dora@far.example"), QStringLiteral("Dora Far"));
    }

    void init()
    {
        // The request log outlives a test; without this, the counts below would include searches
        // of earlier tests.
        _server->state().clearRequests();
        _model = std::make_unique<ShareeModel>();
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->setAccountState(_setup.state.data());
    }

    void cleanup()
    {
        // The tester holds a pointer to the model and must go before it.
        _tester.reset();
        _model.reset();
    }

    void typingSendsOneSearchAfterThePause()
    {
        QSignalSpy ready(_model.get(), &ShareeModel::shareesReady);
        _model->setSearchString(QStringLiteral("c"));
        _model->setSearchString(QStringLiteral("ca"));
        _model->setSearchString(QStringLiteral("car"));
        // No event loop has run yet, so the three signals come from the setter calls themselves
        // and not from an answer.
        QCOMPARE(ready.count(), 3);
        QCOMPARE(_model->rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing() && _model->rowCount() > 0, 20000);

        const auto requests = AccountFixture::requestsTo(*_server, shareesPath);
        QCOMPARE(requests.size(), 1);
        const QUrlQuery query(requests.first().url);
        // Of "c", "ca" and "car" just the last text is sent, and a typed search asks for no
        // lookup.
        QCOMPARE(query.queryItemValue(QStringLiteral("search")), QStringLiteral("car"));
        QCOMPARE(query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("false"));
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Carol (carol@example.org)"), QStringLiteral("Search globally")}));
        // The completer's text adds the id to the displayed text, here "(carol)" after the mail
        // address.
        QCOMPARE(_model->index(0).data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Carol (carol@example.org) (carol)"));
        // The last row is no sharee of the server but the model's own entry for starting the
        // global search.
        QCOMPARE(_model->index(1).data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearch));

        // The same text again starts nothing.
        ready.clear();
        _model->setSearchString(QStringLiteral("car"));
        QCOMPARE(ready.count(), 0);
        QCOMPARE(_model->rowCount(), 2);
    }

    void shareesWithAShareAreLeftOut()
    {
        _model->setShareeBlocklist(blocklist({ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User)}));
        QVERIFY(search(QStringLiteral("bob")));
        // The group of the same id is still offered.
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob's team (group)"), QStringLiteral("Search globally")}));

        // A new blocklist takes the rows away at once.
        _model->setShareeBlocklist(blocklist({ShareePtr::create(QStringLiteral("bob"), QString(), Sharee::Group)}));
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Search globally")}));
    }

    void theGlobalLookupRunsOnce_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("a match of the directory is listed") << QStringLiteral("dora")
                                                            << QStringList{QStringLiteral("Dora Far (remote)"), QStringLiteral("Global search results")};
        QTest::newRow("nothing found says so") << QStringLiteral("zebra") << QStringList{QStringLiteral("No results found")};
    }

    void theGlobalLookupRunsOnce()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QVERIFY(search(text));
        // Drops the local search from the log, so that the first request found below is the global
        // one.
        _server->state().clearRequests();
        QSignalSpy modeChanged(_model.get(), &ShareeModel::lookupModeChanged);

        _model->searchGlobally();
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QCOMPARE(_model->searchString(), text);
        QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing() && _model->rowCount() > 0, 20000);
        QCOMPARE(rowsOf(*_model), rows);
        // The closing row is the model's own in both cases: row 1 after Dora, row 0 when nothing
        // was found.
        QCOMPARE(_model->index(_model->rowCount() - 1).data(ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearchResults));
        QCOMPARE(QUrlQuery(AccountFixture::requestsTo(*_server, shareesPath).first().url).queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        QCOMPARE(_model->lookupMode(), ShareeModel::LookupMode::LocalSearch);
        // One change goes to global search and one back to local search once the answer is in.
        QCOMPARE(modeChanged.count(), 2);
    }

    void aRefusedSearchReportsAndKeepsTheRows()
    {
        // The HTTP status is 200 and the failure stands in the body alone, so the model has to
        // read the status code there to notice it.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*") + shareesPath).withStatus(200,
            R"({"ocs":{"meta":{"statuscode":997,"message":"Current user is not logged in"},"data":[]}})", "application/json").once());
        QSignalSpy error(_model.get(), &ShareeModel::displayErrorMessage);
        _model->setSearchString(QStringLiteral("bob"));
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().at(0).toInt(), 997);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Current user is not logged in"));
        QVERIFY(!_model->fetchOngoing());
        QCOMPARE(_model->rowCount(), 0);
    }

    void anAnswerToAnOlderTextIsDropped()
    {
        QSignalSpy answered(_account->networkAccessManager(), &QNetworkAccessManager::finished);
        // The first search is slow to answer; the user has typed on meanwhile.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*") + shareesPath).withDelay(1500).once());
        _model->setSearchString(QStringLiteral("carol"));
        // Waits until the first search is really under way. Typing "bob" during the pause would
        // replace "carol" before anything was sent, and no older answer would exist.
        QTRY_VERIFY_WITH_TIMEOUT(_model->fetchOngoing(), 20000);
        QVERIFY(search(QStringLiteral("bob")));
        // Both replies must have finished before the rows are compared; otherwise the check would
        // pass while the slow answer was still to come.
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 2, 20000);
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Bob's team (group)"), QStringLiteral("Search globally")}));
        QVERIFY(!_model->fetchOngoing());
    }

    void withoutAnAccountNothingIsSearched()
    {
        ShareeModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fetching is tried before and after an empty text is set, on a model that was never given
        // an account.
        model.fetch();
        model.setSearchString(QString());
        model.fetch();
        QVERIFY(!model.fetchOngoing());
        QCOMPARE(AccountFixture::requestsTo(*_server, shareesPath).size(), 0);
    }
};

// Supplies main() for the test. The .moc file has to be included below it because a class with
// Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestShareeModel)
#include "tst_shareemodel.moc"
