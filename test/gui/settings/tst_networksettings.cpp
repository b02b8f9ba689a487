// An account's network page against the server emulator on loopback HTTPS and
// a real tinyproxy: a manual proxy carries the account's next requests, its
// password goes to the real keyring, "No proxy" goes direct, and a new limit
// reaches a download that is running.

#include "settings/networksettings.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"

#include "authproxy.h"
#include "placeholderroom.h"
#include "settingsfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>

using namespace FHX;
using Fixtures::AuthProxy;

namespace {

const QString proxyUser = QStringLiteral("puser");
const QString proxyPassword = QStringLiteral("proxy-secret");

template<typename W>
W *child(QWidget *page, const char *name)
{
    return page->findChild<W *>(QLatin1String(name));
}

// Types into a field and leaves it, as the user does.
void type(QLineEdit *field, const QString &text)
{
    field->setText(text);
    Q_EMIT field->editingFinished();
}

} // namespace

class TestNetworkSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_alice = nullptr;

    int statusRequestsSeen() const { return AccountFixture::requestsTo(*_server, QStringLiteral("/status.php")).size(); }

    // The account's value as the settings file holds it, for the next start.
    QVariant saved(const QString &key) const
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Accounts/%1/%2").arg(_alice->account()->id(), key));
    }

    QNetworkReply::NetworkError fetchStatus()
    {
        std::unique_ptr<QNetworkReply> reply(_alice->account()->sendRawRequest("GET", Utility::concatUrlPath(_url, QStringLiteral("/status.php"))));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000); }();
        return reply->error();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
    }

    void init()
    {
        _folderMan = std::make_unique<FolderMan>();
        _folderMan->setTiming(SettingsFixture::quietTiming());
        _alice = SettingsFixture::addAccount(_server, _url, QStringLiteral("alice"), _folderMan.get());
        QVERIFY(SettingsFixture::waitConnected(_alice));
    }

    void cleanup()
    {
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void loadingShowsTheAccountsValuesAndWritesNothing()
    {
        AccountPtr account = _alice->account();
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 0, true, proxyUser, proxyPassword);
        account->setDownloadLimitSetting(Account::AutoLimit);
        account->setUploadLimitSetting(Account::ManualLimit);
        account->setUploadLimit(42);
        const QByteArray before = [&] {
            QFile file(ConfigFile().configFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        NetworkSettings page(account);
        QVERIFY(child<QRadioButton>(&page, "manualProxyRadioButton")->isChecked());
        QCOMPARE(child<QSpinBox>(&page, "portSpinBox")->value(), 8080);
        QCOMPARE(child<QLineEdit>(&page, "userLineEdit")->text(), proxyUser);
        QVERIFY(child<QRadioButton>(&page, "noDownloadLimitRadioButton")->isChecked());
        QVERIFY(child<QRadioButton>(&page, "uploadLimitRadioButton")->isChecked());
        QCOMPARE(child<QSpinBox>(&page, "uploadSpinBox")->value(), 42);

        QFile after(ConfigFile().configFile());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    // The hints in the manual proxy's fields are read in full, in the
    // settings window's own size.
    void placeholdersAreNotCutOff()
    {
        NetworkSettings page(_alice->account());
        child<QRadioButton>(&page, "manualProxyRadioButton")->click();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (const char *name : {"hostLineEdit", "userLineEdit", "passwordLineEdit"}) {
            auto *edit = child<QLineEdit>(&page, name);
            QVERIFY2(Fixtures::placeholderFits(edit),
                qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(QLatin1String(name)).arg(Fixtures::textRoom(edit))
                        .arg(edit->fontMetrics().horizontalAdvance(edit->placeholderText()))));
        }
    }

    void aChosenProxyKindIsSavedAsShown_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("savedType");
        QTest::addColumn<bool>("reconnects");
        // The account's server is on this machine, which every kind reaches
        // directly: no choice changes what its connections go through, and
        // none checks the connection again.
        QTest::newRow("no proxy after the system's")
            << int(QNetworkProxy::DefaultProxy) << QByteArray("noProxyRadioButton") << QString() << int(QNetworkProxy::NoProxy) << false;
        QTest::newRow("the system's proxy after none")
            << int(QNetworkProxy::NoProxy) << QByteArray("systemProxyRadioButton") << QString() << int(QNetworkProxy::DefaultProxy) << false;
        QTest::newRow("a proxy by hand without its host yet changes no connection")
            << int(QNetworkProxy::NoProxy) << QByteArray("manualProxyRadioButton") << QString() << int(QNetworkProxy::HttpProxy) << false;
        QTest::newRow("a proxy by hand with its host changes no connection to this machine")
            << int(QNetworkProxy::NoProxy) << QByteArray("manualProxyRadioButton") << QStringLiteral("proxy.invalid")
            << int(QNetworkProxy::HttpProxy) << false;
    }

    // What the page shows after a choice is what is saved for the next start
    // and what a page built anew shows; the connection is checked again only
    // when what it goes through changed.
    void aChosenProxyKindIsSavedAsShown()
    {
        QFETCH(int, before);
        QFETCH(QByteArray, button);
        QFETCH(QString, host);
        QFETCH(int, savedType);
        QFETCH(bool, reconnects);
        AccountPtr account = _alice->account();
        account->setProxySettings(static_cast<QNetworkProxy::ProxyType>(before), host, 3128, false, QString(), QString());
        AccountManager::instance()->saveAccount(account);

        QSignalSpy stateChanges(_alice, &AccountState::stateChanged);
        NetworkSettings page(account);
        child<QRadioButton>(&page, button.constData())->click();
        QVERIFY(child<QRadioButton>(&page, button.constData())->isChecked());
        QCOMPARE(saved(QStringLiteral("networkProxyType")).toInt(), savedType);
        QCOMPARE(saved(QStringLiteral("networkProxyHostName")).toString(), host);
        NetworkSettings reopened(account);
        QVERIFY(child<QRadioButton>(&reopened, button.constData())->isChecked());
        QCOMPARE(stateChanges.isEmpty(), !reconnects);
        QCOMPARE(account->proxyType(), static_cast<QNetworkProxy::ProxyType>(savedType));
    }

    // The account's server is on this machine: a proxy given by hand is kept
    // as the page shows it, and the page's note holds, the account's
    // requests go directly to the server and never through the proxy.
    void aManualProxyIsKeptAndTheServerOnThisMachineIsReachedDirectly()
    {
        AuthProxy proxy;
        const QString started = proxy.start(proxyUser, proxyPassword);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString logAtStart = proxy.log();

        NetworkSettings page(_alice->account());
        auto *manual = child<QRadioButton>(&page, "manualProxyRadioButton");
        manual->click();
        // No host yet: the choice is kept as shown, the connections go
        // direct, and the field says what is missing.
        QCOMPARE(_alice->account()->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(_alice->account()->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(child<QLineEdit>(&page, "hostLineEdit")->styleSheet(), QStringLiteral("border: 1px solid red"));

        child<QCheckBox>(&page, "authRequiredcheckBox")->setChecked(true);
        type(child<QLineEdit>(&page, "userLineEdit"), proxyUser);
        type(child<QLineEdit>(&page, "passwordLineEdit"), proxyPassword);
        child<QSpinBox>(&page, "portSpinBox")->setValue(proxy.port());
        Q_EMIT child<QSpinBox>(&page, "portSpinBox")->editingFinished();
        type(child<QLineEdit>(&page, "hostLineEdit"), QStringLiteral("127.0.0.1"));
        QCOMPARE(child<QLineEdit>(&page, "hostLineEdit")->styleSheet(), QString());
        QCOMPARE(_alice->account()->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(saved(QStringLiteral("networkProxyHostName")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(saved(QStringLiteral("networkProxyPort")).toInt(), int(proxy.port()));
        QVERIFY(!child<QLabel>(&page, "labelLocalhost")->isHidden());
        QCOMPARE(child<QLabel>(&page, "labelLocalhost")->text(), QStringLiteral("Note: proxy settings have no effect for accounts on localhost"));

        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(_alice->account()->userIdAtHostWithPort() + QStringLiteral("_proxy_password")),
            std::optional<QByteArray>(proxyPassword.toUtf8()), 60000);
        QVERIFY(SettingsFixture::waitConnected(_alice));

        const int seen = statusRequestsSeen();
        QCOMPARE(fetchStatus(), QNetworkReply::NoError);
        QCOMPARE(statusRequestsSeen(), seen + 1);
        QCOMPARE(_alice->account()->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
        QVERIFY2(!proxy.log().mid(logAtStart.size()).contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(_url.port())), qPrintable(proxy.log()));

        child<QRadioButton>(&page, "noProxyRadioButton")->click();
        QCOMPARE(_alice->account()->proxyType(), QNetworkProxy::NoProxy);
        QVERIFY(SettingsFixture::waitConnected(_alice));
        QCOMPARE(fetchStatus(), QNetworkReply::NoError);
    }

    void tickingALimitStartsAtAUsableAmount_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("amount");
        QTest::newRow("download at 80 KB/s") << QStringLiteral("Download") << 80;
        QTest::newRow("upload at 10 KB/s") << QStringLiteral("Upload") << 10;
    }

    // An account that never had a limit: ticking "Limit to" limits at the
    // usual amount, which is what the page shows, what is saved, and what a
    // transfer then runs at to its end.
    void tickingALimitStartsAtAUsableAmount()
    {
        QFETCH(QString, direction);
        QFETCH(int, amount);
        ConfigFile().setConfirmExternalStorage(false);
        ConfigFile().setNewBigFolderSizeLimit(false, 0);
        const QString folderName = QStringLiteral("limited") + direction;
        _server->user(QStringLiteral("alice"))->files().mkdir(folderName);
        Folder *folder = SettingsFixture::addFolder(*_folderMan, _alice, _localRoot.path(), folderName);
        QVERIFY(folder);
        QVERIFY(SettingsFixture::sync(*_folderMan, folder));

        const QByteArray limitButton = direction.toLower().toLatin1() + "LimitRadioButton";
        const QByteArray spinBox = direction.toLower().toLatin1() + "SpinBox";
        {
            NetworkSettings page(_alice->account());
            QCOMPARE(child<QSpinBox>(&page, spinBox.constData())->value(), amount);
            child<QRadioButton>(&page, limitButton.constData())->click();
        }
        QCOMPARE(saved(QStringLiteral("network%1LimitSetting").arg(direction)).toInt(), int(Account::ManualLimit));
        QCOMPARE(saved(QStringLiteral("network%1Limit").arg(direction)).toInt(), amount);
        {
            NetworkSettings page(_alice->account());
            QVERIFY(child<QRadioButton>(&page, limitButton.constData())->isChecked());
            QCOMPARE(child<QSpinBox>(&page, spinBox.constData())->value(), amount);
        }

        // Twice the amount in a second moves in a few seconds at that rate.
        const QByteArray content(2 * 1024 * amount, 'l');
        const bool upload = direction == QLatin1String("Upload");
        const auto arrived = [&] {
            if (upload) {
                const Emulator::FileTree &files = _server->user(QStringLiteral("alice"))->files();
                const Emulator::FileNode *node = files.find(folderName + QStringLiteral("/up.bin"));
                return node && files.content(node) == content;
            }
            QFile file(folder->path() + QStringLiteral("down.bin"));
            return file.open(QIODevice::ReadOnly) && file.readAll() == content;
        };
        if (upload) {
            QFile file(folder->path() + QStringLiteral("up.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
            // Written a while ago: a file changed this very moment waits.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        } else {
            _server->user(QStringLiteral("alice"))->files().writeFile(folderName + QStringLiteral("/down.bin"), content);
        }
        // A run the folder had started before the file was there ends first.
        for (int run = 0; run < 3 && !arrived(); ++run) {
            QVERIFY(SettingsFixture::sync(*_folderMan, folder));
        }
        QVERIFY(arrived());
    }

    // Earlier versions could save "Limit to" with an amount of 0, which the
    // sync runs as no limit: the page says so rather than "Limit to 0".
    void aLimitOfNothingShowsAsNoLimit()
    {
        AccountPtr account = _alice->account();
        account->setDownloadLimitSetting(Account::ManualLimit);
        account->setDownloadLimit(0);
        account->setUploadLimitSetting(Account::ManualLimit);
        account->setUploadLimit(0);
        NetworkSettings page(account);
        QVERIFY(child<QRadioButton>(&page, "noDownloadLimitRadioButton")->isChecked());
        QVERIFY(child<QRadioButton>(&page, "noUploadLimitRadioButton")->isChecked());
        QCOMPARE(child<QSpinBox>(&page, "downloadSpinBox")->value(), 80);
        QCOMPARE(child<QSpinBox>(&page, "uploadSpinBox")->value(), 10);
        QCOMPARE(child<QSpinBox>(&page, "downloadSpinBox")->minimum(), 1);
    }

    void newLimitReachesARunningDownload()
    {
        ConfigFile().setConfirmExternalStorage(false);
        ConfigFile().setNewBigFolderSizeLimit(false, 0);
        // At one kilobyte per second this file would take half an hour.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("big/big.bin"), QByteArray(2 * 1024 * 1024, 'x'));
        Folder *folder = SettingsFixture::addFolder(*_folderMan, _alice, _localRoot.path(), QStringLiteral("big"));
        QVERIFY(folder);

        NetworkSettings page(_alice->account());
        child<QRadioButton>(&page, "downloadLimitRadioButton")->click();
        child<QSpinBox>(&page, "downloadSpinBox")->setValue(1);
        QCOMPARE(_alice->account()->downloadLimitSetting(), Account::ManualLimit);
        QCOMPARE(_alice->account()->downloadLimit(), 1u);

        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!AccountFixture::requestsTo(*_server, QStringLiteral("/big/big.bin")).isEmpty(), 60000);
        QVERIFY(folder->isBusy());

        child<QRadioButton>(&page, "noDownloadLimitRadioButton")->click();
        QCOMPARE(_alice->account()->downloadLimitSetting(), Account::NoLimit);
        QVERIFY(finished.wait(120000));
        QCOMPARE(QFileInfo(_localRoot.filePath(QStringLiteral("big/big.bin"))).size(), qint64(2 * 1024 * 1024));
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
