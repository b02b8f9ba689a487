// The tray's unified search against the server emulator over loopback HTTPS:
// typing sends one search per provider once the typing pauses, rows stand in
// provider order whatever order the replies come in, a provider's next page
// comes through its trigger row, failures leave their lines, late answers
// never show, and a file result opens its synced local folder.

#include "tray/unifiedsearchresultslistmodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "fault.h"
#include "logcapture.h"
#include "unifiedsearchhandler.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using Emulator::Fault;
using Emulator::UnifiedSearchHandler;
using Fixtures::LogCapture;
using Role = UnifiedSearchResultsListModel::DataRole;

namespace {

// Catches what the program hands to the desktop to open.
class Opener : public QObject
{
    Q_OBJECT
public:
    // Holds the addresses in the order they were opened. init() empties it, so a test sees just
    // its own.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by the name "open" given in initTestCase(), so it has to stay a
    // slot that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Makes a provider whose entries are titled name, word, number: listed("mail", "Mail", 10, 3)
// holds "Mail report 1" to "Mail report 3". A search for "report" then finds all of them and one
// for "2024" finds none. An order of std::nullopt stands for a provider without one.
UnifiedSearchHandler::Provider listed(const QString &id, const QString &name, std::optional<int> order, int count,
    int pageSize = 5, const QString &word = QStringLiteral("report"))
{
    UnifiedSearchHandler::Provider provider;
    provider.id = id;
    provider.name = name;
    provider.order = order;
    provider.pageSize = pageSize;
    provider.icon = QStringLiteral("icon-") + id;
    for (int i = 1; i <= count; ++i) {
        // The two-argument arg() fills %1 and %2 in one pass, and the second call fills the marker
        // that is left, %3.
        provider.entries.append(QStringLiteral("%1 %2 %3").arg(name, word).arg(i));
    }
    return provider;
}

// Has no entries of its own: its hits come from the file tree that initTestCase() writes for
// alice.
UnifiedSearchHandler::Provider files(int order = 5)
{
    UnifiedSearchHandler::Provider provider;
    provider.id = QStringLiteral("files");
    provider.name = QStringLiteral("Files");
    provider.order = order;
    provider.kind = UnifiedSearchHandler::Provider::Kind::Files;
    return provider;
}

} // namespace

// The server, the account and the synced folder are set up once and shared by all tests, while
// faults, recorded requests, providers, opened addresses and the model are renewed by init()
// before each one. A test that changes the shared part would be felt by those after it.
class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _root;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_accountState = nullptr;
    std::unique_ptr<FolderMan> _folderMan;
    Opener _opener;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    // Checks _model as it changes and reports a broken model rule as a failure of the running
    // test. Declared after _model, so it is also destroyed before it.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    UnifiedSearchHandler *handler() { return _server->dispatcher().handler<UnifiedSearchHandler>(); }

    // Picks the searches out of all recorded requests, in recorded order. The slash at the end of
    // the pattern keeps out the request for the provider list, whose path ends at
    // "/search/providers".
    QList<Emulator::RecordedRequest> searches() const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.url.path().contains(QLatin1String("/search/providers/"))) {
                found.append(request);
            }
        }
        return found;
    }

    int providerListRequests() const { return AccountFixture::requestsTo(*_server, QStringLiteral("/search/providers")).size(); }

    // Reads one role from top to bottom through data(), as a view would. A trigger row counts as a
    // row here too.
    QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < _model->rowCount(); ++row) {
            values.append(_model->data(_model->index(row), role).toString());
        }
        return values;
    }

    // Compares the whole decoded term, so a search for "report" is not counted for "rep". Requests
    // for further pages would count as well if they carry the same term.
    int searchesFor(const QString &term) const
    {
        int count = 0;
        for (const auto &request : searches()) {
            count += QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded) == term ? 1 : 0;
        }
        return count;
    }

    // Types the term and waits until each of `providers` was asked for it
    // and every answer was taken in.
    bool search(const QString &term, int providers = 2)
    {
        // Earlier requests for the same term are left out of the count, so only those caused by
        // this call can satisfy the wait.
        const int before = searchesFor(term);
        _model->setSearchTerm(term);
        // Both halves are needed. Right after typing nothing has been sent and no search is
        // running yet, so isSearchInProgress() alone could end the wait too early; the count alone
        // would end it before the answers are in. A provider that fails still counts as asked.
        return QTest::qWaitFor(
            [&] { return searchesFor(term) == before + providers && !_model->isSearchInProgress(); }, 60000);
    }

    // A fresh model, so the providers are asked for again.
    void freshModel()
    {
        // The tester goes first because it is attached to the old model, which the next line
        // destroys.
        _tester.reset();
        _model = std::make_unique<UnifiedSearchResultsListModel>(_accountState);
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid() && _root.isValid());
        // Set before any account or folder exists, so that their settings go to the temporary
        // directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _accountState = AccountManager::instance()->addAccount(account);
        QVERIFY(_accountState);

        _folderMan = std::make_unique<FolderMan>();
        // The tests use the folder only to map server paths to local ones, so nothing needs to be
        // synced.
        _folderMan->setSyncEnabled(false);
        QDir(_root.path()).mkpath(QStringLiteral("Sync/Docs/Reports"));
        QDir(_root.path()).mkpath(QStringLiteral("Outside"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at once.
        // The click test uses it for a dir that names a file.
        QFile(_root.filePath(QStringLiteral("Sync/Docs/notes.txt"))).open(QIODevice::WriteOnly);
        // Away lies inside the synced folder but leads to Outside, next to Sync. The click test
        // uses it for a path that looks local and is not.
        QFile::link(_root.filePath(QStringLiteral("Outside")), _root.filePath(QStringLiteral("Sync/Docs/Away")));
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = FolderDefinition::prepareLocalPath(_root.filePath(QStringLiteral("Sync/Docs")));
        // Together with the local path this maps /Docs to Sync/Docs, so /Docs/Reports on the
        // server is Sync/Docs/Reports on disk.
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Docs"));
        QVERIFY(_folderMan->addFolder(_accountState, definition));

        // The names are chosen for the terms used below: "report" finds both files and the Reports
        // folder, "2024" finds just the first file. Elsewhere is outside /Docs and so has no local
        // folder.
        auto &tree = _server->user(QStringLiteral("alice"))->files();
        tree.writeFile(QStringLiteral("Docs/Reports/report 2024.txt"), "a");
        tree.writeFile(QStringLiteral("Elsewhere/report.odt"), "b");

        // Handlers apply to the whole process. With both schemes caught, a local folder shows up
        // as a file address and the browser as an https one, and no real program starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_opener, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_opener, "open");
    }

    void cleanupTestCase()
    {
        // The handlers point at _opener, so they are removed while it still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Taken down from user to used: the tester watches the model, the model was given the
        // account state, and the accounts are shut down last.
        _tester.reset();
        _model.reset();
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void init()
    {
        // A fault without once() stays in force for every matching request, so a delay or error
        // from one test would reach the next.
        _server->state().faults().clear();
        _server->state().clearRequests();
        // Files has order 5 and Mail order 10, so Files rows come first. Tests that need other
        // providers replace this set before they search.
        handler()->setProviders({files(), listed(QStringLiteral("mail"), QStringLiteral("Mail"), 10, 3)});
        _opener.opened.clear();
        // A model keeps the provider list once it has it. Only a new one makes each test start
        // with a request for the list.
        freshModel();
    }

    void typingSearchesOnlyTheLastTermOncePerProvider()
    {
        QSignalSpy waiting(_model.get(), &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged);
        // The three terms are set without the event loop running in between, so the pause after
        // typing never ends for "rep" or "repo".
        _model->setSearchTerm(QStringLiteral("rep"));
        _model->setSearchTerm(QStringLiteral("repo"));
        QVERIFY(_model->waitingForSearchTermEditEnd());
        QVERIFY(search(QStringLiteral("report")));

        QCOMPARE(providerListRequests(), 1);
        const auto sent = searches();
        // Counts searches for any term, so one sent for "rep" or "repo" would show up here as a
        // third.
        QCOMPARE(sent.size(), 2);
        for (const auto &request : sent) {
            QCOMPARE(QUrlQuery(request.url).queryItemValue(QStringLiteral("term")), QStringLiteral("report"));
            // The first page is asked for without a cursor; only further pages carry one.
            QVERIFY(!QUrlQuery(request.url).hasQueryItem(QStringLiteral("cursor")));
        }
        QCOMPARE(column(Role::ProviderNameRole),
            (QStringList{"Files", "Files", "Files", "Mail", "Mail", "Mail"}));
        QVERIFY(_model->errorString().isEmpty());

        // The same term again changes nothing; a new one asks the known
        // providers without fetching the list again.
        QSignalSpy termChanged(_model.get(), &UnifiedSearchResultsListModel::searchTermChanged);
        _model->setSearchTerm(QStringLiteral("report"));
        QCOMPARE(termChanged.size(), 0);
        // Mail is asked too but has no title with "2024", which leaves the one file.
        QVERIFY(search(QStringLiteral("2024")));
        QCOMPARE(providerListRequests(), 1);
        QCOMPARE(column(Role::TitleRole), QStringList{"report 2024.txt"});

        // Clearing the field empties the list and sends nothing.
        const auto before = searches().size();
        _model->setSearchTerm(QString());
        // Checked without waiting: clearing takes effect inside setSearchTerm() and does not go
        // through the typing pause.
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        QCOMPARE(searches().size(), before);
    }

    // Seven providers are set and five are searched. The one with neither id nor name and
    // "parlo-message-current" are left out, although both have an entry that matches. Among the
    // equal orders "Beta" comes before "alpha" because the code of "B" (66) is lower than that of
    // "a" (97).
    void rowsStandInProviderOrderWhateverTheReplyOrder()
    {
        // Without order first; equal orders by name, capitals before small
        // letters; then the higher order. The first in the list answers last.
        handler()->setProviders({listed(QStringLiteral("p-delta"), QStringLiteral("Delta"), 2, 2),
            listed(QStringLiteral("p-alpha"), QStringLiteral("alpha"), 1, 2),
            listed(QStringLiteral("p-beta"), QStringLiteral("Beta"), 1, 1),
            listed(QStringLiteral("p-zed"), QStringLiteral("Zed"), std::nullopt, 1),
            listed(QStringLiteral("a/b?c"), QStringLiteral("Slashed"), 3, 1),
            listed(QStringLiteral(""), QStringLiteral("Nameless"), 1, 1),
            listed(QStringLiteral("parlo-message-current"), QStringLiteral("Current"), 1, 1)});
        // Index 5 is the provider with the empty id. Its name is cleared only now because listed()
        // builds the titles from the name, so its entry still reads "Nameless report 1" and would
        // match.
        handler()->setProviders([&] {
            auto providers = handler()->providers();
            providers[5].name.clear();
            return providers;
        }());
        // The delays run against the expected order: Delta and Slashed answer at once, then alpha,
        // Beta and finally Zed, whose row belongs at the top. Rows merely appended as they arrive
        // would fail the check.
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/p-zed/search")).withDelay(900));
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/p-beta/search")).withDelay(600));
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/p-alpha/search")).withDelay(300));
        QVERIFY(search(QStringLiteral("report"), 5));

        QCOMPARE(column(Role::ProviderNameRole),
            (QStringList{"Zed", "Beta", "alpha", "alpha", "Delta", "Delta", "Slashed"}));
        // The id with "/" and "?" travelled as one path segment.
        QCOMPARE(column(Role::ProviderIdRole).last(), QStringLiteral("a/b?c"));
        QCOMPARE(searches().size(), 5);
    }

    void theTriggerRowLoadsTheNextPage()
    {
        // 27 entries in pages of 10 make pages of 10, 10 and 7.
        handler()->setProviders({listed(QStringLiteral("mail"), QStringLiteral("Mail"), 10, 27, 10)});
        QVERIFY(search(QStringLiteral("report"), 1));
        // Ten results and the trigger row below them, at index 10.
        QCOMPARE(_model->rowCount(), 11);
        QCOMPARE(_model->data(_model->index(10), Role::TypeAsStringRole).toString(), QStringLiteral("FetchMoreTrigger"));
        QCOMPARE(_model->data(_model->index(10), Role::TypeRole).toInt(), 1);

        // A second click while the page is on its way does nothing.
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/mail/search")).withDelay(300).once());
        _model->fetchMoreTriggerClicked(QStringLiteral("mail"));
        QCOMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("mail"));
        _model->fetchMoreTriggerClicked(QStringLiteral("mail"));
        QTRY_VERIFY_WITH_TIMEOUT(_model->currentFetchMoreInProgressProviderId().isEmpty(), 60000);
        // Twenty results and the trigger, which has moved from index 10 to index 20.
        QCOMPARE(_model->rowCount(), 21);
        QCOMPARE(_model->data(_model->index(19), Role::TitleRole).toString(), QStringLiteral("Mail report 20"));
        QCOMPARE(_model->data(_model->index(20), Role::TypeAsStringRole).toString(), QStringLiteral("FetchMoreTrigger"));

        // The last page is short: its rows come, the trigger goes.
        _model->fetchMoreTriggerClicked(QStringLiteral("mail"));
        QTRY_VERIFY_WITH_TIMEOUT(_model->currentFetchMoreInProgressProviderId().isEmpty(), 60000);
        // 20 + 7 results, with no trigger row left to count.
        QCOMPARE(_model->rowCount(), 27);
        QVERIFY(!column(Role::TypeAsStringRole).contains(QStringLiteral("FetchMoreTrigger")));

        QStringList cursors;
        for (const auto &request : searches()) {
            cursors.append(QUrlQuery(request.url).queryItemValue(QStringLiteral("cursor")));
        }
        // One request per page: the first has no cursor, which reads as an empty string, and the
        // others carry the number of entries loaded so far. A request caused by the second click
        // would appear as an extra item.
        QCOMPARE(cursors, (QStringList{QString(), "10", "20"}));
    }

    void aShortFirstPageHasNoTrigger()
    {
        // 23 of the 27 entries remain after this page, so the missing trigger follows from the
        // page holding only 4 and not from the provider having run out.
        handler()->setProviders({listed(QStringLiteral("mail"), QStringLiteral("Mail"), 10, 27, 4)});
        QVERIFY(search(QStringLiteral("report"), 1));
        QCOMPARE(_model->rowCount(), 4);
        QVERIFY(!column(Role::TypeAsStringRole).contains(QStringLiteral("FetchMoreTrigger")));
    }

    void failingProvidersLeaveOneLineEach()
    {
        handler()->setProviders({files(), listed(QStringLiteral("mail"), QStringLiteral("Mail"), 10, 3),
            listed(QStringLiteral("deck"), QStringLiteral("Deck"), 7, 3)});
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/mail/search")).withStatus(500));
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/deck/search")).withStatus(503));
        LogCapture log;
        QVERIFY(search(QStringLiteral("report"), 3));
        const QStringList lines = _model->errorString().split(QLatin1Char('\n'));
        // Each failure ends its line with a line break, so two failures split into three parts,
        // the last one empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        for (const QString &line : lines.mid(0, 2)) {
            QVERIFY2(line.startsWith(QStringLiteral("Search has failed for 'report'. Error: ")), qPrintable(line));
        }
        // The working provider's rows are there: two files and a folder.
        QCOMPARE(column(Role::ProviderNameRole), (QStringList{"Files", "Files", "Files"}));

        // A new term starts without them.
        _model->setSearchTerm(QStringLiteral("x"));
        // The errors go as soon as the term changes, before anything is sent for the new one.
        QVERIFY(_model->errorString().isEmpty());
    }

    void aFailedProviderListSaysSoAndIsAskedAgain()
    {
        // once() lets the second request for the list succeed.
        _server->addFault(Fault::on("GET", QStringLiteral("*/search/providers")).withStatus(500).once());
        _model->setSearchTerm(QStringLiteral("report"));
        QTRY_VERIFY_WITH_TIMEOUT(!_model->errorString().isEmpty(), 60000);
        QVERIFY(_model->errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'report'. Error: ")));
        // The term has to differ from the failed one, since setting the same term again changes
        // nothing. The failed list was not kept, hence the second list request below.
        QVERIFY(search(QStringLiteral("reports")));
        QCOMPARE(providerListRequests(), 2);
        QVERIFY(_model->rowCount() > 0);
    }

    void anAnswerForAnOldTermNeverShows()
    {
        // Every files search answers late: the one for the old term comes
        // in while the new term's is still on its way.
        _server->addFault(Fault::on("GET", QStringLiteral("*/providers/files/search")).withDelay(1500));
        _model->setSearchTerm(QStringLiteral("report"));
        // Waits until both searches for the old term have reached the server, so that there is a
        // late answer to ignore.
        QTRY_COMPARE_WITH_TIMEOUT(searchesFor(QStringLiteral("report")), 2, 60000);
        QVERIFY(search(QStringLiteral("2024")));
        const auto sent = searches();
        // Without this the test could pass merely because the old answer had not come yet. It
        // makes sure that the old requests are finished as well.
        QVERIFY(std::all_of(sent.cbegin(), sent.cend(), [](const auto &request) { return request.endedMs >= 0; }));
        QCOMPARE(column(Role::TitleRole), QStringList{"report 2024.txt"});
    }

    void providersArrivingAfterTheFieldWasClearedSearchNothing()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/search/providers")).withDelay(500).once());
        _model->setSearchTerm(QStringLiteral("report"));
        // The field is cleared only once the list request is under way; earlier, the typing pause
        // might not have ended and nothing would have been asked.
        QTRY_COMPARE_WITH_TIMEOUT(providerListRequests(), 1, 60000);
        _model->setSearchTerm(QString());
        QTRY_VERIFY_WITH_TIMEOUT(AccountFixture::requestsTo(*_server, QStringLiteral("/search/providers")).first().endedMs >= 0, 60000);
        // The providers were kept: the next term searches them at once.
        QVERIFY(search(QStringLiteral("2024")));
        QCOMPARE(providerListRequests(), 1);
        // A search started by the late list would have carried "report" and would be found here.
        for (const auto &request : searches()) {
            QCOMPARE(QUrlQuery(request.url).queryItemValue(QStringLiteral("term")), QStringLiteral("2024"));
        }
    }

    void resultsCarryAddressesAndImages()
    {
        QVERIFY(search(QStringLiteral("2024")));
        QCOMPARE(_model->rowCount(), 1);
        const QModelIndex row = _model->index(0);
        // A server-relative address keeps its query apart from its path.
        const QUrl url = _model->data(row, Role::ResourceUrlRole).toUrl();
        QCOMPARE(url.path(), QStringLiteral("/index.php/apps/files/"));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), QStringLiteral("/Docs/Reports"));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded), QStringLiteral("report 2024.txt"));
        QCOMPARE(url.host(), _url.host());
        const QString dark = _model->data(row, Role::DarkIconsRole).toString();
        // The role holds several image sources in one string, separated by ";": the server's
        // preview first, then a built-in icon. Dark roles name the white icons and light roles the
        // black ones.
        QVERIFY2(dark.startsWith(_url.toString() + QStringLiteral("/index.php/core/preview?fileId=")), qPrintable(dark));
        QVERIFY2(dark.endsWith(QStringLiteral(";:/client/theme/white/change.svg")), qPrintable(dark));
        QVERIFY(_model->data(row, Role::DarkIconsIsThumbnailRole).toBool());
        QVERIFY(_model->data(row, Role::LightIconsRole).toString().endsWith(QStringLiteral(";:/client/theme/black/change.svg")));
        QCOMPARE(_model->data(row, Role::DarkImagePlaceholderRole).toString(), QStringLiteral(":/client/theme/white/edit.svg"));
        QCOMPARE(_model->data(row, Role::LightImagePlaceholderRole).toString(), QStringLiteral(":/client/theme/black/edit.svg"));
        QCOMPARE(_model->data(row, Role::SublineRole).toString(), QStringLiteral("Docs/Reports"));

        // An index without a row, or of another model, reads as nothing.
        QVERIFY(!_model->data(_model->index(5), Role::TitleRole).isValid());
        QVERIFY(!_model->data(QModelIndex(), Role::TitleRole).isValid());
        // A flat list: a row has no children.
        QCOMPARE(_model->rowCount(_model->index(0)), 0);
        QVERIFY(_model->roleNames().contains(Qt::DisplayRole));
        QCOMPARE(_model->roleNames().value(Role::ResourceUrlRole), QByteArray("resourceUrlRole"));
        // Pins the role numbers, which start at Qt::UserRole + 1 = 257. Inserting or moving a role
        // shifts them and fails here.
        QCOMPARE(int(Role::ProviderNameRole), 257);
        QCOMPARE(int(Role::TypeAsStringRole), 270);

        // A mail row: icon by keyword, no thumbnail.
        QVERIFY(search(QStringLiteral("Mail report 1")));
        QCOMPARE(_model->data(_model->index(0), Role::LightIconsRole).toString(), QStringLiteral(":/client/theme/black/email.svg"));
        QVERIFY(!_model->data(_model->index(0), Role::LightIconsIsThumbnailRole).toBool());
        QCOMPARE(_model->data(_model->index(0), Role::DarkImagePlaceholderRole).toString(), QStringLiteral(":/client/theme/white/email.svg"));
    }

    // An empty localFolder means that the browser is expected; otherwise it is a path below _root.
    // The files named in scrollto do not exist on disk, as only their folder has to.
    void clickingAResultOpensItsFolderOrTheBrowser_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("scrollto");
        QTest::addColumn<QString>("localFolder");

        QTest::newRow("a file in a synced folder opens that local folder") << "files" << "/Docs/Reports" << "report 2024.txt"
                                                                            << "Sync/Docs/Reports";
        QTest::newRow("a provider id with File in capitals counts as files") << "FILES-extra" << "/Docs/Reports" << "a.txt"
                                                                              << "Sync/Docs/Reports";
        QTest::newRow("a file outside every sync folder opens the browser") << "files" << "/Elsewhere" << "report.odt" << "";
        QTest::newRow("a provider without file in its id opens the browser") << "mail" << "/Docs/Reports" << "a.txt" << "";
        // notes.txt exists inside the synced folder, so it is turned down for not being a folder,
        // not for being absent.
        QTest::newRow("a dir naming a file opens the browser, never the file") << "files" << "/Docs/notes.txt" << "x" << "";
        // Seen from Sync/Docs this leads to _root itself, a folder that exists but lies above the
        // synced one.
        QTest::newRow("a dir climbing out of the sync folder opens the browser") << "files" << "/Docs/../.." << "x" << "";
        QTest::newRow("a dir through a link out of the sync folder opens the browser") << "files" << "/Docs/Away" << "x" << "";
    }

    void clickingAResultOpensItsFolderOrTheBrowser()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, dir);
        QFETCH(QString, scrollto);
        QFETCH(QString, localFolder);

        QUrl url = _url;
        url.setPath(QStringLiteral("/index.php/apps/files/"));
        QUrlQuery query;
        // Values are encoded before they are added, so a space in "report 2024.txt" becomes %20.
        // The slashes of the dir are kept as they are.
        query.addQueryItem(QStringLiteral("dir"), QString::fromLatin1(QUrl::toPercentEncoding(dir, "/")));
        query.addQueryItem(QStringLiteral("scrollto"), QString::fromLatin1(QUrl::toPercentEncoding(scrollto)));
        url.setQuery(query);

        LogCapture log;
        _model->resultClicked(providerId, url);
        // Exactly one address per click, so a local folder is not opened in the browser too. It is
        // checked without waiting, since resultClicked() opens it before it returns.
        QCOMPARE(_opener.opened.size(), 1);
        if (localFolder.isEmpty()) {
            // The browser gets the address just as it was clicked, query included.
            QCOMPARE(_opener.opened.first(), url);
        } else {
            // The canonical path has links resolved, which matters when the temporary directory
            // itself is reached through one. It would be empty for a folder that does not exist,
            // so the folder from initTestCase() is needed.
            const QString expected = QFileInfo(_root.filePath(localFolder)).canonicalFilePath();
            QCOMPARE(_opener.opened.first(), QUrl::fromLocalFile(expected));
            QVERIFY(!log.matching(QStringLiteral("Opening file:")).isEmpty());
        }
    }

    void withoutAccountNothingIsSentOrOpened()
    {
        // A model of its own, since the one from init() has an account.
        UnifiedSearchResultsListModel model(nullptr);
        // Has to come before the message is logged. The test also fails if the message never
        // appears.
        QTest::ignoreMessage(QtCriticalMsg, "Account state is invalid. Could not start search!");
        model.setSearchTerm(QStringLiteral("report"));
        // The missing account is noticed only when the typing pause ends, so the test waits for
        // that before it looks at the requests.
        QTRY_VERIFY_WITH_TIMEOUT(!model.waitingForSearchTermEditEnd(), 60000);
        QCOMPARE(providerListRequests(), 0);
        QVERIFY(!model.isSearchInProgress());

        QUrl url = _url;
        url.setPath(QStringLiteral("/index.php/apps/files/"));
        // With an account the same dir opens the local Reports folder, so the empty list below is
        // due to the missing account alone.
        url.setQuery(QStringLiteral("dir=/Docs/Reports&scrollto=a.txt"));
        model.resultClicked(QStringLiteral("files"), url);
        QVERIFY(_opener.opened.isEmpty());
    }
};

// Both classes with Q_OBJECT are defined in this source file, so their moc output has to be
// included after them; without it they would not link.
QTEST_MAIN(TestUnifiedSearch)
#include "tst_unifiedsearch.moc"
