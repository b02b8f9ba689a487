// The settings window from the tray: each of its pages shows whole when it
// opens, without a row cut at the bottom. On the account's page the user
// removes the folder's sync connection; the folder keeps the user's files
// and nothing of the program's own.

#include "journey.h"
#include "settingswindow.h"

#include "serveruser.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSettings>
#include <QtNetwork/QTcpServer>
#include <QtTest/QtTest>

using namespace Journeys;

class TestSettings : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("settings")};

    SettingsWindow _settings{_journey};

    // The page is chosen in the navigation and shows without a scroll bar:
    // all of it is in the window.
    bool pageShowsWhole(const QString &button)
    {
        if (!_settings.choosePage(button) || !_journey.probe().settle()) {
            return false;
        }
        const auto bar = _journey.probe().find(Path(SettingsWindow::window())
            << Find::name(QStringLiteral("settings_content_scroll")) << Find::type(QStringLiteral("QScrollBar")));
        if (bar && bar->shown) {
            qWarning("the page of \"%s\" does not fit the window: it scrolls", qPrintable(button));
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        _journey.alice()->files().writeFile(QStringLiteral("notes.txt"), "notes");
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void everyPageShowsWhole()
    {
        QVERIFY(_journey.click({Find::name(QStringLiteral("currentAccountButton"))}));
        QVERIFY(_journey.click({Find::name(QStringLiteral("settingsEntry"))}));
        QVERIFY(_journey.waitShown(SettingsWindow::window()));
        _journey.picture(QStringLiteral("settings"));

        QVERIFY(pageShowsWhole(QStringLiteral("General")));
        _journey.picture(QStringLiteral("general"));
        QVERIFY(pageShowsWhole(QStringLiteral("alice*")));
        QVERIFY(_journey.waitShown(SettingsWindow::folderList()));
        _journey.picture(QStringLiteral("account"));
    }

    // On the account's page, with the folder's tree open, the user picks one
    // kind of proxy after the other: the radio buttons stay under the
    // pointer while the account checks its connection again, and what the
    // page shows is what the program saved.
    void choosingAProxyKindKeepsThePageStillAndSavesWhatItShows()
    {
        // A subfolder, so that the open tree has a row to lose; the run that
        // brings it is over (its progress shows in the folder's row).
        const qsizetype logBefore = _journey.log().size();
        _journey.alice()->files().writeFile(QStringLiteral("Photos/cat.txt"), "cat");
        QTRY_COMPARE_WITH_TIMEOUT(_journey.localFile(QStringLiteral("Photos/cat.txt")), QByteArray("cat"), 60000);
        QVERIFY(_journey.waitForLog(": Success", 60000, logBefore));
        // The tree open on the subfolder, and no listing of it under way.
        const auto treeSettled = [&] {
            QJsonArray last;
            return _journey
                .waitUntil(SettingsWindow::folderList(),
                    [&last](const Seen &seen) {
                        const QJsonArray rows = seen.props.value(QLatin1String("rows")).toArray();
                        const bool settled = seen.shown && rows.size() >= 2 && rows == last;
                        last = rows;
                        return settled;
                    },
                    {QStringLiteral("rows")})
                .has_value();
        };
        QVERIFY(treeSettled());
        QVERIFY(pageShowsWhole(QStringLiteral("alice*")));

        const auto radio = [](const char *name) { return Path(SettingsWindow::window()) << Find::name(QLatin1String(name)); };
        const QList<const char *> radios{"noProxyRadioButton", "systemProxyRadioButton", "manualProxyRadioButton"};
        const auto places = [&] {
            QList<QRect> rects;
            for (const char *name : radios) {
                const auto seen = _journey.probe().find(radio(name));
                rects.append(seen ? seen->rect : QRect());
            }
            return rects;
        };
        const QString settingsFile = QDir(_journey.home() + QStringLiteral("/conf")).entryInfoList({QStringLiteral("*.cfg")}).value(0).filePath();
        QVERIFY(!settingsFile.isEmpty());
        const auto savedType = [&] {
            const QSettings settings(settingsFile, QSettings::IniFormat);
            return settings.value(QStringLiteral("Accounts/0/networkProxyType")).toInt();
        };

        // The kinds as the proxy type the settings keep: the system's 0, none 2,
        // one given by hand (HTTP, its host still to come) 3.
        const QList<std::pair<const char *, int>> choices{{"systemProxyRadioButton", 0}, {"noProxyRadioButton", 2}, {"manualProxyRadioButton", 3}};
        for (const auto &[button, type] : choices) {
            QVERIFY(treeSettled());
            const QList<QRect> before = places();
            QVERIFY(!before.contains(QRect()));
            QVERIFY(_journey.click(radio(button)));
            QTRY_COMPARE_WITH_TIMEOUT(savedType(), type, 30000);
            // While the account checks its connection, and after.
            for (int look = 0; look < 20; ++look) {
                if (places() != before) {
                    _journey.picture(QStringLiteral("proxy-moved-") + QLatin1String(button));
                }
                QCOMPARE(places(), before);
                QTest::qWait(100);
            }
            const auto shown = _journey.probe().find(radio(button), {QStringLiteral("checked")});
            QVERIFY(shown && shown->props.value(QLatin1String("checked")).toBool());
            _journey.picture(QStringLiteral("proxy-") + QLatin1String(button));
        }

        // The proxy's host and port typed in, as the user does, for a proxy
        // where nothing listens: the page stays still, what was typed is
        // saved, and the account, whose server is on this machine, syncs
        // past the proxy as the page's note says.
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        QVERIFY(treeSettled());
        const QList<QRect> beforeTyping = places();
        const auto field = [](const char *name) { return Path(SettingsWindow::window()) << Find::name(QLatin1String(name)); };
        QVERIFY(_journey.typeInto(field("hostLineEdit"), QStringLiteral("127.0.0.1")));
        QVERIFY(_journey.typeInto(field("portSpinBox"), QString::number(closedPort)));
        QVERIFY(UserInput::keys(QStringLiteral("Tab")));
        const auto savedValue = [&](const char *key) {
            const QSettings settings(settingsFile, QSettings::IniFormat);
            return settings.value(QStringLiteral("Accounts/0/") + QLatin1String(key)).toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(savedValue("networkProxyHostName"), QStringLiteral("127.0.0.1"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(savedValue("networkProxyPort"), QString::number(closedPort), 30000);
        for (int look = 0; look < 20; ++look) {
            if (places() != beforeTyping) {
                _journey.picture(QStringLiteral("proxy-moved-typing"));
            }
            QCOMPARE(places(), beforeTyping);
            QTest::qWait(100);
        }
        _journey.picture(QStringLiteral("proxy-typed"));
        // A file each way: the user's own starts the run that brings the
        // server's.
        _journey.alice()->files().writeFile(QStringLiteral("past-the-proxy.txt"), "down");
        {
            QFile mine(_journey.syncFolder() + QStringLiteral("/mine-past-the-proxy.txt"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            QVERIFY(mine.write("up") > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("mine-past-the-proxy.txt")), QByteArray("up"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(_journey.localFile(QStringLiteral("past-the-proxy.txt")), QByteArray("down"), 60000);
        QCOMPARE(places(), beforeTyping);
        for (const QString &name : {QStringLiteral("past-the-proxy.txt"), QStringLiteral("mine-past-the-proxy.txt")}) {
            QVERIFY(QFile::remove(_journey.syncFolder() + QLatin1Char('/') + name));
        }
        QTRY_VERIFY_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("past-the-proxy.txt")).isNull()
                && _journey.serverFile(QStringLiteral("mine-past-the-proxy.txt")).isNull(),
            60000);

        QVERIFY(_journey.click(radio("noProxyRadioButton")));
        QTRY_COMPARE_WITH_TIMEOUT(savedType(), 2, 30000);
        _journey.alice()->files().remove(_journey.alice()->files().find(QStringLiteral("Photos")), true);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(_journey.syncFolder() + QStringLiteral("/Photos")), 60000);
    }

    void aRemovedFolderConnectionLeavesTheUsersFilesOnly()
    {
        const QString folder = _journey.syncFolder();
        QCOMPARE(_journey.localFile(QStringLiteral("notes.txt")), QByteArray("notes"));
        {
            QFile own(folder + QStringLiteral("/own.txt"));
            QVERIFY(own.open(QIODevice::WriteOnly));
            QVERIFY(own.write("mine") > 0);
        }
        // The program's own files are there while the folder is connected.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/.stratovelsync.log")), 30000);

        QVERIFY(pageShowsWhole(QStringLiteral("alice*")));
        const auto row = _settings.folderListRow(QStringLiteral("Tessarine"));
        QVERIFY(row);
        const auto question = _settings.askToRemoveFolderConnection(*row);
        QVERIFY(question);
        QVERIFY2(question->text().contains(QLatin1String("This will <b>not</b> delete any files.")), qPrintable(question->text()));
        QVERIFY(_settings.confirmFolderConnectionRemoval());

        // The folder leaves the list; what is left in it is the user's.
        QVERIFY(_journey.waitUntil(SettingsWindow::folderList(), [](const Seen &seen) { return seen.shown && seen.props.value(QLatin1String("rows")).toArray().size() <= 1; },
            {QStringLiteral("rows")}));
        _journey.picture(QStringLiteral("folder-removed"));
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList{QStringLiteral("notes.txt"), QStringLiteral("own.txt")}));
        QCOMPARE(_journey.localFile(QStringLiteral("own.txt")), QByteArray("mine"));
    }
};

JOURNEY_MAIN(TestSettings)
#include "tst_settings.moc"
