// A local file whose name the server cannot take: the tray window tells of
// it with "Rename file", the user types a new name into the dialog that
// opens, and the file syncs under it.

#include "journey.h"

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
};

JOURNEY_MAIN(TestInvalidName)
#include "tst_invalidname.moc"
