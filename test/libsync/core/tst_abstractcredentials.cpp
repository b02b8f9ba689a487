#include "account/account.h"
#include "account/accessmanager.h"
#include "core/abstractcredentials.h"
#include "creds/dummycredentials.h"
#include "logcapture.h"

#include <QtTest/QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace FHX;

class TestAbstractCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("TestApp"));
    }

    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");

        const QString host = QStringLiteral("https://cloud.example.org");
        const QString alice = QStringLiteral("alice");
        QTest::newRow("a url without a trailing slash gets one")
            << host << alice << QString() << QStringLiteral("Other") << QStringLiteral("Other_alice:https://cloud.example.org/") << QString();
        QTest::newRow("a url with a trailing slash is used unchanged")
            << host + QLatin1Char('/') << alice << QString() << QStringLiteral("Other") << QStringLiteral("Other_alice:https://cloud.example.org/")
            << QString();
        QTest::newRow("a url with a path ends in one slash")
            << host + QStringLiteral("/cloud") << alice << QString() << QStringLiteral("Other")
            << QStringLiteral("Other_alice:https://cloud.example.org/cloud/") << QString();
        QTest::newRow("an account id follows the url")
            << host << QStringLiteral("alice_clientKeyPEM") << QStringLiteral("3") << QStringLiteral("Other")
            << QStringLiteral("Other_alice_clientKeyPEM:https://cloud.example.org/:3") << QString();
        QTest::newRow("an empty appName takes the process's application name")
            << host << alice << QStringLiteral("3") << QString() << QStringLiteral("TestApp_alice:https://cloud.example.org/:3") << QString();
        QTest::newRow("user-info of the url never reaches the entry name")
            << QStringLiteral("https://bob:s3cret@cloud.example.org:8443/") << alice << QString() << QString()
            << QStringLiteral("TestApp_alice:https://cloud.example.org:8443/") << QString();
        QTest::newRow("an empty url gives no key")
            << QString() << alice << QStringLiteral("3") << QString() << QString() << QStringLiteral("Empty url in keyChain, error!");
        QTest::newRow("an empty user gives no key")
            << host << QString() << QStringLiteral("3") << QString() << QString() << QStringLiteral("Error: User is empty!");
        QTest::newRow("with url and user empty the url is reported")
            << QString() << QString() << QString() << QString() << QString() << QStringLiteral("Empty url in keyChain, error!");
    }

    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, appName);
        QFETCH(QString, expected);
        QFETCH(QString, warning);

        Fixtures::LogCapture log;
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId, appName), expected);
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{ warning });
    }

    void dummyCredentialsAnswerAtOnce()
    {
        DummyCredentials credentials;
        QCOMPARE(credentials.authType(), QStringLiteral("dummy"));
        QVERIFY(credentials.ready());
        QVERIFY(!credentials.wasFetched());

        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        QSignalSpy asked(&credentials, &AbstractCredentials::asked);
        credentials.fetchFromKeychain();
        QCOMPARE(fetched.count(), 1);
        QVERIFY(credentials.wasFetched());
        credentials.askFromUser();
        QCOMPARE(asked.count(), 1);

        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QVERIFY(dynamic_cast<AccessManager *>(manager.get()));
        QVERIFY(!manager->parent());
    }

    void dummyCredentialsBindToAnAccount()
    {
        auto account = Account::create();
        auto credentials = new DummyCredentials;
        credentials->_user = QStringLiteral("alice");
        account->setCredentials(credentials);
        QCOMPARE(account->credentials(), credentials);
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QVERIFY(account->networkAccessManager());
    }

    void bindingTwiceStopsTheProgram()
    {
        auto account = Account::create();
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The fatal message would only clutter the test's output.
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            DummyCredentials credentials;
            credentials.setAccount(account.get());
            credentials.setAccount(account.get());
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, "a second setAccount must abort");
    }
};

QTEST_GUILESS_MAIN(TestAbstractCredentials)
#include "tst_abstractcredentials.moc"
