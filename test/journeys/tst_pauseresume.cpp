// Pause and resume from the tray window's account menu: while paused the
// window says so and nothing is uploaded; resumed, what changed meanwhile
// syncs.

#include "journey.h"

#include "serveruser.h"

#include <QtTest/QtTest>

using namespace Journeys;

class TestPauseResume : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("pauseresume")};

    bool chooseFromAccountMenu(const QString &entry)
    {
        const Path item{Find::name(QStringLiteral("pauseSyncEntry")).text(entry)};
        return _journey.openTrayWindow() && _journey.click({Find::name(QStringLiteral("currentAccountButton"))}) && _journey.click(item);
    }

    bool statusReads(const QString &text)
    {
        return _journey
            .waitUntil({Find::name(QStringLiteral("syncStatusText"))}, [&text](const Seen &seen) { return seen.shown && seen.text() == text; },
                {QStringLiteral("text")})
            .has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void pausedNothingSyncsResumedItDoes()
    {
        QVERIFY(chooseFromAccountMenu(QStringLiteral("Pause sync for all")));
        QVERIFY(statusReads(QStringLiteral("Sync paused")));
        _journey.picture(QStringLiteral("paused"));

        const qsizetype logFrom = _journey.log().size();
        {
            QFile file(_journey.syncFolder() + QStringLiteral("/while paused.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("written while paused") > 0);
        }
        // The program saw the change and kept it for later.
        QVERIFY(_journey.waitForLog("while paused.txt", 30000, logFrom));
        QTest::qWait(2000);
        QVERIFY(_journey.serverFile(QStringLiteral("while paused.txt")).isNull());
        QVERIFY(statusReads(QStringLiteral("Sync paused")));

        QVERIFY(chooseFromAccountMenu(QStringLiteral("Resume sync for all")));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("while paused.txt")), QByteArray("written while paused"), 30000);
        QVERIFY(statusReads(QStringLiteral("All synced!")));
        _journey.picture(QStringLiteral("resumed"));
    }
};

JOURNEY_MAIN(TestPauseResume)
#include "tst_pauseresume.moc"
