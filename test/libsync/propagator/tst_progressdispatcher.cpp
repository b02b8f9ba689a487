/*
 * Checks that the dispatcher passes on what it is given, unchanged and to whoever listens.
 * Progress enters through Folder::reportProgress and comes out as a signal, unless the alias is
 * empty; the other signals are emitted by the test itself and read back from spies. All tests use
 * the same process-wide dispatcher, so a connection made in one must end with it.
 */
#include "propagator/progressdispatcher.h"
#include "propagator/progressinfo.h"

#include <QtTest/QtTest>

namespace FHX {

// The sync folder's side of the dispatcher: only it may report progress.
class Folder
{
public:
    static void reportProgress(const QString &alias, const ProgressInfo &progress)
    {
        ProgressDispatcher::instance()->setProgressInfo(alias, progress);
    }
};

} // namespace FHX

using namespace FHX;

class TestProgressDispatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneDispatcherForTheProcess()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        QVERIFY(dispatcher);
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        // Without a parent, no other object's destruction takes the dispatcher along.
        QVERIFY(!dispatcher->parent());
    }

    void progressIsPassedOnUnderTheFolderAlias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<int>("reports");

        QTest::newRow("a folder with an alias reports") << QStringLiteral("Documents") << 1;
        QTest::newRow("a folder without an alias reports nothing") << QString() << 0;
    }

    void progressIsPassedOnUnderTheFolderAlias()
    {
        QFETCH(QString, alias);

        // Outlives the report, so the address kept by the slot below can still be compared
        // afterwards.
        ProgressInfo progress;
        QStringList folders;
        QList<const ProgressInfo *> received;
        const auto connection = connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
            [&](const QString &folder, const ProgressInfo &info) {
                folders.append(folder);
                received.append(&info);
            });
        // Sender and receiver live in one thread, so the slot has run by the time this returns and
        // no event loop is needed.
        Folder::reportProgress(alias, progress);
        // The lambda holds references to locals of this row, while the dispatcher lives on. Left
        // connected, the next row's report would write to variables that are gone.
        disconnect(connection);

        // Compares with the row's "reports" column: 1 for "Documents", 0 for the null alias, in
        // which case the checks below have nothing to read.
        QTEST(int(folders.size()), "reports");
        if (!folders.isEmpty()) {
            QCOMPARE(folders.first(), alias);
            // The views read the engine's own object, not a copy.
            QCOMPARE(received.first(), &progress);
        }
    }

    void itemSignalsCarryTheirArguments()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        // The spies have to exist before the signals are emitted, since they record only what
        // comes after them.
        QSignalSpy completed(dispatcher, &ProgressDispatcher::itemCompleted);
        QSignalSpy errors(dispatcher, &ProgressDispatcher::addErrorToGui);
        QSignalSpy conflicts(dispatcher, &ProgressDispatcher::folderConflicts);

        // The network and the general category, by their numbers.
        const auto network = static_cast<ErrorCategory>(2);
        const auto general = static_cast<ErrorCategory>(1);
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a.txt");
        Q_EMIT dispatcher->itemCompleted(QStringLiteral("Documents"), item, network);
        Q_EMIT dispatcher->addErrorToGui(QStringLiteral("Documents"), SyncFileItem::NormalError, QStringLiteral("denied"),
            QStringLiteral("a.txt"), general);
        Q_EMIT dispatcher->folderConflicts(QStringLiteral("Documents"), {QStringLiteral("a (conflicted copy).txt")});

        QCOMPARE(completed.size(), 1);
        // Shared pointers are equal when they point to the same object, so this shows that the
        // item itself came through. Index 0 is the alias.
        QCOMPARE(completed.first().at(1).value<SyncFileItemPtr>(), item);
        QCOMPARE(completed.first().at(2).value<ErrorCategory>(), network);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(1).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList({"a (conflicted copy).txt"}));
    }
};

QTEST_GUILESS_MAIN(TestProgressDispatcher)
#include "tst_progressdispatcher.moc"
