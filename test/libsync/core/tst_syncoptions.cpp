/*
 * Checks the limits, environment overrides and file filters that steer a sync run. The environment
 * is shared by the whole process, so init and cleanup clear the tuning variables around each test
 * and each table row. Five settings are flattened to one line by tunables and compared with the
 * default line, which reveals side effects on the other settings too. The filter depends on the
 * case rule of the file system, so one test starts this program again as a child process to cover
 * the other rule.
 */
#include "common/utility.h"
#include "common/vfs.h"
#include "core/syncoptions.h"

#include <QtCore/QProcess>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// A variable that a test sets has to be listed here, or it leaks into the tests after it. The one
// for the case rule is absent, so init() leaves it set in the child run.
const char *const chunkVariables[] = {"FERNHOLD_CHUNK_SIZE", "FERNHOLD_MIN_CHUNK_SIZE", "FERNHOLD_MAX_CHUNK_SIZE",
    "FERNHOLD_TARGET_CHUNK_UPLOAD_DURATION", "FERNHOLD_MAX_PARALLEL"};

// The options a run takes from the environment, as one line.
QString tunables(const SyncOptions &options)
{
    // Each number follows its own word because environment_data() finds the number to replace by
    // that word.
    return QStringLiteral("initial %1 min %2 max %3 target %4 parallel %5")
        .arg(options._initialChunkSize)
        .arg(options.minChunkSize())
        .arg(options.maxChunkSize())
        .arg(options._targetChunkUploadDuration)
        .arg(options._parallelNetworkJobs);
}

// The initial size is 100 * 1024 * 1024, while the bounds are round decimal numbers. It lies
// between them, so the defaults agree with each other.
const QString defaultTunables = QStringLiteral("initial 104857600 min 5000000 max 5000000000 target 60000 parallel 6");

} // namespace

// Holds no members: the environment is the only state its tests share.
class TestSyncOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test and every row of a table, so variables set in the
    // user's shell do not disturb the defaults.
    void init()
    {
        for (const char *name : chunkVariables) {
            qunsetenv(name);
        }
    }

    // Runs after a failed test as well, so an early return can't leave a variable behind.
    void cleanup() { init(); }

    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(tunables(options), defaultTunables);
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveFilesToTrash);
        QVERIFY(!options.isCmd());
        // An invalid expression stands for "no filter". A default QRegularExpression would not do,
        // since its empty pattern is valid and matches everything.
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QCOMPARE(SyncOptions::chunkV2MinChunkSize, 5000000);
        QCOMPARE(SyncOptions::chunkV2MaxChunkSize, 5000000000);
    }

    void copiesShareTheVfs()
    {
        SyncOptions options;
        // Watches the object without keeping it alive, so it turns null as soon as the last strong
        // pointer is gone.
        const QWeakPointer<Vfs> vfs = options._vfs;
        {
            const SyncOptions copy = options;
            QCOMPARE(copy._vfs.data(), options._vfs.data());
            // From here the copy is the only holder; the object must outlive this line and go when
            // the block ends.
            options._vfs.reset();
            QVERIFY(!vfs.isNull());
        }
        // The last holder lets go of it.
        QVERIFY(vfs.isNull());
    }

    // -2 tells chunkBounds() not to call that setter, so the other bound keeps its default.
    void chunkBounds_data()
    {
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");

        QTest::newRow("the minimum never falls") << qint64(1000) << qint64(-2) << qint64(5000000) << qint64(5000000000);
        QTest::newRow("the minimum rises") << qint64(10000000) << qint64(-2) << qint64(10000000) << qint64(5000000000);
        // The two bounds may meet but not cross: 6000000000 is cut to the current maximum of
        // 5000000000.
        QTest::newRow("the minimum stops at the maximum") << qint64(6000000000) << qint64(-2) << qint64(5000000000) << qint64(5000000000);
        QTest::newRow("the maximum never rises") << qint64(-2) << qint64(6000000000) << qint64(5000000) << qint64(5000000000);
        QTest::newRow("the maximum falls") << qint64(-2) << qint64(20000000) << qint64(5000000) << qint64(20000000);
        QTest::newRow("the maximum stops at the minimum") << qint64(-2) << qint64(1000) << qint64(5000000) << qint64(5000000);
        // Depends on the minimum being set first. It rises to 10000000, and the maximum of 1000
        // then stops there instead of at 5000000.
        QTest::newRow("a raised minimum holds the maximum up")
            << qint64(10000000) << qint64(1000) << qint64(10000000) << qint64(10000000);
    }

    void chunkBounds()
    {
        QFETCH(qint64, min);
        QFETCH(qint64, max);

        SyncOptions options;
        if (min != -2) {
            options.setMinChunkSize(min);
        }
        if (max != -2) {
            options.setMaxChunkSize(max);
        }
        QTEST(options.minChunkSize(), "expectedMin");
        QTEST(options.maxChunkSize(), "expectedMax");
    }

    // The bounds give way to the initial size, which makes 1000000 a possible minimum here
    // although setMinChunkSize() would hold it at 5000000.
    void verifyChunkSizes_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");

        QTest::newRow("a large initial size raises the maximum") << qint64(104857600) << qint64(5000000) << qint64(104857600);
        QTest::newRow("a small initial size lowers the minimum") << qint64(1000000) << qint64(1000000) << qint64(10000000);
        QTest::newRow("an initial size inside the bounds changes nothing") << qint64(8000000) << qint64(5000000) << qint64(10000000);
    }

    void verifyChunkSizes()
    {
        QFETCH(qint64, initial);

        SyncOptions options;
        // Lowers the maximum first. Under the default of 5000000000 the initial size of 104857600
        // would already fit and the first row would show no change.
        options.setMaxChunkSize(10000000);
        options._initialChunkSize = initial;
        options.verifyChunkSizes();
        QTEST(options.minChunkSize(), "expectedMin");
        QTEST(options.maxChunkSize(), "expectedMax");
        QCOMPARE(options._initialChunkSize, initial);
    }

    void environment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");

        // Takes the first word of the change and replaces that word and its number in the default
        // line: "min 1000" turns "min 5000000" into "min 1000" and leaves the rest alone.
        const auto with = [](const QString &change) {
            QString line = defaultTunables;
            line.replace(QRegularExpression(QStringLiteral("\\b%1 \\d+").arg(change.section(QLatin1Char(' '), 0, 0))), change);
            return line;
        };

        QTest::newRow("unset variables change nothing") << QByteArray() << QByteArray() << defaultTunables;
        QTest::newRow("the initial chunk size") << QByteArray("FERNHOLD_CHUNK_SIZE") << QByteArray("10000000") << with("initial 10000000");
        QTest::newRow("an empty initial chunk size changes nothing") << QByteArray("FERNHOLD_CHUNK_SIZE") << QByteArray("") << defaultTunables;
        // 1000 is far below the 5000000 that setMinChunkSize() insists on, so the environment can
        // go past the limits of the setters.
        QTest::newRow("the minimum is taken without clamping") << QByteArray("FERNHOLD_MIN_CHUNK_SIZE") << QByteArray("1000") << with("min 1000");
        QTest::newRow("the maximum is taken without clamping") << QByteArray("FERNHOLD_MAX_CHUNK_SIZE") << QByteArray("4000000000") << with("max 4000000000");
        QTest::newRow("the target duration") << QByteArray("FERNHOLD_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("30000") << with("target 30000");
        QTest::newRow("a chunk size of 0 is ignored") << QByteArray("FERNHOLD_CHUNK_SIZE") << QByteArray("0") << defaultTunables;
        QTest::newRow("a minimum that is no number is ignored") << QByteArray("FERNHOLD_MIN_CHUNK_SIZE") << QByteArray("big") << defaultTunables;
        // 6000000000 is above 4294967295 and counts as unreadable, while the 4000000000 accepted
        // above still fits an unsigned 32-bit number.
        QTest::newRow("a maximum beyond 32 bits is ignored") << QByteArray("FERNHOLD_MAX_CHUNK_SIZE") << QByteArray("6000000000") << defaultTunables;
        QTest::newRow("a negative target duration is ignored") << QByteArray("FERNHOLD_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("-1") << defaultTunables;
        QTest::newRow("parallel jobs") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("3") << with("parallel 3");
        QTest::newRow("zero parallel jobs are ignored") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("0") << defaultTunables;
        QTest::newRow("negative parallel jobs are ignored") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("-3") << defaultTunables;
        QTest::newRow("parallel jobs that are no number are ignored") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("many") << defaultTunables;
        // A leading zero does not mean octal, which would give 8.
        QTest::newRow("parallel jobs are decimal") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("010") << with("parallel 10");
        QTest::newRow("a hexadecimal parallel count is ignored") << QByteArray("FERNHOLD_MAX_PARALLEL") << QByteArray("0x10") << defaultTunables;
    }

    void environment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);

        // The first row has no variable name and so tests an environment with nothing set.
        if (!variable.isEmpty()) {
            qputenv(variable.constData(), value);
        }
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        QTEST(tunables(options), "expected");
    }

    void environmentWinsAndTheBoundsHoldTheInitialSize()
    {
        // The order the sync folder uses before every run.
        qputenv("FERNHOLD_CHUNK_SIZE", "2000000");
        qputenv("FERNHOLD_MAX_CHUNK_SIZE", "1500000");
        SyncOptions options;
        options.setMinChunkSize(8000000);
        options.setMaxChunkSize(50000000);
        options._initialChunkSize = 20000000;
        // The order matters. This call brings the initial size to 2000000 and the maximum to
        // 1500000, below the minimum of 8000000; verifyChunkSizes() then moves both bounds to
        // 2000000. Called the other way round, the bounds would stay crossed.
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, 2000000);
        QCOMPARE(options.minChunkSize(), 2000000);
        QCOMPARE(options.maxChunkSize(), 2000000);
    }

    // Two expected columns exist because the case rule is a property of the system; a run uses one
    // of them. Only the row with the name in other case tells them apart.
    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("whenCaseSensitive");
        QTest::addColumn<bool>("whenCasePreserving");

        QTest::newRow("the name itself") << "a.txt" << true << true;
        QTest::newRow("the name in a folder") << "dir/a.txt" << true << true;
        QTest::newRow("the name after a backslash") << "dir\\a.txt" << true << true;
        QTest::newRow("the name in other case") << "dir/A.TXT" << false << true;
        // The pattern has to begin at the start of the path or after a separator, otherwise
        // "ba.txt" would match by its ending.
        QTest::newRow("a longer name ending the same") << "dir/ba.txt" << false << false;
        QTest::newRow("a name with more after it") << "a.txt.bak" << false << false;
        QTest::newRow("the dot is a regular expression") << "dir/aXtxt" << true << true;
    }

    void filePattern()
    {
        QFETCH(QString, path);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a.txt"));
        // Checked first, because an invalid expression matches nothing and the rows expecting
        // false would pass for the wrong reason.
        QVERIFY(options.fileRegex().isValid());
        const bool matches = options.fileRegex().match(path).hasMatch();
        if (Utility::fsCasePreserving()) {
            QTEST(matches, "whenCasePreserving");
        } else {
            QTEST(matches, "whenCaseSensitive");
        }
    }

    void filePatternWhenCasePreserving()
    {
        // Under this rule filePattern() has already checked the case-preserving column, so a child
        // would add nothing.
        if (Utility::fsCasePreserving()) {
            QSKIP("this is the child run");
        }
        auto environment = QProcessEnvironment::systemEnvironment();
        // Goes into a copy of the environment that is handed to the child; this process keeps its
        // own rule.
        environment.insert(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument limits the child to that one test, so it does not start a child of its own.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("filePattern")});
        // Allows five minutes instead of the 30 seconds that are Qt's default.
        QVERIFY(child.waitForFinished(300000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        // An exit code of 0 says that nothing failed, not that this row was run. The line in the
        // output proves that, and its spacing must match Qt's plain text log exactly.
        QVERIFY2(output.contains(QLatin1String("PASS   : TestSyncOptions::filePattern(the name in other case)")), qPrintable(output));
    }

    // The caret anchors at the start of the whole path, so "other/dir/x" is refused; unlike a file
    // pattern, a path pattern is not allowed to begin after a separator.
    void pathPatternIsTakenAsItIs()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("^dir/"));
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/x")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("other/dir/x")).hasMatch());

        // An invalid pattern turns the filter off again.
        options.setFilePattern(QStringLiteral("(unclosed"));
        // Both setters write the same expression, so the broken file pattern also removes the path
        // pattern set before.
        QVERIFY(!options.fileRegex().isValid());
    }
};

// The QCoreApplication created here is also what supplies the program path for the child run.
QTEST_GUILESS_MAIN(TestSyncOptions)
#include "tst_syncoptions.moc"
