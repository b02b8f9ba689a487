/*
 * Tests what an account does with the capabilities a server announces: it makes editors, keeps an
 * update channel and a subscription flag, and fetches the user status. One emulated server serves
 * all tests, while each test gets a new account and a configuration folder of its own. A test
 * first sets the answers in the emulator, then applyServerCapabilities() reads them by a real
 * request and hands them to the account; fetchEditors() adds the request for the editors. Results
 * are read from the account, its child objects, its signals and the settings file. Requests run in
 * the background, so a test waits for a reply or a signal before it compares.
 */
#include "account/account.h"

#include "accountfixture.h"
#include "config/configfile.h"
#include "directeditinghandler.h"
#include "account/directeditor.h"
#include "account/jsonapijob.h"
#include "services/userstatusconnector.h"
#include "userstatushandler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::DirectEditingHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::UserStatusHandler;

namespace {

const QString directEditingPath = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");

// The editors the account made, in the order it made them, each as
// "id=mimetypes/optional mimetypes".
QStringList editorsOf(const AccountPtr &account)
{
    QStringList list;
    // The editors are found as direct children of the account. Qt keeps children in the order they
    // were added, which gives the order of creation.
    for (const DirectEditor *editor : account->findChildren<DirectEditor *>(Qt::FindDirectChildrenOnly)) {
        const auto join = [](const QList<QByteArray> &types) { return QString::fromLatin1(QByteArrayList(types).join(',')); };
        // The slash that separates the two lists also occurs inside the types:
        // "text=text/markdown/text/plain" is text/markdown followed by the optional text/plain. An
        // editor with no types at all gives "draw=/".
        list.append(editor->id() + QLatin1Char('=') + join(editor->mimeTypes()) + QLatin1Char('/') + join(editor->optionalMimeTypes()));
    }
    return list;
}

} // namespace

class TestAccountServices : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _configDir;

    // Opens the file anew on each call, so it shows what the program has written so far. QSettings
    // cannot be copied; returning it works because the object is built directly in the caller's
    // place.
    QSettings settingsFile() const { return QSettings(ConfigFile().configFile(), QSettings::IniFormat); }

    // Waits until the account's access manager has finished a reply for a
    // path; its handlers have run by then.
    bool waitForReplyTo(const AccountPtr &account, const QString &pathEnd)
    {
        bool seen = false;
        // The connection ends with this object when the method returns, so a later reply cannot
        // reach the lambda and its reference to a dead local variable.
        QObject context;
        // Only replies that finish from here on are noticed. Call this right after starting the
        // request, before the event loop runs again.
        connect(account->networkAccessManager(), &QNetworkAccessManager::finished, &context, [&seen, &pathEnd](QNetworkReply *reply) {
            // Once set, the flag stays set, even if a reply for some other path finishes
            // afterwards.
            seen = seen || reply->url().path().endsWith(pathEnd);
        });
        return QTest::qWaitFor([&seen] { return seen; }, 20000);
    }

    // What the connection check does: read the server's capabilities and
    // give them to the account.
    QJsonObject applyServerCapabilities(const AccountPtr &account)
    {
        QJsonObject capabilities;
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        connect(job, &JsonApiJob::jsonReceived, this, [&capabilities](const QJsonDocument &json) {
            // A level missing from the answer yields an empty object, so a malformed answer ends
            // in empty capabilities and the warning below.
            capabilities = json.object()[QLatin1String("ocs")].toObject()[QLatin1String("data")].toObject()[QLatin1String("capabilities")].toObject();
        });
        if (!JobFixture::runUntilGone(job) || capabilities.isEmpty()) {
            qWarning() << "no capabilities from the server";
        }
        // Also done after a failure, with an empty map then; the test finds out through its own
        // comparisons.
        account->setCapabilities(capabilities.toVariantMap());
        return capabilities;
    }

    // Capabilities, then the editors they name.
    void fetchEditors(const AccountPtr &account)
    {
        const QJsonObject capabilities = applyServerCapabilities(account);
        const QJsonObject directEditing = capabilities[QLatin1String("files")].toObject()[QLatin1String("directEditing")].toObject();
        // Comes after the capabilities have been applied, because new capabilities discard the
        // editors that belonged to the old ones. An empty URL or ETag would send no request, and
        // the wait below would time out.
        account->fetchDirectEditors(QUrl(directEditing[QLatin1String("url")].toString()), directEditing[QLatin1String("etag")].toString());
        QVERIFY(waitForReplyTo(account, directEditingPath));
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        options.users = {{QStringLiteral("alice"), "secret", QStringLiteral("Alice Adams")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
    }

    void init()
    {
        _configDir = std::make_unique<QTemporaryDir>();
        QVERIFY(_configDir->isValid());
        // Done before the account is made, so that settings are read and written in this folder. A
        // new folder for each test means that no setting survives into the next.
        QVERIFY(ConfigFile::setConfDir(_configDir->path()));
        _server->state().clearRequests();
        _server->state().faults().clear();
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void cleanup()
    {
        _account.reset();
        // The server outlives the test, so capabilities set by one test would be announced to the
        // next. Removing "support" takes everything set below it, such as
        // "support/hasValidSubscription".
        _server->state().removeCapability(QStringLiteral("support"));
        _server->state().removeCapability(QStringLiteral("client_integration"));
    }

    // --- direct editors ---

    void directEditors_data()
    {
        QTest::addColumn<QByteArray>("editors");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QStringList>("made");

        QTest::newRow("an editor with id and name comes with its types")
            << QByteArray(R"({"text":{"id":"text","name":"Text","mimetypes":["text/markdown"],"optionalMimetypes":["text/plain"]}})") << 0
            << QStringList{"text=text/markdown/text/plain"};
        // The keys only set the order: "a" comes before "b", so draw is made before office
        // although it is written second. The names in the result come from the id fields.
        QTest::newRow("editors are made in the order of their keys")
            << QByteArray(R"({"b":{"id":"office","name":"Office","mimetypes":["a/b"]},"a":{"id":"draw","name":"Draw"}})") << 0
            << QStringList{"draw=/", "office=a/b/"};
        QTest::newRow("an editor without a name is skipped")
            << QByteArray(R"({"a":{"id":"x","name":"","mimetypes":["a/b"]},"b":{"id":"y","name":"Y"}})") << 0 << QStringList{"y=/"};
        QTest::newRow("an editor without an id is skipped") << QByteArray(R"({"a":{"name":"X","mimetypes":["a/b"]}})") << 0 << QStringList();
        // The number 7 stays in the list as an empty type instead of being dropped, hence the
        // comma at the front of ",a/b".
        QTest::newRow("a type that is no text becomes empty")
            << QByteArray(R"({"a":{"id":"x","name":"X","mimetypes":[7,"a/b"]}})") << 0 << QStringList{"x=,a/b/"};
        // The list itself is valid, so only the failed request can explain that no editor is made.
        QTest::newRow("a failed request makes none")
            << QByteArray(R"({"text":{"id":"text","name":"Text","mimetypes":["text/markdown"]}})") << 500 << QStringList();
    }

    void directEditors()
    {
        QFETCH(QByteArray, editors);
        QFETCH(int, fault);
        QFETCH(QStringList, made);

        _server->dispatcher().handler<DirectEditingHandler>()->setEditors(QJsonDocument::fromJson(editors).object());
        if (fault) {
            // The pattern matches the editors' path alone, so the capabilities request that comes
            // before it still succeeds.
            _server->addFault(Fault::on("GET", QStringLiteral("*") + directEditingPath).withStatus(fault));
        }
        fetchEditors(_account);
        QCOMPARE(editorsOf(_account), made);
    }

    void repliesNeitherLeakNorDuplicateEditors()
    {
        _server->dispatcher().handler<DirectEditingHandler>()->setEditors(QJsonObject{
            {QStringLiteral("text"), QJsonObject{{QStringLiteral("id"), QStringLiteral("text")}, {QStringLiteral("name"), QStringLiteral("Text")},
                                         {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}}}}});
        const QMimeType markdown = QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"));
        fetchEditors(_account);
        QCOMPARE(editorsOf(_account).size(), 1);
        // A QPointer turns null when its object is destroyed, which is how the end of this editor
        // is noticed below.
        QPointer<DirectEditor> first = Capabilities(_account->capabilities()).getDirectEditorForMimetype(markdown);
        // Without this check the later wait for a null pointer could pass with no editor ever
        // found.
        QVERIFY(first);

        // The same list again adds nothing.
        _account->fetchDirectEditors(QUrl(QStringLiteral("https://x")), QStringLiteral("etag"));
        QVERIFY(waitForReplyTo(_account, directEditingPath));
        QCOMPARE(editorsOf(_account).size(), 1);

        // New capabilities free the editors of the old ones.
        fetchEditors(_account);
        // Runs the event loop while it checks, so an editor whose deletion is deferred also counts
        // as freed.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
        // The one editor left is the new one, since the first is gone by now.
        QCOMPARE(editorsOf(_account).size(), 1);
        // The lookup goes through capabilities built afresh from the account's data, so the new
        // editor must be reachable that way and not merely exist as a child.
        QVERIFY(Capabilities(_account->capabilities()).getDirectEditorForMimetype(markdown));
    }

    void editorsAreAskedForOnlyWithUrlAndEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<bool>("sent");

        QTest::newRow("without an ETag nothing is sent") << QUrl(QStringLiteral("https://server/editing")) << "" << false;
        QTest::newRow("without a URL nothing is sent") << QUrl() << "abc" << false;
        QTest::newRow("with both the list is asked for") << QUrl(QStringLiteral("https://server/editing")) << "abc" << true;
    }

    void editorsAreAskedForOnlyWithUrlAndEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        QFETCH(bool, sent);

        _account->fetchDirectEditors(url, etag);
        // A request that goes out has its reply at once.
        const auto replies = _account->networkAccessManager()->findChildren<QNetworkReply *>();
        // The account is new in each test and no event loop has run since the call, so a reply
        // found here comes from this call.
        QCOMPARE(replies.size(), sent ? 1 : 0);
        if (sent) {
            // To the fixed path below the account's URL, whatever URL was given.
            QCOMPARE(replies.first()->url().host(), _url.host());
            QCOMPARE(replies.first()->url().path(), directEditingPath);
            // Lets the request end before cleanup() releases the account.
            QVERIFY(waitForReplyTo(_account, directEditingPath));
        }
    }

    // --- values the program keeps from the capabilities ---

    void enterpriseChannel_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("onAccount");
        QTest::addColumn<QString>("inSettings");

        // An empty configured value: the settings file has none (which reads as stable).
        QTest::newRow("a more stable channel from the server is written") << "enterprise" << "" << "enterprise" << "enterprise";
        // Stable ranks above beta, so the server's value replaces the configured one in the
        // settings.
        QTest::newRow("a configured beta is raised to stable") << "stable" << "beta" << "stable" << "stable";
        // With nothing configured the channel already reads as stable. The server's stable is then
        // no change, and the settings file must stay without the key.
        QTest::newRow("the configured channel again writes nothing") << "stable" << "" << "stable" << "";
        // The account still takes over what the server said; only the settings keep the more
        // stable value.
        QTest::newRow("a less stable channel from the server is not written") << "daily" << "stable" << "daily" << "stable";
        // Names are matched with their case, so the capital E makes this one unknown.
        QTest::newRow("an unknown name is no channel and writes nothing") << "Enterprise" << "" << "invalid" << "";
    }

    void enterpriseChannel()
    {
        QFETCH(QString, server);
        QFETCH(QString, configured);
        QFETCH(QString, onAccount);
        QFETCH(QString, inSettings);

        if (!configured.isEmpty()) {
            ConfigFile().setDesktopEnterpriseChannel(configured);
        }
        // The slash separates levels: the value ends up as desktopEnterpriseChannel inside the
        // "support" object.
        _server->state().setCapability(QStringLiteral("support/desktopEnterpriseChannel"), server);
        applyServerCapabilities(_account);
        QCOMPARE(_account->enterpriseUpdateChannel().toString(), onAccount);
        // A missing key reads as an empty string, which is how the rows tell "not written" from a
        // written channel.
        QCOMPARE(settingsFile().value(QStringLiteral("desktopEnterpriseChannel")).toString(), inSettings);
    }

    void subscriptionAndIntegration_data()
    {
        QTest::addColumn<QJsonValue>("subscription");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("integration");
        QTest::addColumn<bool>("onAccount");
        QTest::addColumn<QVariant>("inSettings");

        QTest::newRow("a valid subscription goes to the account and the settings")
            << QJsonValue(true) << false << false << true << QVariant(true);
        // The account follows the server and drops the subscription, while the settings keep the
        // true they had.
        QTest::newRow("no subscription keeps one the settings know of")
            << QJsonValue(false) << true << false << false << QVariant(true);
        // An invalid QVariant stands for a key that is absent from the file, which is not the same
        // as a stored false.
        QTest::newRow("no word of a subscription writes nothing")
            << QJsonValue(QJsonValue::Undefined) << false << true << false << QVariant();
    }

    void subscriptionAndIntegration()
    {
        QFETCH(QJsonValue, subscription);
        QFETCH(bool, known);
        QFETCH(bool, integration);
        QFETCH(bool, onAccount);
        QFETCH(QVariant, inSettings);

        if (known) {
            ConfigFile().setServerHasValidSubscription(true);
        }
        // Undefined means that the capability is not announced at all, so nothing is set on the
        // server.
        if (!subscription.isUndefined()) {
            _server->state().setCapability(QStringLiteral("support/hasValidSubscription"), subscription);
        }
        if (integration) {
            _server->state().setCapability(QStringLiteral("client_integration/files"),
                QJsonObject{{QStringLiteral("context-menu"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Sign")}}}}});
        }

        // Listeners of the change already see the new values.
        bool subscriptionSeen = !onAccount;
        // Both flags start as the opposite of what is expected, so the comparisons below fail if
        // the signal never comes. With a subscription expected, for instance, subscriptionSeen
        // starts as false.
        bool integrationSeen = !integration;
        connect(_account.data(), &Account::capabilitiesChanged, this, [&] {
            subscriptionSeen = _account->serverHasValidSubscription();
            integrationSeen = _account->serverHasIntegration();
        });
        applyServerCapabilities(_account);

        QCOMPARE(_account->serverHasValidSubscription(), onAccount);
        QCOMPARE(_account->serverHasIntegration(), integration);
        QCOMPARE(subscriptionSeen, onAccount);
        QCOMPARE(integrationSeen, integration);
        const QVariant stored = settingsFile().value(QStringLiteral("serverHasValidSubscription"));
        // Going through toBool() makes the text read from the file comparable with a real boolean.
        // An absent key is passed on as invalid and not turned into false.
        QCOMPARE(stored.isValid() ? QVariant(stored.toBool()) : QVariant(), inSettings);
    }

    // --- user status ---

    void everyCapabilitiesUpdateFetchesTheStatusAnew()
    {
        // The status is set before any capabilities are applied, so the first fetch already finds
        // "dnd".
        _server->dispatcher().handler<UserStatusHandler>()->setStatus(QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("userId"), QStringLiteral("alice")}, {QStringLiteral("status"), QStringLiteral("dnd")}});

        // A new account has a connector, which asks nothing before it knows
        // whether the server has user statuses.
        std::weak_ptr<UserStatusConnector> first = _account->userStatusConnector();
        QVERIFY(!first.expired());

        // The first round replaces the connector the account was made with, the second one that
        // has already fetched a status.
        for (int round = 0; round < 2; ++round) {
            // New spies in each round start counting at zero, so the single change expected below
            // belongs to this round.
            QSignalSpy changed(_account.data(), &Account::userStatusChanged);
            QSignalSpy serverChanged(_account.data(), &Account::serverUserStatusChanged);
            applyServerCapabilities(_account);
            QVERIFY(changed.wait(20000));
            // A fresh connector knows no earlier state: the server's counts as a change.
            QCOMPARE(serverChanged.size(), 1);
            QCOMPARE(_account->userStatusConnector()->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);
            // The previous connector is gone with its last holder.
            QVERIFY(first.expired());
            // Remembers the current connector, so that the next round can check that this one is
            // freed as well.
            first = _account->userStatusConnector();
        }

        // Clearing the message must also be announced by the account, through the connector made
        // last. The spy has to exist before the call.
        QSignalSpy changed(_account.data(), &Account::userStatusChanged);
        _account->userStatusConnector()->clearMessage();
        QVERIFY(changed.wait(20000));
    }

    void releasingTheAccountFreesIt()
    {
        // Gives the account editors and finished jobs, so the test shows that none of them keeps
        // it alive.
        fetchEditors(_account);
        // Let the user-status request end: running jobs hold the account.
        QVERIFY(QTest::qWaitFor([this] { return _account->networkAccessManager()->findChildren<QNetworkReply *>().isEmpty(); }, 20000));
        // Watches the account without owning a share of it.
        QPointer<Account> account = _account.data();
        _account.reset();
        // Runs the event loop while waiting, so a deferred deletion is carried out too. The reset
        // in cleanup() then finds an empty pointer and does nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!account, 30000);
    }
};

QTEST_GUILESS_MAIN(TestAccountServices)
#include "tst_accountservices.moc"
