// The program runs with its log in a file the user named ("--logfile"). A
// start on another configuration folder is turned away and changes nothing
// of it; a second start of the program, here "tessarine --quit", hands its
// command line to the running one, which ends. The log keeps every line it
// had, and goes on after them.

#include "journey.h"

#include "programprocess.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtTest/QtTest>

using namespace Journeys;

class TestSecondStart : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("secondstart")};

    QByteArray logFileContent() const
    {
        QFile file(_journey.logFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        _journey.setLogFile(_journey.home() + QStringLiteral("/tessarine.log"));
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Another configuration, with an account set-up of its own, started
    // while this one runs: it is turned away at once with a word why, and
    // the running one goes on as it was, its accounts, its log and its
    // windows untouched.
    void aStartOnAnotherConfigurationLeavesTheRunningOneAlone()
    {
        const QByteArray logBefore = logFileContent();
        const QString other = _journey.home() + QStringLiteral("/other");
        Fixtures::ProgramProcess second(_journey.home());
        second.start({QStringLiteral("--confdir"), other, QStringLiteral("--logfile"), _journey.home() + QStringLiteral("/other.log"),
                         QStringLiteral("--serverurl"), _journey.url().toString(), QStringLiteral("--userid"), QStringLiteral("bob"),
                         QStringLiteral("--apppassword"), QStringLiteral("bobs-app-password"), QStringLiteral("--localdirpath"),
                         _journey.home() + QStringLiteral("/Bob")},
            false);
        const int exitCode = second.waitForExit(30000);
        QVERIFY2(exitCode != 0 && exitCode != -1000, second.outputAndErrors().constData());
        QVERIFY2(second.errors().contains("is running already on another configuration folder"), second.outputAndErrors().constData());

        // Nothing of it reached the running one: no question about a
        // certificate, no account, no other log file.
        const Path certificate{Find::name(QStringLiteral("FHX__SslErrorDialog"))};
        for (QDeadlineTimer deadline(3000); !deadline.hasExpired(); QTest::qWait(100)) {
            const auto question = _journey.probe().find(certificate);
            QVERIFY2(!question || !question->shown, "the running program asks about the other configuration's server");
        }
        _journey.picture(QStringLiteral("other-configuration-refused"));
        QVERIFY(_journey.programRunning());
        const QSettings settings(_journey.home() + QStringLiteral("/conf/tessarine.cfg"), QSettings::IniFormat);
        QCOMPARE(settings.allKeys().filter(QStringLiteral("dav_user")).size(), 1);
        QVERIFY(!QFileInfo::exists(_journey.home() + QStringLiteral("/other.log")));
        QVERIFY(!QFileInfo::exists(_journey.home() + QStringLiteral("/Bob")));
        const QByteArray logAfter = logFileContent();
        QVERIFY(logAfter.startsWith(logBefore));
        QVERIFY2(!logAfter.mid(logBefore.size()).contains("bob"), logAfter.mid(logBefore.size()).constData());
    }

    void aSecondStartLeavesTheRunningOnesLogWhole()
    {
        _journey.picture(QStringLiteral("running"));
        const QByteArray before = logFileContent();
        QVERIFY2(before.contains(": Success"), before.right(2000).constData());
        const qsizetype linesBefore = before.count('\n');

        // As a user types it in a terminal: the same user, no options of the
        // running program's.
        Fixtures::ProgramProcess second(_journey.home());
        second.start({QStringLiteral("--quit")}, false);
        QCOMPARE(second.waitForExit(), 0);
        QCOMPARE(_journey.program().waitForExit(), 0);
        _journey.picture(QStringLiteral("ended"));

        const QByteArray after = logFileContent();
        QVERIFY2(after.startsWith(before), qPrintable(QStringLiteral("the log went from %1 lines to %2:\n%3")
                                                          .arg(linesBefore)
                                                          .arg(after.count('\n'))
                                                          .arg(QString::fromUtf8(after.left(2000)))));
        // It went on in the same file: the logging set up again for the
        // forwarded command line writes after the rest.
        QVERIFY(after.indexOf("##################", before.size()) > 0);
    }
};

JOURNEY_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
