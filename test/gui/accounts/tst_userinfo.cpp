// The user record and quota of one account against the server emulator over
// loopback HTTPS: what a reply changes, that every fetch ends with
// fetchedLastInfo, and when the next fetch comes, also after weeks.

#include "accounts/accountstate.h"
#include "accounts/userinfo.h"

#include "account/account.h"

#include "accountfixture.h"
#include "connectionfixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Credentials that never finish a read from the store, so that the account
// state starts no check of its own, and whose prompt counts.
class QuietCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    void fetchFromKeychain(const QString &) override { }
    void askFromUser() override { ++prompts; }
    int prompts = 0;
};

const QString userPath = QStringLiteral("/ocs/v1.php/cloud/user");

} // namespace

class TestUserInfo : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    std::shared_ptr<ConnectionFixture::SteppedClock> _clock;
    QuietCredentials *_credentials = nullptr;
    AccountStatePtr _state;

    int userRequests() { return AccountFixture::requestsTo(*_server, userPath).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    void init()
    {
        _server->state().faults().clear();
        _server->state().clearRequests();
        ServerUser *alice = _server->user(QStringLiteral("alice"));
        alice->reportedId.clear();
        alice->quota = 1000;
        _clock = std::make_shared<ConnectionFixture::SteppedClock>();
        auto account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _credentials = new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret"));
        account->setCredentials(_credentials);
        _state = AccountStatePtr(new AccountState(account));
        _state->setClock(_clock);
    }

    void cleanup() { _state.reset(); }

    void theFirstReplyReportsTheQuotaAndLaterOnlyChanges()
    {
        UserInfo info(_state.data(), true, true);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setEnabled(true);
        QVERIFY(fetched.wait(20000));
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first(), (QVariantList{qlonglong(1000), qlonglong(0)}));

        info.slotFetchInfo();
        QVERIFY(fetched.wait(20000));
        QCOMPARE(quota.count(), 1);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        FileNode *file = files.writeFile(QStringLiteral("a.txt"), QByteArray(300, 'a'));
        QVERIFY(file);
        info.slotFetchInfo();
        QVERIFY(fetched.wait(20000));
        QCOMPARE(quota.count(), 2);
        QCOMPARE(quota.last(), (QVariantList{qlonglong(1000), qlonglong(300)}));
        QCOMPARE(fetched.count(), 3);
        QVERIFY(files.remove(file, true));
    }

    void theReportedIdDecides_data()
    {
        QTest::addColumn<QString>("reportedId");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<int>("prompts");

        QTest::newRow("an id differing in letter case only is taken as written") << QStringLiteral("ALICE") << QStringLiteral("ALICE") << 0;
        QTest::newRow("another user's id asks for other credentials") << QStringLiteral("bob") << QStringLiteral("alice") << 1;
    }

    void theReportedIdDecides()
    {
        QFETCH(QString, reportedId);
        QFETCH(QString, davUser);
        QFETCH(int, prompts);

        _server->user(QStringLiteral("alice"))->reportedId = reportedId;
        _server->user(QStringLiteral("alice"))->displayName = QStringLiteral("Alice A.");
        UserInfo info(_state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setEnabled(true);
        if (prompts == 0) {
            QVERIFY(fetched.wait(20000));
            QCOMPARE(quota.count(), 1);
            QCOMPARE(_state->account()->davDisplayName(), QStringLiteral("Alice A."));
        } else {
            // Nothing else of the reply is used: the prompt decides.
            QTRY_COMPARE_WITH_TIMEOUT(_credentials->prompts, prompts, 20000);
            QCOMPARE(quota.count(), 0);
            QCOMPARE(fetched.count(), 0);
            QVERIFY(info.restartTimerRemainingMsec() < 0);
        }
        QCOMPARE(_state->account()->davUser(), davUser);
    }

    void everyFailedFetchStillEnds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("avatar");
        QTest::newRow("a user request that fails") << QStringLiteral("*/ocs/v1.php/cloud/user") << false;
        QTest::newRow("an avatar that cannot be had") << QStringLiteral("*avatar*/alice/*") << true;
    }

    void everyFailedFetchStillEnds()
    {
        QFETCH(QString, path);
        QFETCH(bool, avatar);

        _server->addFault(Fault::on("GET", path).withStatus(500));
        _state->account()->setAvatar(QImage(4, 4, QImage::Format_ARGB32));
        UserInfo info(_state.data(), true, true);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setEnabled(true);
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fetched.count(), 1);
        // The avatar step always runs here, so the account's image is
        // replaced: by nothing when it could not be had.
        QCOMPARE(_state->account()->avatar().isNull(), avatar);
        QCOMPARE(quota.count(), 1);
        QCOMPARE(quota.first(), avatar ? (QVariantList{qlonglong(1000), qlonglong(0)}) : (QVariantList{qlonglong(0), qlonglong(0)}));
        // Another try is planned.
        QVERIFY(info.restartTimerRemainingMsec() >= 0);
    }

    void theNextFetchComesThirtySecondsAfterTheLastReplyAlsoAfterWeeks()
    {
        UserInfo info(_state.data(), true, false);
        QSignalSpy fetched(&info, &UserInfo::fetchedLastInfo);
        info.setEnabled(true);
        QVERIFY(fetched.wait(20000));
        QCOMPARE(userRequests(), 1);

        // Ten seconds later the rest of the interval is waited for.
        _clock->advance(10000);
        info.setEnabled(true);
        QCOMPARE(fetched.count(), 1);
        // Twenty seconds are left; a coarse timer may round them up a little,
        // never to the thirty of a fresh interval.
        QVERIFY2(info.restartTimerRemainingMsec() > 0 && info.restartTimerRemainingMsec() < 25000,
            qPrintable(QString::number(info.restartTimerRemainingMsec())));

        // Weeks later, past what 32 bits of milliseconds hold, it fetches at once.
        _clock->advance(qint64(25) * 24 * 3600 * 1000);
        info.setEnabled(true);
        QVERIFY(fetched.wait(20000));
        QCOMPARE(userRequests(), 2);
    }

    void aShareLinkAccountNeverFetches()
    {
        _state->account()->setUrl(QUrl(_url.toString() + QStringLiteral("/s/AbCdEf")));
        UserInfo info(_state.data(), true, true);
        info.setEnabled(true);
        QVERIFY(!info.canFetch());
        info.slotFetchInfo();
        QCOMPARE(userRequests(), 0);
    }
};

QTEST_MAIN(TestUserInfo)
#include "tst_userinfo.moc"
