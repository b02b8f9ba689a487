// What the server lists must still fit the local file system: a server tree
// deeper, or a name longer, than a local path can be is an error of the item
// where the limit is passed, and the sync goes no deeper there. Against the
// server emulator over loopback HTTPS.

#include "enginefixture.h"

#include "peakmemory.h"

#include "common/namelimits.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;

class TestSyncFileSystemLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void serverTreesBeyondTheLimits_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<int>("depth");

        QTest::newRow("a tree 10,000 folders deep is synced down to the path limit") << QStringLiteral("d") << 10000;
        QTest::newRow("a tree of long names ends at the path limit too") << QString(200, QLatin1Char('n')) << 100;
    }

    void serverTreesBeyondTheLimits()
    {
        QFETCH(QString, segment);
        QFETCH(int, depth);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        // What lies beside the folder, its journal's files aside.
        const auto beside = [&folder] {
            QStringList names = QDir(folder.localRoot + QStringLiteral("..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            names.removeIf([](const QString &name) { return name.startsWith(QLatin1String("journal.db")); });
            return names;
        };
        const QStringList besideBefore = beside();
        QStringList segments;
        for (int i = 0; i < depth; ++i) {
            segments.append(segment);
        }
        const QString deepest = segments.join(QLatin1Char('/'));
        QVERIFY(folder.remote().mkdir(deepest));
        QVERIFY(folder.remote().writeFile(deepest + QStringLiteral("/bottom.txt"), "bottom"));
        QVERIFY(folder.remote().writeFile(QStringLiteral("top.txt"), "top"));

        // Generous: walking the whole tree held every level's paths at once.
        constexpr qint64 bound = 256 * 1024 * 1024;
        Fixtures::PeakMemory memory(bound);
        SyncRun run;
        QObject scope;
        QObject::connect(folder.engine.get(), &SyncEngine::finished, &scope, [&run](bool success) {
            run.ended = true;
            run.success = success;
        });
        QObject::connect(folder.engine.get(), &SyncEngine::itemCompleted, &scope,
            [&run](const SyncFileItemPtr &item) { run.completed.append(item); });
        folder.engine->startSync();
        if (!memory.waitFor([&run] { return run.ended; }, 240000) || !run.ended) {
            // Stopped before it took the machine's memory, or the time.
            folder.engine->abort();
            QTest::qWaitFor([&run] { return run.ended; }, 30000);
        }
        QThreadPool::globalInstance()->waitForDone();
        const qint64 growth = memory.growth();
        QVERIFY2(growth <= bound, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QVERIFY(run.ended);

        // The file beside the tree came down; the tree down to the last
        // level that fits, then one error where the limit is passed.
        QCOMPARE(Fixtures::readFile(folder.localRoot + QStringLiteral("top.txt")), QByteArray("top"));
        QList<SyncFileItemPtr> errors;
        for (const auto &item : run.completed) {
            if (item->_status == SyncFileItem::NormalError) {
                errors.append(item);
            }
        }
        QCOMPARE(errors.size(), 1);
        const QString refused = errors.first()->_file;
        // Refused where the path passes the limit, or before, where it
        // leaves too little room for the names the jobs give a file.
        const qsizetype refusedBytes = (folder.localRoot + refused).toUtf8().size();
        const qsizetype room = NameLimits::roomForJobNames(segment.toUtf8().size());
        const QString error = refusedBytes > NameLimits::maxPathBytes
            ? QStringLiteral("The path is longer than the local file system allows (4095 bytes).")
            : QStringLiteral("The path is too long to be synced: it must leave %1 bytes free below the local file system's limit "
                             "(4095 bytes) for the names the sync gives a file while it works on it.")
                  .arg(room);
        QCOMPARE(errors.first()->_errorString, error);
        QVERIFY2(refused.endsWith(segment), qPrintable(refused.right(300)));
        // Every level above the refused one is here, and nothing of it.
        const QString parent = refused.left(refused.lastIndexOf(QLatin1Char('/')) + 1);
        QVERIFY(parent.isEmpty() || QFileInfo(folder.localRoot + parent).isDir());
        QVERIFY(!QFileInfo::exists(folder.localRoot + refused));
        QVERIFY(refusedBytes + room > NameLimits::maxPathBytes);
        QVERIFY((folder.localRoot + parent.chopped(1)).toUtf8().size() + room <= NameLimits::maxPathBytes);
        // Nothing was written beside the folder.
        QCOMPARE(beside(), besideBefore);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileSystemLimits)
#include "tst_syncfilesystemlimits.moc"
