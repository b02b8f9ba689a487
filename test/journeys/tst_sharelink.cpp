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

    // All of the item is on the screen, inside the tray window: nothing of
    // it cut by the window's edge.
    bool shownWhole(const Path &path)
    {
        const auto seen = _journey.probe().find(path, {QStringLiteral("width"), QStringLiteral("height")});
        if (!seen || !seen->shown) {
            return false;
        }
        const int width = qFloor(seen->props.value(QStringLiteral("width")).toDouble());
        const int height = qFloor(seen->props.value(QStringLiteral("height")).toDouble());
        if (seen->rect.width() < width || seen->rect.height() < height) {
            qWarning("only %dx%d of %dx%d shows", seen->rect.width(), seen->rect.height(), width, height);
            return false;
        }
        // Within the tray window's border, not up against its edge.
        const auto window = _journey.probe().find({Find::name(QStringLiteral("trayWindowMainItem"))});
        if (!window || !window->rect.adjusted(1, 1, -1, -1).contains(seen->rect)) {
            qWarning("it reaches the tray window's edge");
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

    // The server's apps, from the header's apps button: the menu shows
    // inside the tray window, its entries whole.
    void theAppsMenuShowsWhole()
    {
        QVERIFY(_journey.openTrayWindow());
        QVERIFY(_journey.click({Find::name(QStringLiteral("appsButton"))}));
        const Path entry{Find::name(QStringLiteral("appEntry_Files"))};
        QVERIFY(_journey.waitShown(entry));
        QVERIFY(_journey.probe().settle());
        _journey.picture(QStringLiteral("apps-menu"));
        QVERIFY(shownWhole(entry));
        QVERIFY(UserInput::keys(QStringLiteral("Escape")));
        QVERIFY(_journey.waitGone(entry));
    }

    void aLinkMadeFromTheActivityIsCopied()
    {
        QVERIFY(_journey.openTrayWindow());
        _journey.picture(QStringLiteral("tray-window"));
        const Path activity{Find::name(QStringLiteral("activityItem_*")).has(Find::name(QStringLiteral("activityTitle")).text(QStringLiteral("Synced report.txt")))};
        QVERIFY(_journey.click(Path(activity) << Find::name(QStringLiteral("fileDetailsButton"))));
        // The menu opens inside the tray window, beside the button.
        const Path details{Find::name(QStringLiteral("fileDetailsEntry"))};
        QVERIFY(_journey.waitShown(details));
        QVERIFY(_journey.probe().settle());
        _journey.picture(QStringLiteral("file-details-menu"));
        QVERIFY(shownWhole(details));
        QVERIFY(_journey.click(details));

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
