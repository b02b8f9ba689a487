// A local file whose name the server cannot take: the tray window tells of
// it with "Rename file", the user gives a new name in the dialog that
// opens, and the file syncs under it.

#include "journey.h"

#include "serveruser.h"

#include <QtCore/QJsonArray>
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
        // A colon is a valid name here; this server forbids it.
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
        QVERIFY(_journey.serverFile(invalid).isNull());

        QVERIFY(_journey.click(rename));
        const Path dialog{Find::type(QStringLiteral("FHX::InvalidFilenameDialog"))};
        QVERIFY(_journey.waitShown(dialog));
        QVERIFY(_journey.typeInto(Path(dialog) << Find::name(QStringLiteral("filenameLineEdit")), QStringLiteral("plan - draft.txt")));
        const Path ok = Path(dialog) << Find::name(QStringLiteral("buttonBox")) << Find::type(QStringLiteral("QPushButton")).text(QStringLiteral("Rename file"));
        _journey.picture(QStringLiteral("new-name"));
        QVERIFY(_journey.click(ok));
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
