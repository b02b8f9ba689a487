// A local file whose name the server cannot take: the tray window tells of
// it with "Rename file", the user types a new name into the dialog that
// opens, and the file syncs under it. Several such names at once are told
// in one notification and as what they are, never as conflicts.

#include "journey.h"
#include "settingswindow.h"

#include "serverstate.h"
#include "serveruser.h"

#include <QtTest/QtTest>

using namespace Journeys;

class TestInvalidName : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("invalidname")};

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        // The server forbids the colon: the name is invalid by its rules,
        // whatever this file system allows.
        _journey.server().state().setCapability(QStringLiteral("files/forbidden_filename_characters"), QJsonArray{QStringLiteral(":")});
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void anInvalidNameIsRenamedFromTheTray()
    {
        const QString invalid = QStringLiteral("plan: draft.txt");
        {
            QFile file(_journey.syncFolder() + QLatin1Char('/') + invalid);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("the plan") > 0);
        }
        const Path rename{Find::name(QStringLiteral("activityActionButton_Rename file"))};
        QVERIFY2(_journey.waitShown(rename), _journey.logTail().constData());
        _journey.picture(QStringLiteral("invalid-name"));

        // The error reads whole in the list, on as many lines as it takes.
        const Path info{Find::name(QStringLiteral("activityItem_*")).has(Find::name(QStringLiteral("activityTitle")).text(invalid)),
            Find::name(QStringLiteral("activityInfo"))};
        const auto error = _journey.waitShown(info, {QStringLiteral("text"), QStringLiteral("truncated"), QStringLiteral("lineCount")});
        QVERIFY(error);
        QVERIFY2(!error->props.value(QStringLiteral("truncated")).toBool(), qPrintable(error->text()));
        QVERIFY2(error->props.value(QStringLiteral("lineCount")).toInt() > 1, qPrintable(error->text()));
        QVERIFY(_journey.serverFile(invalid).isNull());

        QVERIFY(_journey.click(rename));
        const Path dialog{Find::type(QStringLiteral("FHX::InvalidFilenameDialog"))};
        QVERIFY(_journey.waitShown(dialog));
        // The user types the new name at once, without a click into the
        // field, and confirms it with Enter; the name's spaces and the Enter
        // go to the field, not to a button.
        const Path field = Path(dialog) << Find::name(QStringLiteral("filenameLineEdit"));
        QVERIFY(_journey.waitUntil(field, [](const Seen &seen) { return seen.shown && seen.enabled && seen.windowActive; }));
        _journey.picture(QStringLiteral("rename-dialog"));
        QVERIFY(UserInput::type(QStringLiteral("plan - draft.txt")));
        QVERIFY2(_journey.waitUntil(field, [](const Seen &seen) { return seen.text() == QLatin1String("plan - draft.txt"); }, {QStringLiteral("text")}),
            _journey.logTail().constData());
        _journey.picture(QStringLiteral("new-name"));
        QVERIFY(UserInput::keys(QStringLiteral("Return")));
        QVERIFY(_journey.waitGone(dialog));

        // Renamed here, and synced under the new name.
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("plan - draft.txt")), QByteArray("the plan"), 30000);
        QVERIFY(!QFile::exists(_journey.syncFolder() + QLatin1Char('/') + invalid));
        QCOMPARE(_journey.localFile(QStringLiteral("plan - draft.txt")), QByteArray("the plan"));
        QVERIFY(_journey.openTrayWindow());
        QVERIFY(_journey.waitGone(rename));
        _journey.picture(QStringLiteral("renamed"));
    }

    void namesWithControlCharactersAreToldOnceAndRenamedByTyping()
    {
        const QString folder = QStringLiteral("bells");
        const QStringList names{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        const auto pathOf = [&folder](const QString &name) -> QString { return folder + QStringLiteral("/bell\x01") + name + QStringLiteral(".txt"); };
        // As the windows show it: no font draws the control character, so
        // it shows as the replacement character, not as an empty box.
        const auto shownPathOf = [&folder](const QString &name) -> QString {
            return folder + QStringLiteral("/bell") + QChar(QChar::ReplacementCharacter) + name + QStringLiteral(".txt");
        };
        const auto hasControlCharacter = [](const QString &text) {
            return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\n'); });
        };
        const qsizetype notifiedBefore = _journey.desktop().notifications().size();
        // The three arrive at once, in a folder moved in, so one run finds
        // them all.
        {
            const QString outside = _journey.home() + QLatin1Char('/') + folder;
            QVERIFY(QDir().mkpath(outside));
            for (const QString &name : names) {
                QFile file(_journey.home() + QLatin1Char('/') + pathOf(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
                QVERIFY(file.write("ding " + name.toUtf8()) > 0);
            }
            QVERIFY(QDir().rename(outside, _journey.syncFolder() + QLatin1Char('/') + folder));
        }
        const auto renameButton = [](const QString &path) {
            return Path{Find::name(QStringLiteral("activityItem_*")).has(Find::name(QStringLiteral("activityTitle")).text(path)),
                Find::name(QStringLiteral("activityActionButton_Rename file"))};
        };
        QVERIFY(_journey.openTrayWindow());
        for (const QString &name : names) {
            QVERIFY2(_journey.waitShown(renameButton(shownPathOf(name))), _journey.logTail().constData());
        }
        _journey.picture(QStringLiteral("three-refused-names"));

        // One notification for the three, in the user's words.
        QTRY_VERIFY_WITH_TIMEOUT(_journey.desktop().notifications().size() > notifiedBefore, 30000);
        const auto told = _journey.desktop().notifications().mid(notifiedBefore);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.constFirst().summary, QStringLiteral("3 file names not allowed"));
        QVERIFY2(told.constFirst().body.endsWith(QStringLiteral("and 2 other files to sync them.")), qPrintable(told.constFirst().body));
        QVERIFY2(told.constFirst().body.contains(QStringLiteral("bell") + QChar(QChar::ReplacementCharacter)) && !hasControlCharacter(told.constFirst().body),
            qPrintable(told.constFirst().body));

        // The tray icon tells which items failed and why; nothing of
        // conflicts, for there is none.
        QString toolTip;
        QTRY_VERIFY_WITH_TIMEOUT((toolTip = _journey.trayToolTip()).contains(QStringLiteral("could not be synced because of their names")), 30000);
        QVERIFY2(!toolTip.contains(QStringLiteral("conflict"), Qt::CaseInsensitive), qPrintable(toolTip));
        QVERIFY2(toolTip.contains(shownPathOf(names.constFirst()) + QStringLiteral(": File name contains at least one invalid character"))
                || toolTip.contains(shownPathOf(names.constLast()) + QStringLiteral(": File name contains at least one invalid character")),
            qPrintable(toolTip));
        QVERIFY2(!hasControlCharacter(toolTip), qPrintable(toolTip));

        // The first one renamed by typing: the dialog takes the keys at once.
        QVERIFY(_journey.click(renameButton(shownPathOf(names.constFirst()))));
        const Path dialog{Find::type(QStringLiteral("FHX::InvalidFilenameDialog"))};
        QVERIFY(_journey.waitShown(dialog));
        const Path field = Path(dialog) << Find::name(QStringLiteral("filenameLineEdit"));
        QVERIFY2(_journey.waitUntil(field, [](const Seen &seen) { return seen.shown && seen.enabled && seen.windowActive; }),
            qPrintable(_journey.probe().find(Path(dialog) << Find::name(QStringLiteral("errorLabel")), {QStringLiteral("text")}).value_or(Seen()).text()));
        _journey.picture(QStringLiteral("control-character-rename-dialog"));
        QVERIFY(UserInput::type(QStringLiteral("bell one.txt")));
        QVERIFY(_journey.waitUntil(field, [](const Seen &seen) { return seen.text() == QLatin1String("bell one.txt"); }, {QStringLiteral("text")}));
        QVERIFY(UserInput::keys(QStringLiteral("Return")));
        QVERIFY(_journey.waitGone(dialog));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(folder + QStringLiteral("/bell one.txt")), QByteArray("ding one"), 30000);
        QVERIFY(!QFile::exists(_journey.syncFolder() + QLatin1Char('/') + pathOf(names.constFirst())));
        QVERIFY(_journey.openTrayWindow());
        QVERIFY(_journey.waitGone(renameButton(shownPathOf(names.constFirst()))));
        _journey.picture(QStringLiteral("control-character-renamed"));
        // The runs since told nothing new of the two left.
        QCOMPARE(_journey.desktop().notifications().size(), notifiedBefore + 1);

        // The folder's box in the settings tells of the two left, not of
        // conflicts (the box is painted: its picture shows it).
        SettingsWindow settings(_journey);
        QVERIFY(settings.open());
        QVERIFY(settings.choosePage(QStringLiteral("alice*")));
        QVERIFY(settings.folderListRow(QStringLiteral("Tessarine")));
        _journey.picture(QStringLiteral("settings-two-refused-names"));
    }

    // A name with a blank at its end is one the program mends itself: it
    // renames the file, and the user can still find out so once the file
    // synced under its new name and later runs went by.
    void aFileRenamedForItsTrailingBlankStaysTold()
    {
        const qsizetype notifiedBefore = _journey.desktop().notifications().size();
        {
            const QString outside = _journey.home() + QStringLiteral("/memo.txt ");
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("memo") > 0);
            file.close();
            QVERIFY(QFile::rename(outside, _journey.syncFolder() + QStringLiteral("/memo.txt ")));
        }
        const QString told = QStringLiteral("Filename contains trailing spaces. It was renamed to \"memo.txt\".");
        const Path notice{Find::name(QStringLiteral("activityItem_*")).has(Find::name(QStringLiteral("activityTitle")).text(QStringLiteral("memo.txt "))),
            Find::name(QStringLiteral("activityInfo")).text(told)};
        QVERIFY(_journey.openTrayWindow());
        QVERIFY2(_journey.waitShown(notice), _journey.logTail().constData());
        _journey.picture(QStringLiteral("renamed-for-its-blank"));

        // Under its new name it goes up with the next run.
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("memo.txt")), QByteArray("memo"), 60000);
        QVERIFY(!QFile::exists(_journey.syncFolder() + QStringLiteral("/memo.txt ")));
        // And one more run, for a file of the user's.
        {
            QFile file(_journey.syncFolder() + QStringLiteral("/later.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("later") > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("later.txt")), QByteArray("later"), 60000);

        QVERIFY(_journey.openTrayWindow());
        QVERIFY2(_journey.waitShown(notice, {}, 5000), "the notice of the rename went with the next runs");
        _journey.picture(QStringLiteral("rename-still-told"));
        const auto notifications = _journey.desktop().notifications().mid(notifiedBefore);
        const bool notified = std::any_of(notifications.cbegin(), notifications.cend(),
            [&told](const auto &notification) { return notification.summary == told && notification.body == QLatin1String("memo.txt "); });
        QVERIFY2(notified, notifications.isEmpty() ? "no notification" : qPrintable(notifications.constLast().summary));
    }
};

JOURNEY_MAIN(TestInvalidName)
#include "tst_invalidname.moc"
