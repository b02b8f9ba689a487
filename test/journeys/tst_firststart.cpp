// The first start of the program: the wizard, given the server's own
// address, asks once whether to trust its certificate, logs in through the
// browser, takes the folder the user chooses and sets the account up; the
// first sync brings the server's files into that folder.

#include "journey.h"

#include "serveruser.h"
#include "tempfiles.h"

#include <QtCore/QSettings>
#include <QtTest/QtTest>

using namespace Journeys;

namespace {

using Fixtures::readFile;

Path button(const QString &text)
{
    return {Find::type(QStringLiteral("QAbstractButton")).text(text)};
}

} // namespace

class TestFirstStart : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("firststart")};

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void theWizardSetsUpAnAccountWhoseFolderSyncs()
    {
        _journey.alice()->files().writeFile(QStringLiteral("Documents/welcome.txt"), "welcome");
        _journey.alice()->files().writeFile(QStringLiteral("notes.txt"), "notes");
        const QString folder = _journey.home() + QStringLiteral("/Chosen folder");
        QVERIFY(QDir().mkpath(folder));

        // The wizard opens on the server's address.
        _journey.startProgram();
        const Path address{Find::name(QStringLiteral("leUrl"))};
        QVERIFY2(_journey.waitShown(address), _journey.logTail().constData());
        _journey.picture(QStringLiteral("wizard"));
        // The tray icon comes up beside the wizard, before any account.
        QVERIFY2(QTest::qWaitFor([this] { return !_journey.desktop().registeredItems().isEmpty(); }, 30000), _journey.logTail().constData());
        QVERIFY(_journey.typeInto(address, _journey.url().toString()));
        QVERIFY(_journey.waitUntil(address, [this](const Seen &seen) { return seen.text() == _journey.url().toString(); }, {QStringLiteral("text")}));
        _journey.picture(QStringLiteral("server-address"));
        // The hint under the address shows all its lines.
        QVERIFY(_journey.waitUntil({Find::name(QStringLiteral("serverAddressDescriptionLabel"))},
            [](const Seen &seen) { return seen.shown && seen.props.value(QLatin1String("textFits")).toBool(); }, {QStringLiteral("textFits")}));
        QVERIFY(_journey.click(button(QStringLiteral("Next"))));

        // Its certificate is nobody's: the user trusts it, once.
        const Path certificate{Find::name(QStringLiteral("FHX__SslErrorDialog"))};
        QVERIFY2(_journey.waitShown(certificate), _journey.logTail().constData());
        _journey.picture(QStringLiteral("certificate"));
        QVERIFY(_journey.click({Find::name(QStringLiteral("_cbTrustConnect"))}));
        QVERIFY(_journey.click({Find::name(QStringLiteral("_dialogButtonBox")), Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("OK"))}));
        QVERIFY(_journey.waitGone(certificate));

        // The login page opens in the browser, where alice grants access;
        // back in the wizard, it goes on.
        QVERIFY2(QTest::qWaitFor([this] { return !_journey.browserLinks().isEmpty(); }, 30000), _journey.logTail().constData());
        QTRY_COMPARE_WITH_TIMEOUT(_journey.browser().loadedStatuses(), QList<int>{200}, 30000);
        _journey.picture(QStringLiteral("browser-login"));
        QVERIFY(_journey.click({Find::name(QStringLiteral("Flow2AuthWidget")), Find::name(QStringLiteral("label"))}));
        _journey.closeBrowserWindow();

        // The folder, chosen in the file dialog.
        const Path choose{Find::name(QStringLiteral("pbSelectLocalFolder"))};
        QVERIFY2(_journey.waitShown(choose), _journey.logTail().constData());
        _journey.picture(QStringLiteral("folder-page"));
        QVERIFY(_journey.click(choose));
        QVERIFY(_journey.typeInto({Find::type(QStringLiteral("QFileDialog")), Find::name(QStringLiteral("fileNameEdit"))}, folder));
        _journey.picture(QStringLiteral("folder-dialog"));
        QVERIFY(UserInput::keys(QStringLiteral("Return")));
        QVERIFY(_journey.waitGone({Find::type(QStringLiteral("QFileDialog"))}));
        QVERIFY(_journey.click({Find::name(QStringLiteral("rSyncEverything"))}));
        _journey.picture(QStringLiteral("folder-chosen"));
        QVERIFY(_journey.click(button(QStringLiteral("Connect"))));

        // The first sync brings the server's files.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/Documents/welcome.txt")), QByteArray("welcome"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/notes.txt")), QByteArray("notes"), 30000);
        // The new account's tray window opens by itself.
        QVERIFY(_journey.waitShown({Find::name(QStringLiteral("trayWindowMainItem"))}));
        QVERIFY(_journey.waitUntil({Find::name(QStringLiteral("syncStatusText"))},
            [](const Seen &seen) { return seen.text() == QLatin1String("All synced!"); }, {QStringLiteral("text")}));
        _journey.picture(QStringLiteral("first-sync"));

        // The certificate was asked about once, and the account keeps it.
        QVERIFY(!_journey.probe().find(certificate)->shown);
        QCOMPARE(_journey.browserLinks().size(), 1);
        QSettings settings(_journey.program().confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        const QStringList keys = settings.allKeys().filter(QStringLiteral("CaCertificates"));
        QCOMPARE(keys.size(), 1);
        QVERIFY(settings.value(keys.first()).toByteArray().contains(_journey.server().certificate().toPem().mid(30, 40)));
    }
};

JOURNEY_MAIN(TestFirstStart)
#include "tst_firststart.moc"
