// Pause and resume from the tray window's account menu: while paused the
// window says so and nothing is uploaded; resumed, what changed meanwhile
// syncs. On this display, where OpenGL could only draw on the CPU, the
// windows are drawn without loading an OpenGL driver.

#include "journey.h"

#include "fault.h"
#include "serverstate.h"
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

    // While paused the header offers what helps: "Resume", not "Sync now"
    // (a run the pause would hold back); a click on it resumes.
    void pausedTheHeaderOffersResume()
    {
        QVERIFY(chooseFromAccountMenu(QStringLiteral("Pause sync for all")));
        QVERIFY(statusReads(QStringLiteral("Sync paused")));
        const Path resume{Find::name(QStringLiteral("resumeSyncButton"))};
        QVERIFY(_journey.waitShown(resume));
        QVERIFY(_journey.waitGone({Find::name(QStringLiteral("syncNowButton"))}));
        _journey.picture(QStringLiteral("paused-header"));
        {
            QFile file(_journey.syncFolder() + QStringLiteral("/resumed from the header.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("resumed") > 0);
        }
        QVERIFY(_journey.click(resume));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(QStringLiteral("resumed from the header.txt")), QByteArray("resumed"), 30000);
        QVERIFY(statusReads(QStringLiteral("All synced!")));
        QVERIFY(_journey.waitShown({Find::name(QStringLiteral("syncNowButton"))}));
        QVERIFY(_journey.waitGone(resume));
        _journey.picture(QStringLiteral("resumed-header"));
    }

    // Items that keep failing are still told once the sync is resumed: the
    // runs after it, which skip them until their next try, do not make the
    // sync "successful".
    void resumedTheFailingItemsAreStillTold()
    {
        // The server refuses both uploads, every time.
        _journey.server().addFault(FHX::Emulator::Fault::on("PUT", QStringLiteral("*/refused *")).withStatus(500));
        auto clearFaults = qScopeGuard([this] { _journey.server().state().faults().clear(); });
        const qsizetype failedFrom = _journey.log().size();
        for (const char *name : {"refused one.txt", "refused two.txt"}) {
            QFile file(_journey.syncFolder() + QLatin1Char('/') + QString::fromLatin1(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("refused") > 0);
        }
        QVERIFY(_journey.waitForLog("SyncEngine finished with ERROR", 60000, failedFrom));

        QVERIFY(chooseFromAccountMenu(QStringLiteral("Pause sync for all")));
        QVERIFY(statusReads(QStringLiteral("Sync paused")));
        const qsizetype logFrom = _journey.log().size();
        QVERIFY(chooseFromAccountMenu(QStringLiteral("Resume sync for all")));
        QVERIFY(_journey.waitForLog("*** Start syncing", 60000, logFrom));
        QVERIFY(_journey.waitForLog("SyncEngine finished", 60000, logFrom));
        // The window and the icon's tool tip say what the rows below say.
        QVERIFY(statusReads(QStringLiteral("Some files could not be synced!")));
        QString toolTip;
        QTRY_VERIFY_WITH_TIMEOUT((toolTip = _journey.trayToolTip()).contains(QStringLiteral("Some files could not be synced!")), 30000);
        _journey.picture(QStringLiteral("resumed-with-failing-items"));
        QVERIFY2(!toolTip.contains(QStringLiteral("Last sync was successful.")), qPrintable(toolTip));
    }

    void drawnWithoutOpenGlDriver()
    {
        // Xvfb lets no client render directly; a driver loaded here would
        // only rasterise on the CPU, and stay resident for the whole run.
        QVERIFY(_journey.openTrayWindow());
        QVERIFY(_journey.click({Find::name(QStringLiteral("currentAccountButton"))}));
        QVERIFY(_journey.waitShown({Find::name(QStringLiteral("pauseSyncEntry"))}).has_value());
        _journey.picture(QStringLiteral("account menu"));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(_journey.program().process().processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QStringList drivers;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QByteArray file = line.mid(line.lastIndexOf('/') + 1);
            const bool driver = file.contains("_dri.so") || file.startsWith("libLLVM") || file.startsWith("libgallium")
                || file.startsWith("libGLX_") || file.startsWith("libEGL_");
            if (driver && !drivers.contains(QString::fromUtf8(file))) {
                drivers.append(QString::fromUtf8(file));
            }
        }
        QVERIFY2(drivers.isEmpty(), qPrintable(drivers.join(QStringLiteral(", "))));
    }
};

JOURNEY_MAIN(TestPauseResume)
#include "tst_pauseresume.moc"
