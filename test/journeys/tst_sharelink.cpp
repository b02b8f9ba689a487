// From the tray window to a public link: a synced file's activity opens its
// details in the tray, the sharing tab makes a link on the server, and the
// copy button puts that link on the clipboard for the user to paste.

#include "journey.h"

#include "serveremulator.h"
#include "serverstate.h"
#include "shareregistry.h"

#include <QtGui/QClipboard>
#include <QtTest/QtTest>

using namespace Journeys;

class TestShareLink : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("sharelink")};

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        // A server with public links.
        _journey.server().state().setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        _journey.server().state().setCapability(QStringLiteral("files_sharing/public/enabled"), true);
        _journey.alice()->files().writeFile(QStringLiteral("report.txt"), "the report");
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void aLinkMadeFromTheActivityIsCopied()
    {
        _journey.picture(QStringLiteral("tray-window"));
        const Path activity{Find::name(QStringLiteral("activityItem_*")).has(Find::name(QStringLiteral("activityTitle")).text(QStringLiteral("Synced report.txt")))};
        QVERIFY(_journey.click(Path(activity) << Find::name(QStringLiteral("fileDetailsButton"))));
        QVERIFY(_journey.click({Find::name(QStringLiteral("fileDetailsEntry"))}));

        // The file's details open in the tray window, on its sharing tab.
        QVERIFY(_journey.waitUntil({Find::name(QStringLiteral("fileDetailsPage")), Find::name(QStringLiteral("fileName"))},
            [](const Seen &seen) { return seen.shown && seen.text() == QLatin1String("report.txt"); }, {QStringLiteral("text")}));
        _journey.picture(QStringLiteral("file-details"));
        QVERIFY(_journey.click({Find::name(QStringLiteral("sharingTab"))}));
        QVERIFY(_journey.click({Find::name(QStringLiteral("shareView")), Find::name(QStringLiteral("createLinkButton"))}));

        // The server holds one link to the file.
        FHX::Emulator::ShareRegistry &shares = _journey.server().state().shares();
        QTRY_COMPARE_WITH_TIMEOUT(shares.ownedBy(QStringLiteral("alice")).size(), 1, 30000);
        const FHX::Emulator::Share *share = shares.ownedBy(QStringLiteral("alice")).constFirst();
        const QString token = share->token;
        QVERIFY(!token.isEmpty());

        // Copied from its row, it is on the desktop's clipboard.
        QGuiApplication::clipboard()->clear();
        const Path copy{Find::name(QStringLiteral("shareView")), Find::name(QStringLiteral("shareDelegate_%1").arg(share->id)),
            Find::name(QStringLiteral("copyLinkButton"))};
        QVERIFY(_journey.waitUntil(copy, [](const Seen &seen) { return seen.shown && seen.enabled; }));
        _journey.picture(QStringLiteral("link-made"));
        QVERIFY(_journey.click(copy));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/s/") + token), 30000);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(_journey.url().toString()));
        _journey.picture(QStringLiteral("link-copied"));
    }
};

JOURNEY_MAIN(TestShareLink)
#include "tst_sharelink.moc"
