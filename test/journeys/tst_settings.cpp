// The settings window from the tray: each of its pages shows whole when it
// opens, without a row cut at the bottom. On the account's page the user
// removes the folder's sync connection; the folder keeps the user's files
// and nothing of the program's own.

#include "journey.h"

#include "serveruser.h"

#include <QtTest/QtTest>

using namespace Journeys;

class TestSettings : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("settings")};

    static Path settingsWindow() { return {Find::name(QStringLiteral("Settings"))}; }
    static Path folderList() { return Path(settingsWindow()) << Find::name(QStringLiteral("_folderList")); }
    static Path pageButton(const QString &text) { return Path(settingsWindow()) << Find::name(QStringLiteral("settingsdialog_toolbutton_") + text); }

    // The folder list's row whose tool tip tells of `text`, once it stays in place.
    std::optional<QRect> folderListRow(const QString &text)
    {
        std::optional<QRect> last;
        const auto rowIn = [&text](const Seen &list) -> std::optional<QRect> {
            for (const QJsonValue &value : list.props.value(QLatin1String("rows")).toArray()) {
                const QJsonObject row = value.toObject();
                if (list.shown && row.value(QLatin1String("toolTip")).toString().contains(text)) {
                    return QRect(row.value(QLatin1String("x")).toInt(), row.value(QLatin1String("y")).toInt(), row.value(QLatin1String("width")).toInt(),
                        row.value(QLatin1String("height")).toInt());
                }
            }
            return std::nullopt;
        };
        const auto settled = _journey.waitUntil(
            folderList(),
            [&](const Seen &seen) {
                const auto row = rowIn(seen);
                const bool inPlace = row && row == last;
                last = row;
                return inPlace;
            },
            {QStringLiteral("rows")});
        return settled ? last : std::nullopt;
    }

    // The page is chosen in the navigation and shows without a scroll bar:
    // all of it is in the window.
    bool pageShowsWhole(const QString &button)
    {
        const auto chosen = [](const Seen &seen) { return seen.shown && seen.props.value(QLatin1String("checked")).toBool(); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (_journey.waitUntil(pageButton(button), chosen, {QStringLiteral("checked")}, 2000)) {
                break;
            }
            if (!_journey.click(pageButton(button))) {
                return false;
            }
        }
        if (!_journey.probe().settle()) {
            return false;
        }
        const auto bar = _journey.probe().find(Path(settingsWindow())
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
        QVERIFY(_journey.waitShown(settingsWindow()));
        _journey.picture(QStringLiteral("settings"));

        QVERIFY(pageShowsWhole(QStringLiteral("General")));
        _journey.picture(QStringLiteral("general"));
        QVERIFY(pageShowsWhole(QStringLiteral("alice*")));
        QVERIFY(_journey.waitShown(folderList()));
        _journey.picture(QStringLiteral("account"));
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
        const auto row = folderListRow(QStringLiteral("Tessarine"));
        QVERIFY(row);
        QVERIFY(UserInput::moveTo(row->center()) && UserInput::rightClick());
        const Path remove{Find::type(QStringLiteral("QMenu")), Find::type(QStringLiteral("QAction")).text(QStringLiteral("Remove folder sync connection"))};
        QVERIFY(_journey.waitShown(remove));
        _journey.picture(QStringLiteral("folder-menu"));
        QVERIFY(_journey.click(remove));
        const Path box{Find::type(QStringLiteral("QMessageBox"))};
        const auto question = _journey.waitShown(box, {QStringLiteral("text")});
        QVERIFY(question);
        QVERIFY2(question->text().contains(QLatin1String("This will <b>not</b> delete any files.")), qPrintable(question->text()));
        _journey.picture(QStringLiteral("confirm-removal"));
        QVERIFY(_journey.click(Path(box) << Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("Remove Folder Sync Connection"))));
        QVERIFY(_journey.waitGone(box));

        // The folder leaves the list; what is left in it is the user's.
        QVERIFY(_journey.waitUntil(folderList(), [](const Seen &seen) { return seen.shown && seen.props.value(QLatin1String("rows")).toArray().size() <= 1; },
            {QStringLiteral("rows")}));
        _journey.picture(QStringLiteral("folder-removed"));
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList{QStringLiteral("notes.txt"), QStringLiteral("own.txt")}));
        QCOMPARE(_journey.localFile(QStringLiteral("own.txt")), QByteArray("mine"));
    }
};

JOURNEY_MAIN(TestSettings)
#include "tst_settings.moc"
