// Limits the propagator reads from the environment once per process: the
// free local space downloads must leave and the bounds of the error
// blacklist's pauses. Each case runs this program again as a child with its
// own environment.

#include "common/syncjournaldb.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "propagator/blacklist.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>

using namespace FHX;

namespace {

// The program plays two parts, chosen in main: given this argument it prints the limits and
// leaves, otherwise it runs the test class. Each test slot hands a list of NAME=value settings to
// runChild, which starts the same executable again with that environment and returns the line
// printLimits wrote. The slots then cut the line at its spaces: fields 0 to 3 are the limits,
// field 4 is the result of the disk check. The field order in printLimits and the indices in the
// slots must therefore change together.
const char childArgument[] = "--print-limits";

// The child's part: the limits as this process reads them, on one line.
int printLimits()
{
    QTemporaryDir localDir;
    QTemporaryDir dbDir;
    SyncJournalDb journal(dbDir.filePath(QStringLiteral(".sync_journal.db")));
    QSet<QString> exclusions;
    FernholdPropagator propagator(AccountFixture::makeAccount(), localDir.path(), QStringLiteral("/"), &journal, exclusions);
    propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());

    SyncFileItem item;
    item._file = QStringLiteral("a");
    item._status = SyncFileItem::NormalError;
    // With no earlier entry to build on, a 500 yields the shortest pause and a 413 the longest, so
    // these two items make both bounds visible: 25 and 86400 when nothing is set.
    item._httpErrorCode = 500;
    const qint64 shortest = createBlacklistEntry({}, item)._ignoreDuration;
    item._httpErrorCode = 413;
    const qint64 longest = createBlacklistEntry({}, item)._ignoreDuration;

    // The casts make each variadic argument match its conversion: %lld needs long long and %d
    // needs int.
    std::printf("%lld %lld %lld %lld %d\n", static_cast<long long>(FernholdPropagator::freeSpaceLimit()),
        static_cast<long long>(FernholdPropagator::criticalFreeSpaceLimit()), static_cast<long long>(shortest),
        static_cast<long long>(longest), static_cast<int>(propagator.diskSpaceCheck()));
    return 0;
}

} // namespace

class TestPropagatorLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs the child's settings with the first four printed fields: free-space limit,
    // critical limit, shortest pause, longest pause. Names a row leaves out are unset in the
    // child.
    void limitsFromTheEnvironment_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("limits");

        QTest::newRow("unset limits give their defaults")
            << QStringList {} << QStringLiteral("1000000000 512000000 25 86400");
        QTest::newRow("a critical limit above the free-space limit is cut down to it")
            << QStringList { QStringLiteral("FERNHOLD_FREE_SPACE_BYTES=1000"), QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES=5000") }
            << QStringLiteral("1000 1000 25 86400");
        QTest::newRow("a negative critical limit becomes zero")
            << QStringList { QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES=-7") } << QStringLiteral("1000000000 0 25 86400");
        QTest::newRow("a free-space limit that is no number gives the default")
            << QStringList { QStringLiteral("FERNHOLD_FREE_SPACE_BYTES=lots") } << QStringLiteral("1000000000 512000000 25 86400");
        QTest::newRow("a shortest pause below 25 seconds is 25 seconds")
            << QStringList { QStringLiteral("FERNHOLD_BLACKLIST_TIME_MIN=10") } << QStringLiteral("1000000000 512000000 25 86400");
        QTest::newRow("a longer shortest pause is taken")
            << QStringList { QStringLiteral("FERNHOLD_BLACKLIST_TIME_MIN=60") } << QStringLiteral("1000000000 512000000 60 86400");
        // The maximum of 10 lies under the default minimum of 25, so both pauses come out as 25.
        QTest::newRow("a longest pause below the shortest is the shortest")
            << QStringList { QStringLiteral("FERNHOLD_BLACKLIST_TIME_MAX=10") } << QStringLiteral("1000000000 512000000 25 25");
        QTest::newRow("a longest pause that is not positive gives a day")
            << QStringList { QStringLiteral("FERNHOLD_BLACKLIST_TIME_MAX=0") } << QStringLiteral("1000000000 512000000 25 86400");
    }

    void limitsFromTheEnvironment()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, limits);
        const auto output = runChild(environment);
        // The fifth field is left out because it depends on the free space of the machine running
        // the test.
        QCOMPARE(output.section(QLatin1Char(' '), 0, 3), limits);
    }

    void freeSpaceCheck_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("result");

        QTest::newRow("small limits leave enough space") << QStringList { QStringLiteral("FERNHOLD_FREE_SPACE_BYTES=1"), QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES=0") }
                                                         << int(FernholdPropagator::EnoughSpace);
        // 9000000000000000000 still fits a signed 64-bit integer, whose maximum is about 9.22e18,
        // and is more than a real disk has free.
        QTest::newRow("a free-space limit above the free space stops downloads")
            << QStringList { QStringLiteral("FERNHOLD_FREE_SPACE_BYTES=9000000000000000000"), QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES=0") }
            << int(FernholdPropagator::BelowFreeSpaceLimit);
        // Both limits have to be raised: with the free-space limit unset, the critical one would
        // be cut down to 1000000000. Free space is then below both, and the critical result is the
        // one reported.
        QTest::newRow("a critical limit above the free space is critical")
            << QStringList { QStringLiteral("FERNHOLD_FREE_SPACE_BYTES=9000000000000000000"),
                   QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES=9000000000000000000") }
            << int(FernholdPropagator::BelowCriticalLimit);
    }

    void freeSpaceCheck()
    {
        QFETCH(QStringList, environment);
        const auto output = runChild(environment);
        QTEST(output.section(QLatin1Char(' '), 4, 4).toInt(), "result");
    }

private:
    // Returns the child's line without its line end, or an empty string if the child did not
    // start, ran longer than two minutes or exited with an error.
    static QString runChild(const QStringList &environment)
    {
        QProcess child;
        auto processEnvironment = QProcessEnvironment::systemEnvironment();
        // The child inherits this process's environment, so the four names are removed first.
        // Otherwise a value set in the developer's shell would reach rows that expect a default.
        for (const auto *name : { "FERNHOLD_FREE_SPACE_BYTES", "FERNHOLD_CRITICAL_FREE_SPACE_BYTES",
                 "FERNHOLD_BLACKLIST_TIME_MIN", "FERNHOLD_BLACKLIST_TIME_MAX" }) {
            processEnvironment.remove(QString::fromLatin1(name));
        }
        for (const auto &entry : environment) {
            // Splits at the first equals sign only, so a value may itself contain one: "A=b=c"
            // sets A to "b=c".
            processEnvironment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        child.setProcessEnvironment(processEnvironment);
        // Log output on stderr stays out of the line that is parsed.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(childArgument) });
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            qWarning() << "the child failed:" << child.readAllStandardError();
            return QString();
        }
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }
};

int main(int argc, char **argv)
{
    // This has to come before QTest::qExec, which would reject the argument as an unknown option.
    // Both branches create the application object first, as the Qt code they run relies on it.
    if (argc > 1 && qstrcmp(argv[1], childArgument) == 0) {
        QCoreApplication app(argc, argv);
        return printLimits();
    }
    QCoreApplication app(argc, argv);
    TestPropagatorLimits test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_propagatorlimits.moc"
