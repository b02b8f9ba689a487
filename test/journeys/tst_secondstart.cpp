// The program runs with its log in a file the user named ("--logfile"); a
// second start of the program, here "tessarine --quit", hands its command
// line to the running one, which ends. The log keeps every line it had, and
// goes on after them.

#include "journey.h"

#include "programprocess.h"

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
