// The propagator's job tree and scheduler, driven by item jobs whose end the
// test decides, by the simple real jobs, and by directories over a real
// journal and real local folders.

#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "core/syncoptions.h"
#include "propagator/blacklist.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatedirectory.h"
#include "propagator/propagateignorejob.h"
#include "propagator/propagateitemjob.h"
#include "propagator/propagaterootdirectory.h"
#include "propagator/propagatevfsupdatemetadatajob.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <sys/stat.h>

using namespace FHX;

namespace {

// The original path equals the path, so an item implies no move until a test sets one of them
// apart. The fixed modification time is positive because a folder with a zero or negative time
// ends in an error, as newLocalDirectoryIsFinalised shows. The status stays at its default, and
// tests that later compare with NoStatus rely on that.
SyncFileItemPtr makeItem(const QString &path, SyncInstructions instruction = REZIR_INSTRUCTION_NONE,
    SyncFileItem::Direction direction = SyncFileItem::None, ItemType type = ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_modtime = 1700000000;
    return item;
}

// An item job that waits for a request until the test ends it.
class DrivenJob : public PropagateItemJob
{
    Q_OBJECT

public:
    // The instruction and direction make the item look like a plain download, but nothing is
    // fetched and no file needs to exist. The parallelism is assigned in the body because a
    // constructor's initialiser list cannot name a member inherited from a base class.
    DrivenJob(FernholdPropagator *propagator, const QString &name, JobParallelism parallelism = FullParallelism,
        bool quick = false)
        : PropagateItemJob(propagator, makeItem(name, REZIR_INSTRUCTION_SYNC, SyncFileItem::Down))
        , _quick(quick)
    {
        _jobParallelism = parallelism;
    }

    bool isLikelyFinishedQuickly() override { return _quick; }

    // Joining the active list is what makes the job count against the transfer limit. Nothing here
    // leads to an end: the job stays in the list until the test calls endRequest() or finish(), so
    // a test controls exactly when a slot becomes free.
    void start() override
    {
        propagator()->_activeJobList.append(this);
        Q_EMIT startedWork();
    }

    // The request is over; the job is still being finished.
    void endRequest()
    {
        // The job leaves the list before the propagator hears of the free slot, since the limit is
        // measured on that list. done() is not called, so the job still counts as unfinished in
        // its composite while another transfer may take its place.
        propagator()->_activeJobList.removeOne(this);
        propagator()->transferSlotFreed();
    }

    // Ends the job for good with the given status. Removing it from the active list comes first,
    // so that whatever done() sets off already sees the slot as free. After an earlier
    // endRequest() the removal finds nothing and does no harm.
    void finish(SyncFileItem::Status status, const QString &error = QString())
    {
        propagator()->_activeJobList.removeOne(this);
        done(status, error, ErrorCategory::Unspecified);
    }

    // Records each request and, for an asynchronous one, answers from the event loop, after the
    // caller of abort() has returned. Because the job itself is the context object, Qt drops the
    // queued answer if the job is deleted first. A synchronous abort is recorded but gets no
    // answer.
    void abort(PropagatorJob::AbortType abortType) override
    {
        _aborts.append(abortType);
        if (abortType == Asynchronous && _answersAbort) {
            QMetaObject::invokeMethod(this, [this] { Q_EMIT abortFinished(); }, Qt::QueuedConnection);
        }
    }

    bool _quick = false;
    // When false, an asynchronous abort stays unanswered, which leaves the run waiting until the
    // job finishes by itself or the propagator gives up on it.
    bool _answersAbort = true;
    // The abort requests in the order they came, so a test can check both their number and a step
    // from asynchronous to synchronous.
    QList<AbortType> _aborts;

Q_SIGNALS:
    void startedWork();
};

// A job that stays running and counts the scheduling passes that reach it.
class CountingJob : public PropagatorJob
{
    Q_OBJECT

public:
    explicit CountingJob(FernholdPropagator *propagator)
        : PropagatorJob(propagator)
    {
        // The job presents itself as already running, so it is never waiting to be started and
        // simply remains in the tree. As it never reports an end, the run cannot finish while the
        // test is counting.
        _state = Running;
    }
    bool scheduleSelfOrChild() override
    {
        // One call here stands for one scheduling pass that reached the job. Returning false tells
        // the caller that nothing was started.
        ++_passes;
        return false;
    }
    int _passes = 0;
};

// One sync folder with its journal on disk and a propagator for it.
struct Run
{
    // The default of six parallel jobs gives a transfer limit of three, the number on which the
    // scheduling tests base their counts. Options and the transfer job factory are in place before
    // a test can call start().
    Run(int parallelJobs = 6)
        : journal(dbDir.filePath(QStringLiteral(".sync_journal.db")))
        , propagator(AccountFixture::makeAccount(), localDir.path(), QStringLiteral("/"), &journal, bulkUploadExclusions)
    {
        SyncOptions options;
        options._parallelNetworkJobs = parallelJobs;
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        propagator.setSyncOptions(options);
    }

    QString localPath(const QString &relative) const { return localDir.filePath(relative); }

    // The order of these members matters. The journal's path comes from dbDir, and the propagator
    // takes the local path, the journal and the exclusion set, so it must be built last.
    // Destruction runs the other way: the propagator goes first, while the journal and both
    // folders still exist. The journal has its own directory, which keeps the database file out of
    // the sync folder.
    QTemporaryDir localDir;
    QTemporaryDir dbDir;
    SyncJournalDb journal;
    QSet<QString> bulkUploadExclusions;
    FernholdPropagator propagator;
};

// A job whose pointer has become null counts as started, because it ran, ended and was deleted.
// The count therefore does not drop when a job finishes: with four started and one of them gone it
// is still four, and the next start makes it five.
int startedCount(const QList<QPointer<DrivenJob>> &jobs)
{
    int count = 0;
    for (const auto &job : jobs) {
        if (!job || job->_state != PropagatorJob::NotYetStarted) {
            ++count;
        }
    }
    return count;
}

} // namespace

// Qt Test runs each slot as a test of its own and feeds it the rows of the slot with the same name
// plus _data, if there is one. Jobs handed to the tree are deleted by it, so tests that look at a
// job after its end hold it in a QPointer. Signal spies must exist before the event loop gets a
// turn, or early signals would be missed.
class TestPropagatorJobTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The unlimited rows fit half the parallel jobs, rounded up, with at least one and at most
    // three: 6 gives 3, 3 gives 2, 0 gives 1 and 20 gives 3. Any rate limit other than zero, a
    // negative one included, brings transfers down to one. The hard maximum ignores rate limits
    // and equals the parallel jobs, but is never below one.
    void limits_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("transferMaximum");
        QTest::addColumn<int>("hardMaximum");

        QTest::newRow("six parallel jobs allow three transfers") << 6 << 0 << 0 << 3 << 6;
        QTest::newRow("three parallel jobs allow two transfers") << 3 << 0 << 0 << 2 << 3;
        QTest::newRow("one parallel job allows one transfer") << 1 << 0 << 0 << 1 << 1;
        QTest::newRow("no parallel jobs still allow one of each") << 0 << 0 << 0 << 1 << 1;
        QTest::newRow("a download limit allows one transfer") << 6 << 100 << 0 << 1 << 6;
        QTest::newRow("an upload limit allows one transfer") << 6 << 0 << -50 << 1 << 6;
        QTest::newRow("many parallel jobs allow no more than three transfers") << 20 << 0 << 0 << 3 << 20;
    }

    void limits()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, downloadLimit);
        QFETCH(int, uploadLimit);
        Run run(parallelJobs);
        // The rate limits are set straight on the propagator, after the options, and both maxima
        // are asked for only afterwards.
        run.propagator._downloadRateLimit = downloadLimit;
        run.propagator._uploadRateLimit = uploadLimit;
        QTEST(run.propagator.maximumActiveTransferJob(), "transferMaximum");
        QTEST(run.propagator.hardMaximumActiveJob(), "hardMaximum");
    }

    void schedulingPassesAskedForTogetherAreMerged()
    {
        Run run;
        // Starting with no items yields a tree that holds just the root job, to which the test can
        // attach its own. Without start() there would be no root job to append to. The jobs are
        // appended before the event loop runs again, so the first pass already finds them.
        run.propagator.start({});
        auto *counter = new CountingJob(&run.propagator);
        run.propagator.rootJob()->appendJob(counter);
        // The pass that belongs to the start must be over before counting begins, otherwise it
        // could blend with the ten requests below.
        QTRY_COMPARE_WITH_TIMEOUT(counter->_passes, 1, 30000);

        // Ten requests without a turn of the event loop in between have to collapse into one pass.
        for (int i = 0; i < 10; ++i) {
            run.propagator.scheduleNextJob();
        }
        // The wait accepts two or more, so surplus passes do not show up as a time-out here but as
        // a wrong total at the end.
        QTRY_VERIFY_WITH_TIMEOUT(counter->_passes >= 2, 30000);
        // A pass asked for later runs after any still queued from before.
        run.propagator.scheduleNextJob();
        QTRY_VERIFY_WITH_TIMEOUT(counter->_passes >= 3, 30000);
        // One pass from the start, one for the ten merged requests and one for the last request
        // make three. Without merging the total could reach 1 + 10 + 1 = 12.
        QCOMPARE(counter->_passes, 3);
    }

    void quickJobsMayPassTheTransferLimit()
    {
        Run run;
        run.propagator.start({});
        QList<QPointer<DrivenJob>> jobs;
        for (int i = 0; i < 6; ++i) {
            // Only the first job, f0, says that it will finish quickly. The other five are
            // ordinary transfers.
            auto *job = new DrivenJob(&run.propagator, QStringLiteral("f%1").arg(i), PropagatorJob::FullParallelism, i == 0);
            jobs.append(job);
            run.propagator.rootJob()->appendJob(job);
        }
        // Three transfers, then a fourth beside the quick one, no fifth.
        QTRY_COMPARE_WITH_TIMEOUT(startedCount(jobs), 4, 30000);
        // Calling the slot by name runs a pass right now instead of after the merging delay. That
        // makes the check that nothing more starts independent of timing.
        QVERIFY(QMetaObject::invokeMethod(&run.propagator, "scheduleNextJobImpl"));
        QCOMPARE(startedCount(jobs), 4);

        // With f1 gone, f0, f2 and f3 are active, which leaves room for f4 beside the quick f0.
        // The started count rises to five because the deleted f1 is still included. The list then
        // holds four jobs again, so f5 has to wait.
        jobs[1]->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(startedCount(jobs), 5, 30000);
        QVERIFY(QMetaObject::invokeMethod(&run.propagator, "scheduleNextJobImpl"));
        QCOMPARE(startedCount(jobs), 5);
    }

    void transferThatEndsLetsTheNextStartWithoutWaiting()
    {
        Run run;
        run.propagator.start({});
        QList<QPointer<DrivenJob>> jobs;
        for (int i = 0; i < 5; ++i) {
            auto *job = new DrivenJob(&run.propagator, QStringLiteral("f%1").arg(i));
            jobs.append(job);
            run.propagator.rootJob()->appendJob(job);
        }
        // Six parallel jobs allow three transfers, and none of these jobs is quick, so f3 and f4
        // must wait.
        QTRY_COMPARE_WITH_TIMEOUT(startedCount(jobs), 3, 30000);

        // The next transfer starts from the event loop's next turn, without
        // the delay that merges passes (timers do not run here), and only
        // as far as the limit allows.
        jobs[0]->endRequest();
        // Both requests end before any event is delivered, so the active list falls from three to
        // one and the posted calls have two slots to fill.
        jobs[1]->endRequest();
        // Only queued calls to the propagator are delivered here. A start that depended on a timer
        // would not happen, and the count below would stay at three.
        QCoreApplication::sendPostedEvents(&run.propagator, QEvent::MetaCall);
        QCOMPARE(startedCount(jobs), 5);
        // The two jobs that ended their requests have not called done(), yet they no longer take
        // up a slot: five jobs have started and three are in the list.
        QCOMPARE(run.propagator._activeJobList.count(), 3);
    }

    void waitForFinishedChildBlocksLaterSiblings()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> first = new DrivenJob(&run.propagator, QStringLiteral("a"));
        // The barrier sits in the middle, so the test can tell its effect on the earlier sibling
        // from its effect on the later one.
        QPointer<DrivenJob> barrier = new DrivenJob(&run.propagator, QStringLiteral("b"), PropagatorJob::WaitForFinished);
        QPointer<DrivenJob> third = new DrivenJob(&run.propagator, QStringLiteral("c"));
        for (auto *job : { first.data(), barrier.data(), third.data() }) {
            run.propagator.rootJob()->appendJob(job);
        }
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);

        QTRY_COMPARE_WITH_TIMEOUT(barrier->_state, PropagatorJob::Running, 30000);
        // The barrier does not wait for siblings before it. It runs beside the first job and holds
        // back only what comes after.
        QCOMPARE(first->_state, PropagatorJob::Running);
        first->finish(SyncFileItem::Success);
        // The first job being deleted shows that its end has been dealt with. Only the barrier is
        // active then, well below the limit of three, so a third job that is still not started is
        // held back by the barrier and not by a lack of slots.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
        QCOMPARE(third->_state, PropagatorJob::NotYetStarted);

        barrier->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(third->_state, PropagatorJob::Running, 30000);
        third->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
    }

    // Conflicts, ignored files and restorations are results the user may want to see, but they do
    // not make a run fail. Soft, normal, blacklisted and fatal errors pass through the tree
    // unchanged.
    void runStatusFromOneItemDeepInTheTree_data()
    {
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<SyncFileItem::Status>("runStatus");

        QTest::newRow("a soft error deep in the tree ends the run with a soft error")
            << SyncFileItem::SoftError << SyncFileItem::SoftError;
        QTest::newRow("a normal error ends the run with a normal error") << SyncFileItem::NormalError << SyncFileItem::NormalError;
        QTest::newRow("a blacklisted item ends the run as blacklisted")
            << SyncFileItem::BlacklistedError << SyncFileItem::BlacklistedError;
        QTest::newRow("a conflict ends the run with success") << SyncFileItem::Conflict << SyncFileItem::Success;
        QTest::newRow("an ignored file ends the run with success") << SyncFileItem::FileIgnored << SyncFileItem::Success;
        QTest::newRow("a restoration ends the run with success") << SyncFileItem::Restoration << SyncFileItem::Success;
        // The fatal status survives because no other job is running. In fatalItemErrorAbortsTheRun
        // a second job is still active, the run ends through the abort, and the status is a normal
        // error instead.
        QTest::newRow("a fatal error ends the run at once as fatal") << SyncFileItem::FatalError << SyncFileItem::FatalError;
    }

    void runStatusFromOneItemDeepInTheTree()
    {
        QFETCH(SyncFileItem::Status, itemStatus);
        Run run;
        run.propagator.start({});
        // Both directories carry the instruction to do nothing, so they serve only as levels that
        // the status has to climb through.
        auto *outer = new PropagateDirectory(&run.propagator, makeItem(QStringLiteral("A"), REZIR_INSTRUCTION_NONE, SyncFileItem::None, ItemTypeDirectory));
        auto *inner = new PropagateDirectory(&run.propagator, makeItem(QStringLiteral("A/B"), REZIR_INSTRUCTION_NONE, SyncFileItem::None, ItemTypeDirectory));
        QPointer<DrivenJob> deep = new DrivenJob(&run.propagator, QStringLiteral("A/B/f"));
        // The tree is put together from the inside out and attached to the root last, so a
        // scheduling pass can only meet it complete.
        inner->appendJob(deep);
        outer->appendJob(inner);
        run.propagator.rootJob()->appendJob(outer);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);

        // The job is two directories down, so reaching it takes the scheduler through both of them
        // first.
        QTRY_VERIFY_WITH_TIMEOUT(deep && deep->_state == PropagatorJob::Running, 30000);
        deep->finish(itemStatus);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QTEST(finished.first().first().value<SyncFileItem::Status>(), "runStatus");
    }

    void directoryDeletionsRunAfterEverythingElse()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> deletion = new DrivenJob(&run.propagator, QStringLiteral("old"));
        QPointer<DrivenJob> content = new DrivenJob(&run.propagator, QStringLiteral("new"));
        // The deletion is handed over before the content, so being added first gives it no
        // advantage. It goes through its own method, which puts it into a group separate from the
        // ordinary children.
        run.propagator.rootJob()->appendDirDeletionJob(deletion);
        run.propagator.rootJob()->appendJob(content);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);

        QTRY_COMPARE_WITH_TIMEOUT(content->_state, PropagatorJob::Running, 30000);
        // Another pass is requested while the content is still running, to give the scheduler a
        // chance to start the deletion too early.
        run.propagator.scheduleNextJob();
        QTRY_VERIFY_WITH_TIMEOUT(!run.propagator.rootJob()->_children._startedJobs.isEmpty(), 30000);
        QCOMPARE(deletion->_state, PropagatorJob::NotYetStarted);

        // The content ends with an error on purpose. The deletions must run all the same, and
        // their success must not hide the error in the final status.
        content->finish(SyncFileItem::SoftError);
        QTRY_COMPARE_WITH_TIMEOUT(deletion->_state, PropagatorJob::Running, 30000);
        deletion->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The contents' error is reported after the deletions succeeded.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
    }

    void jobThatReportsItsEndTwiceIsCountedOnce()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> job = new DrivenJob(&run.propagator, QStringLiteral("a"));
        QPointer<DrivenJob> other = new DrivenJob(&run.propagator, QStringLiteral("b"));
        run.propagator.rootJob()->appendJob(job);
        run.propagator.rootJob()->appendJob(other);
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);

        QTRY_VERIFY_WITH_TIMEOUT(job->_state == PropagatorJob::Running && other->_state == PropagatorJob::Running, 30000);
        // Both calls are made in a row without a turn of the event loop. The second one needs the
        // job to be alive, so ending a job must not delete it on the spot.
        job->finish(SyncFileItem::NormalError, QStringLiteral("first"));
        job->finish(SyncFileItem::Success, QStringLiteral("second"));
        QCOMPARE(completed.count(), 1);
        // The first report settles both the status and the text. The success reported afterwards
        // changes neither.
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>()->_status, SyncFileItem::NormalError);
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>()->_errorString, QStringLiteral("first"));
        // The composite still waits for the other job.
        QCOMPARE(run.propagator.rootJob()->_children._state, PropagatorJob::Running);

        other->finish(SyncFileItem::Success);
        // Had the double report been counted as two ended jobs, the run could have finished before
        // this job did. It ends only now, and still with the error of the first report.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(completed.count(), 2);
    }

    void abortFinishesOnceAfterBothComposites()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> content = new DrivenJob(&run.propagator, QStringLiteral("a"));
        run.propagator.rootJob()->appendJob(content);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        // This listens to the root job alone. The root has a composite for its contents and one
        // for directory deletions, and however many of them answer the abort, a single signal may
        // leave the root.
        QSignalSpy abortFinished(run.propagator.rootJob(), &PropagatorJob::abortFinished);
        QTRY_COMPARE_WITH_TIMEOUT(content->_state, PropagatorJob::Running, 30000);

        // The second request arrives while the first is still in progress. It must neither reach
        // the job again nor end the run a second time.
        run.propagator.abort();
        run.propagator.abort();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(abortFinished.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(content->_aborts, QList<PropagatorJob::AbortType>({ PropagatorJob::Asynchronous }));
        // The flag is cleared once the run has ended, so it describes an abort in progress and not
        // one that is over.
        QVERIFY(!run.propagator._aborting);

        // A job that still ends afterwards changes nothing.
        content->finish(SyncFileItem::Success);
        // A turn of the event loop lets any queued reaction to the late end arrive before the
        // count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    void abortThatNeverCompletesEndsTheRunAfterTheSafetyTime()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> stuck = new DrivenJob(&run.propagator, QStringLiteral("a"));
        // With this job silent, the asynchronous abort can never complete, and only the
        // propagator's own time limit can end the run.
        stuck->_answersAbort = false;
        run.propagator.rootJob()->appendJob(stuck);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        QTRY_COMPARE_WITH_TIMEOUT(stuck->_state, PropagatorJob::Running, 30000);

        run.propagator.abort();
        // The wait is longer than in the other abort tests because the safety time has to pass
        // before the run can end.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        // The job is first asked politely. When the safety time is over it gets a synchronous
        // abort, which expects no answer.
        QCOMPARE(stuck->_aborts,
            QList<PropagatorJob::AbortType>({ PropagatorJob::Asynchronous, PropagatorJob::Synchronous }));
    }

    void abortBeforeStartEndsTheRunAtOnce()
    {
        Run run;
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        // No tree exists yet, so there is nothing to wait for and the end is reported inside the
        // call itself. The count is compared without a turn of the event loop for that reason.
        run.propagator.abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
    }

    void treeFinishingDuringAbortReportsItsOwnStatusOnce()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> job = new DrivenJob(&run.propagator, QStringLiteral("a"));
        // The job does not answer the abort, so the run can only end early through the job's own
        // end below.
        job->_answersAbort = false;
        run.propagator.rootJob()->appendJob(job);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        QTRY_COMPARE_WITH_TIMEOUT(job->_state, PropagatorJob::Running, 30000);

        run.propagator.abort();
        // The job must have received the abort before it finishes, otherwise this would be an
        // ordinary fatal error and not an end during an abort.
        QTRY_COMPARE_WITH_TIMEOUT(job->_aborts.size(), 1, 30000);
        // While the run aborts, an item's failure is only a soft one.
        job->finish(SyncFileItem::FatalError, QStringLiteral("gone"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>()->_status, SyncFileItem::SoftError);
        // The status comes from the tree and is a soft error. A run ended by the abort itself
        // would report a normal error, so the two ways can be told apart here.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QCOMPARE(finished.count(), 1);
    }

    void fatalItemErrorAbortsTheRun()
    {
        Run run;
        run.propagator.start({});
        QPointer<DrivenJob> failing = new DrivenJob(&run.propagator, QStringLiteral("a"));
        QPointer<DrivenJob> other = new DrivenJob(&run.propagator, QStringLiteral("b"));
        run.propagator.rootJob()->appendJob(failing);
        run.propagator.rootJob()->appendJob(other);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        QTRY_VERIFY_WITH_TIMEOUT(failing->_state == PropagatorJob::Running && other->_state == PropagatorJob::Running, 30000);

        // The second job is still running at this point. This is what separates the case from the
        // fatal row of runStatusFromOneItemDeepInTheTree, where the failing job was the last one.
        failing->finish(SyncFileItem::FatalError, QStringLiteral("broken"));
        // The abort begins inside finish(), before the event loop gets a turn.
        QVERIFY(run.propagator._aborting);
        // The run ends through the abort, which waits for the other job.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.count(), 1);
        // The fatal status stays with the item. The run itself reports the status of an aborted
        // run, a normal error.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(other->_aborts, QList<PropagatorJob::AbortType>({ PropagatorJob::Asynchronous }));
    }

    void itemCompletion_data()
    {
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<QString>("existingError");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<SyncFileItem::Status>("expectedStatus");
        QTest::addColumn<QString>("expectedError");

        // An error text already on the item is closer to the cause, so the text passed to done()
        // does not replace it.
        QTest::newRow("the first error text wins")
            << false << QStringLiteral("earlier") << SyncFileItem::NormalError << QStringLiteral("later")
            << SyncFileItem::NormalError << QStringLiteral("earlier");
        QTest::newRow("an item without error text takes the job's")
            << false << QString() << SyncFileItem::NormalError << QStringLiteral("later") << SyncFileItem::NormalError
            << QStringLiteral("later");
        // For a restoration, a conflict and a success both mean that the file is back, so both are
        // turned into the restoration status.
        QTest::newRow("a restoration that ends as a conflict is a restoration")
            << true << QString() << SyncFileItem::Conflict << QString() << SyncFileItem::Restoration << QString();
        QTest::newRow("a successful restoration is a restoration")
            << true << QString() << SyncFileItem::Success << QString() << SyncFileItem::Restoration << QString();
        // Here the earlier text explains why the restoration was needed and the later one why it
        // failed. Both are kept, joined as "Not allowed; Restoration Failed: disk full", which is
        // the exception to the rule that the first text wins.
        QTest::newRow("a failed restoration appends its error")
            << true << QStringLiteral("Not allowed") << SyncFileItem::NormalError << QStringLiteral("disk full")
            << SyncFileItem::NormalError << QStringLiteral("Not allowed; Restoration Failed: disk full");
    }

    void itemCompletion()
    {
        QFETCH(bool, restoration);
        QFETCH(QString, existingError);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, error);
        Run run;
        auto *job = new DrivenJob(&run.propagator, QStringLiteral("a"));
        job->_item->_isRestoration = restoration;
        job->_item->_errorString = existingError;
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        // done() is called directly because the job was never started and so is not in the active
        // list. It also lets the test pass a category of its own, while finish() passes
        // Unspecified.
        job->done(status, error, ErrorCategory::General);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(1).value<ErrorCategory>(), ErrorCategory::General);
        QTEST(job->_item->_status, "expectedStatus");
        QTEST(job->_item->_errorString, "expectedError");
        // The job was not appended to a tree, so no composite will delete it and the test does so
        // itself.
        delete job;
    }

    void serverErrorsAreBlacklistedWithGrowingPauses()
    {
        Run run;
        auto item = makeItem(QStringLiteral("docs/report.pdf"), REZIR_INSTRUCTION_SYNC, SyncFileItem::Up);
        // The pause in seconds grows by a factor of five: 25, 125, 625 and so on up to 78125. The
        // next step would be 390625, which is cut to 86400, one day, and stays there.
        const QList<qint64> expected { 25, 125, 625, 3125, 15625, 78125, 86400, 86400 };
        for (int i = 0; i < expected.size(); ++i) {
            // Status and code are set anew in each round because blacklistUpdate() may change the
            // item's status, as blacklistOutcomes shows, and the next round must begin from the
            // same failure.
            item->_status = SyncFileItem::NormalError;
            item->_httpErrorCode = 500;
            blacklistUpdate(&run.journal, *item);
            const auto entry = run.journal.errorBlacklistEntry(item->_file);
            QCOMPARE(entry._retryCount, i + 1);
            QCOMPARE(entry._ignoreDuration, expected.at(i));
            // The journal has an entry from the second round on, but the item does not carry the
            // flag that discovery found one. The status therefore stays a normal error.
            QCOMPARE(item->_status, SyncFileItem::NormalError);
        }
    }

    void blacklistEntries_data()
    {
        QTest::addColumn<int>("oldDuration");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("category");

        // Growing by five, 5000 seconds would become 25000. A forbidden request is held to 3600,
        // so the file is tried again within an hour.
        QTest::newRow("a forbidden request is suppressed for an hour at most")
            << 5000 << 403 << SyncFileItem::NormalError << qint64(3600) << 0;
        // This code, like 415 in the next row, skips the growth and goes to a full day even with
        // no earlier pause, where another server error would begin at 25 seconds.
        QTest::newRow("a too large request is suppressed for the longest time")
            << 0 << 413 << SyncFileItem::NormalError << qint64(86400) << 0;
        QTest::newRow("an unsupported media type is suppressed for the longest time")
            << 0 << 415 << SyncFileItem::NormalError << qint64(86400) << 0;
        // An old pause of 125 seconds would grow to 625, but a soft error sets it to zero. The
        // retry count still rises, so the failure is not forgotten.
        QTest::newRow("a soft error is tracked but not suppressed") << 125 << 500 << SyncFileItem::SoftError << qint64(0) << 0;
        QTest::newRow("a full server is marked as lack of remote storage")
            << 0 << 507 << SyncFileItem::NormalError << qint64(25) << 1;
    }

    void blacklistEntries()
    {
        QFETCH(int, oldDuration);
        QFETCH(int, httpCode);
        QFETCH(SyncFileItem::Status, status);
        SyncJournalErrorBlacklistRecord old;
        // The new pause is worked out from the old one, while the retry count of 2 must become 3
        // in every row, whatever the status or code.
        old._ignoreDuration = oldDuration;
        old._retryCount = 2;
        auto item = makeItem(QStringLiteral("a"));
        item->_httpErrorCode = httpCode;
        item->_status = status;
        item->_errorString = QStringLiteral("failed");
        item->_requestId = "req-1";
        // The record is computed from its two arguments alone, without a journal. Storing it is
        // the part that blacklistUpdate() adds.
        const auto entry = createBlacklistEntry(old, *item);
        QTEST(entry._ignoreDuration, "duration");
        QTEST(static_cast<int>(entry._errorCategory), "category");
        QCOMPARE(entry._retryCount, 3);
        QCOMPARE(entry._errorString, QStringLiteral("failed"));
        QCOMPARE(entry._requestId, QByteArray("req-1"));
        QCOMPARE(entry._file, QStringLiteral("a"));
    }

    void blacklistOutcomes()
    {
        Run run;
        // A soft server error counts as a normal one from its second time on.
        auto soft = makeItem(QStringLiteral("soft"));
        soft->_status = SyncFileItem::SoftError;
        soft->_httpErrorCode = 412;
        blacklistUpdate(&run.journal, *soft);
        QCOMPARE(soft->_status, SyncFileItem::SoftError);
        // The status is set back to soft so that the result below can only come from the second
        // call.
        soft->_status = SyncFileItem::SoftError;
        blacklistUpdate(&run.journal, *soft);
        QCOMPARE(soft->_status, SyncFileItem::NormalError);

        // A path discovery found blacklisted is reported as such.
        auto listed = makeItem(QStringLiteral("listed"));
        listed->_status = SyncFileItem::NormalError;
        listed->_httpErrorCode = 500;
        // The flag stands for an entry that discovery met earlier. With it set, the same server
        // error that would otherwise stay a normal error is reported as blacklisted.
        listed->_hasBlacklistEntry = true;
        blacklistUpdate(&run.journal, *listed);
        QCOMPARE(listed->_status, SyncFileItem::BlacklistedError);

        // A local failure without the job's consent wipes the entry.
        auto local = makeItem(QStringLiteral("listed"));
        local->_status = SyncFileItem::NormalError;
        // There is no HTTP code, so the failure counts as local. The path is the one that was
        // listed just above, which gives this call an entry to wipe.
        blacklistUpdate(&run.journal, *local);
        QVERIFY(!run.journal.errorBlacklistEntry(QStringLiteral("listed")).isValid());

        // ... and with it, the failure is kept.
        local->_errorMayBeBlacklisted = true;
        blacklistUpdate(&run.journal, *local);
        // A count of one shows that the entry was created afresh. Had the wipe above left anything
        // behind, the count would have gone on from the old value.
        QCOMPARE(run.journal.errorBlacklistEntry(QStringLiteral("listed"))._retryCount, 1);
    }

    void successOfAMovedItemWipesBothBlacklistEntries()
    {
        Run run;
        // The journal needs an entry under each name, or the checks after the success would pass
        // without anything having been wiped.
        for (const auto &path : { QStringLiteral("old/name"), QStringLiteral("new/name") }) {
            auto failed = makeItem(path);
            failed->_status = SyncFileItem::NormalError;
            failed->_httpErrorCode = 500;
            blacklistUpdate(&run.journal, *failed);
            QVERIFY(run.journal.errorBlacklistEntry(path).isValid());
        }
        auto *job = new DrivenJob(&run.propagator, QStringLiteral("new/name"));
        // The item now has two different paths, the name it came from and the name it has, and the
        // success must clear the entries of both.
        job->_item->_originalFile = QStringLiteral("old/name");
        job->_item->_hasBlacklistEntry = true;
        job->done(SyncFileItem::Success);
        QVERIFY(!run.journal.errorBlacklistEntry(QStringLiteral("old/name")).isValid());
        QVERIFY(!run.journal.errorBlacklistEntry(QStringLiteral("new/name")).isValid());
        delete job;
    }

    void jobsForInstructions_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("jobClass");

        // The class names include the namespace because that is how moc records them in the meta
        // object.
        QTest::newRow("an ignored item is only reported") << int(REZIR_INSTRUCTION_IGNORE) << QStringLiteral("FHX::PropagateIgnoreJob");
        QTest::newRow("an item in error is only reported") << int(REZIR_INSTRUCTION_ERROR) << QStringLiteral("FHX::PropagateIgnoreJob");
        QTest::newRow("a placeholder mark update has its job")
            << int(REZIR_INSTRUCTION_UPDATE_VFS_METADATA) << QStringLiteral("FHX::PropagateVfsUpdateMetadataJob");
        QTest::newRow("a case clash needs no job") << int(REZIR_INSTRUCTION_CASE_CLASH_CONFLICT) << QString();
        QTest::newRow("a metadata update needs no job") << int(REZIR_INSTRUCTION_UPDATE_METADATA) << QString();
        QTest::newRow("nothing to do needs no job") << int(REZIR_INSTRUCTION_NONE) << QString();
        QTest::newRow("a stat error needs no job") << int(REZIR_INSTRUCTION_STAT_ERROR) << QString();
    }

    void jobsForInstructions()
    {
        QFETCH(int, instruction);
        Run run;
        // An instruction that needs no job yields a null result, which is turned into an empty
        // string to match the empty class name in the data rows.
        const auto job = run.propagator.createJob(makeItem(QStringLiteral("a"), SyncInstructions(instruction)));
        QTEST(job ? QString::fromLatin1(job->metaObject()->className()) : QString(), "jobClass");
    }

    void ignoredAndFailedItemsAreReported()
    {
        Run run;
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        auto ignored = makeItem(QStringLiteral("a.tmp"), REZIR_INSTRUCTION_IGNORE);
        auto failed = makeItem(QStringLiteral("b"), REZIR_INSTRUCTION_ERROR);
        failed->_errorString = QStringLiteral("Reason");
        run.propagator.start({ ignored, failed });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(completed.count(), 2);
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QCOMPARE(failed->_errorString, QStringLiteral("Reason"));
        // The ignored item alone would leave the run successful. The failed one decides the
        // status.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
    }

    void placeholderMarkUpdateAlwaysSucceeds()
    {
        Run run;
        // No such file is created in the local folder, and the item still ends as a success with
        // one touched path reported.
        auto item = makeItem(QStringLiteral("doc.txt"), REZIR_INSTRUCTION_UPDATE_VFS_METADATA, SyncFileItem::Down);
        QSignalSpy touched(&run.propagator, &FernholdPropagator::touchedFile);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ item });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(touched.count(), 1);
        QCOMPARE(touched.first().first().toString(), run.localPath(QStringLiteral("doc.txt")));
    }

    void caseClashIsReportedUnderItsBasePath()
    {
        Run run;
        // The record links the name of the clashing copy to the name it was derived from. The job
        // looks it up by the copy's path, so without the record it would have no base path to
        // report.
        ConflictRecord record;
        record.path = "Photo (case clash from 2024-01-01 120000).jpg";
        record.basePath = "Photo.jpg";
        record.baseModtime = 1;
        run.journal.setCaseConflictRecord(record);
        auto item = makeItem(QStringLiteral("Photo (case clash from 2024-01-01 120000).jpg"), REZIR_INSTRUCTION_IGNORE);
        // The item enters the run with the clash status already set, which must survive where an
        // ordinary ignored item would end as FileIgnored.
        item->_status = SyncFileItem::FileNameClash;
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ item });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(item->_file, QStringLiteral("Photo.jpg"));
        QCOMPARE(item->_status, SyncFileItem::FileNameClash);
    }

    void directoryWhoseOwnJobFailsNeverStartsItsContents_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<SyncFileItem::Status>("runStatus");
        // The folder's own job skips it without an error, so the run succeeds, yet the contents
        // are held back just as they are for a folder in error.
        QTest::newRow("an ignored folder keeps its contents untouched") << int(REZIR_INSTRUCTION_IGNORE) << SyncFileItem::Success;
        QTest::newRow("a folder in error keeps its contents untouched") << int(REZIR_INSTRUCTION_ERROR) << SyncFileItem::NormalError;
    }

    void directoryWhoseOwnJobFailsNeverStartsItsContents()
    {
        QFETCH(int, instruction);
        Run run;
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        auto dir = makeItem(QStringLiteral("A"), SyncInstructions(instruction), SyncFileItem::None, ItemTypeDirectory);
        auto inside = makeItem(QStringLiteral("A/f"), REZIR_INSTRUCTION_IGNORE);
        auto after = makeItem(QStringLiteral("B"), REZIR_INSTRUCTION_IGNORE);
        // The folder comes directly before its contents, followed by an item outside it that shows
        // that the rest of the tree goes on.
        run.propagator.start({ dir, inside, after });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The folder and the item after it complete. The item inside never gets as far as
        // reporting anything, and its status is untouched.
        QCOMPARE(completed.count(), 2);
        QCOMPARE(inside->_status, SyncFileItem::NoStatus);
        QCOMPARE(after->_status, SyncFileItem::FileIgnored);
        QTEST(finished.first().first().value<SyncFileItem::Status>(), "runStatus");
    }

    void newLocalDirectoryIsFinalised_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<SyncFileItem::Status>("runStatus");
        QTest::addColumn<bool>("recordWritten");

        // The record is expected in all three rows: a refused time marks the item and the run as
        // failed but does not keep the folder out of the journal.
        QTest::newRow("a valid time is set and the record written")
            << qint64(1600000000) << SyncFileItem::Success << SyncFileItem::Success << true;
        QTest::newRow("a zero time is refused and the folder keeps its own")
            << qint64(0) << SyncFileItem::NormalError << SyncFileItem::NormalError << true;
        QTest::newRow("a negative time is refused and the folder keeps its own")
            << qint64(-5) << SyncFileItem::NormalError << SyncFileItem::NormalError << true;
    }

    void newLocalDirectoryIsFinalised()
    {
        QFETCH(qint64, modtime);
        QFETCH(SyncFileItem::Status, itemStatus);
        Run run;
        // The folder as the local job would have made it.
        QVERIFY(QDir(run.localDir.path()).mkpath(QStringLiteral("Photos")));
        // The time is read before the run, so that the refused rows can prove that the folder's
        // own time was left alone.
        const qint64 ownTime = QFileInfo(run.localPath(QStringLiteral("Photos"))).lastModified().toSecsSinceEpoch();
        auto dir = makeItem(QStringLiteral("Photos"), REZIR_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeDirectory);
        dir->_modtime = modtime;
        dir->_etag = "e1";
        dir->_fileId = "id1";
        // The content is an ignored item, which writes nothing into the folder and adds no error
        // to the run status.
        auto inside = makeItem(QStringLiteral("Photos/skip.tmp"), REZIR_INSTRUCTION_IGNORE);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ dir, inside });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QTEST(finished.first().first().value<SyncFileItem::Status>(), "runStatus");
        QCOMPARE(dir->_status, itemStatus);

        const qint64 diskTime = QFileInfo(run.localPath(QStringLiteral("Photos"))).lastModified().toSecsSinceEpoch();
        if (modtime > 0) {
            QCOMPARE(diskTime, modtime);
        } else {
            // The invalid time is told to the user through the item and is not quietly replaced by
            // another one.
            QCOMPARE(dir->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
            QCOMPARE(diskTime, ownTime);
        }
        SyncJournalFileRecord record;
        // The return value only says that the lookup worked. Whether a record exists is told by
        // isValid(), so both have to be checked.
        QVERIFY(run.journal.getFileRecord(QStringLiteral("Photos"), &record));
        QTEST(record.isValid(), "recordWritten");
        QCOMPARE(record._etag, QByteArray("e1"));
        QCOMPARE(record._fileId, QByteArray("id1"));
        QCOMPARE(record._type, ItemTypeDirectory);
    }

    void directoryFollowsServerPermissions_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("readOnly");
        // The folder's finalisation touches it once; creating it touches it once more.
        QTest::addColumn<int>("touches");

        QTest::newRow("a folder the server does not let us change becomes read-only")
            << int(REZIR_INSTRUCTION_UPDATE_METADATA) << QStringLiteral("G") << true << 1;
        // A missing permission set is not read as a ban on writing: the folder ends up writable.
        QTest::newRow("a folder without permissions from the server becomes writable")
            << int(REZIR_INSTRUCTION_UPDATE_METADATA) << QString() << false << 1;
        QTest::newRow("a writable folder stays writable") << int(REZIR_INSTRUCTION_NEW) << QStringLiteral("RGDNVCKW") << false << 2;
        // The permissions would call for a read-only folder, but an item with nothing to do is not
        // finalised. The folder stays writable and is not touched at all.
        QTest::newRow("a folder with nothing to do keeps its permissions") << int(REZIR_INSTRUCTION_NONE) << QStringLiteral("G") << false << 0;
    }

    void directoryFollowsServerPermissions()
    {
        QFETCH(int, instruction);
        QFETCH(QString, permissions);
        Run run;
        QVERIFY(QDir(run.localDir.path()).mkpath(QStringLiteral("Shared")));
        // Down, so that no request is needed for the folder itself.
        auto dir = makeItem(QStringLiteral("Shared"), SyncInstructions(instruction), SyncFileItem::Down, ItemTypeDirectory);
        // Only a null string means that the server sent no permissions. The item then keeps its
        // default value and nothing is parsed.
        if (!permissions.isNull()) {
            dir->_remotePerm = RemotePermissions::fromDbValue(permissions.toUtf8());
        }
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        QSignalSpy touched(&run.propagator, &FernholdPropagator::touchedFile);
        run.propagator.start({ dir });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

        // Tests run as root: the mode bits tell, not a failing write.
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(run.localPath(QStringLiteral("Shared"))).constData(), &st) == 0);
        QFETCH(bool, readOnly);
        // Read-only means that none of the three write bits, for owner, group and others, is set.
        // A single one of them makes the folder count as writable.
        QCOMPARE((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0, readOnly);
        QTEST(int(touched.count()), "touches");
        // The owner gets full access back before the temporary folder is removed. A failed check
        // above returns from the test early and does not reach this line.
        QFile::setPermissions(run.localPath(QStringLiteral("Shared")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void directoryWithCaseClashChildKeepsItsRecord()
    {
        Run run;
        QVERIFY(QDir(run.localDir.path()).mkpath(QStringLiteral("Docs")));
        // On its own, this instruction would have the folder's record written at the end of the
        // run. The clash below is the one thing that prevents it.
        auto dir = makeItem(QStringLiteral("Docs"), REZIR_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeDirectory);
        auto clash = makeItem(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_IGNORE);
        clash->_status = SyncFileItem::FileNameClash;
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ dir, clash });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The clash inside is noted on the folder's item, where the finalisation can see it.
        QVERIFY(dir->_hasChildWithCaseClash);
        SyncJournalFileRecord record;
        QVERIFY(run.journal.getFileRecord(QStringLiteral("Docs"), &record));
        QVERIFY(!record.isValid());
    }

    void movedDirectoryDropsTheRecordsOfItsOldPath()
    {
        Run run;
        // The journal gets a record for the folder and for a file in it, since the move has to
        // clear everything below the old path and not just the folder itself.
        for (const auto &path : { QStringLiteral("Old"), QStringLiteral("Old/a.txt") }) {
            auto known = makeItem(path, REZIR_INSTRUCTION_NONE, SyncFileItem::None, path.contains('/') ? ItemTypeFile : ItemTypeDirectory);
            known->_etag = "e";
            QVERIFY(run.journal.setFileRecord(known->toSyncJournalFileRecordWithInode(run.localPath(path))));
        }
        QVERIFY(QDir(run.localDir.path()).mkpath(QStringLiteral("Old")));
        // The item keeps the old name as its path and has the new one as its target. The record
        // must be written under the target.
        auto dir = makeItem(QStringLiteral("Old"), REZIR_INSTRUCTION_RENAME, SyncFileItem::Down, ItemTypeDirectory);
        dir->_renameTarget = QStringLiteral("New");
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ dir });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        SyncJournalFileRecord record;
        QVERIFY(run.journal.getFileRecord(QStringLiteral("Old/a.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(run.journal.getFileRecord(QStringLiteral("New"), &record));
        QVERIFY(record.isValid());
    }

    void itemsInsideAConflictDirectoryWaitForTheNextRun()
    {
        Run run;
        auto conflict = makeItem(QStringLiteral("K"), REZIR_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        auto inside = makeItem(QStringLiteral("K/x"), REZIR_INSTRUCTION_IGNORE);
        auto outside = makeItem(QStringLiteral("L"), REZIR_INSTRUCTION_IGNORE);
        auto insideAgain = makeItem(QStringLiteral("K/y"), REZIR_INSTRUCTION_IGNORE);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        // The order is chosen with care. Items are taken one after the other, and the conflict's
        // path is remembered as a prefix only as long as the following items lie below it. The
        // item L ends that, so K/y is treated like any other item although it shares the folder
        // with K/x.
        run.propagator.start({ conflict, inside, outside, insideAgain });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(inside->_instruction, REZIR_INSTRUCTION_NONE);
        QCOMPARE(inside->_status, SyncFileItem::NoStatus);
        QCOMPARE(outside->_status, SyncFileItem::FileIgnored);
        // The prefix was cleared by the item outside.
        QCOMPARE(insideAgain->_status, SyncFileItem::FileIgnored);
    }

    void folderReplacingAServerFilePostponesItsContents()
    {
        Run run;
        auto folder = makeItem(QStringLiteral("F"), REZIR_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeDirectory);
        auto a = makeItem(QStringLiteral("F/a"), REZIR_INSTRUCTION_NEW, SyncFileItem::Up);
        auto b = makeItem(QStringLiteral("F/b"), REZIR_INSTRUCTION_NEW, SyncFileItem::Up);
        // This name begins with the same letter as the folder but lies outside it. Comparing bare
        // prefixes without the slash would wrongly postpone it as well.
        auto other = makeItem(QStringLiteral("Fx"), REZIR_INSTRUCTION_IGNORE);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ folder, a, b, other });
        // These checks come before any turn of the event loop, so the contents are postponed while
        // start() builds the tree and not when the folder's job ends.
        QCOMPARE(a->_instruction, REZIR_INSTRUCTION_NONE);
        QCOMPARE(b->_instruction, REZIR_INSTRUCTION_NONE);
        QCOMPARE(other->_instruction, REZIR_INSTRUCTION_IGNORE);
        // The postponed contents are not lost, because the propagator asks for a further run to
        // take care of them.
        QVERIFY(run.propagator._needsAnotherSync);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    }

    void removedDirectoryAbsorbsItsContents()
    {
        Run run;
        auto dir = makeItem(QStringLiteral("A"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        auto file = makeItem(QStringLiteral("A/x"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto sub = makeItem(QStringLiteral("A/B"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        auto ignored = makeItem(QStringLiteral("A/tmp"), REZIR_INSTRUCTION_IGNORE);
        // This folder is not removed itself but contains one that is, which is the second case
        // under test.
        auto parent = makeItem(QStringLiteral("P"), REZIR_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeDirectory);
        auto below = makeItem(QStringLiteral("P/D"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        QSignalSpy completed(&run.propagator, &FernholdPropagator::itemCompleted);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ dir, file, sub, ignored, parent, below });
        // The enclosing folder's record is not refreshed in this run.
        QCOMPARE(parent->_instruction, REZIR_INSTRUCTION_NONE);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // Nothing inside the removed folder got a job of its own: only the
        // two removed folders' own jobs completed.
        QStringList completedPaths;
        for (const auto &arguments : std::as_const(completed)) {
            completedPaths.append(arguments.first().value<SyncFileItemPtr>()->_file);
        }
        // The order in which the two deletions complete is not part of the check, so the paths are
        // sorted before they are compared.
        completedPaths.sort();
        QCOMPARE(completedPaths, (QStringList{QStringLiteral("A"), QStringLiteral("P/D")}));
        // An ignored item is normally reported, as ignoredAndFailedItemsAreReported shows. Inside
        // a removed folder it is dropped without a status.
        QCOMPARE(ignored->_status, SyncFileItem::NoStatus);
    }

    void newFolderInsideADeletedFolderBringsItsParentsBack()
    {
        Run run;
        auto a = makeItem(QStringLiteral("A"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        auto ab = makeItem(QStringLiteral("A/B"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        auto other = makeItem(QStringLiteral("A/C"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        auto abn = makeItem(QStringLiteral("A/B/N"), REZIR_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeDirectory);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        // The new folder comes last, after its parents have already been seen as removals. start()
        // has to go back and change items that were handled before.
        run.propagator.start({ a, ab, other, abn });
        // Both parents, A and A/B, turn from a local removal into a new folder to be uploaded,
        // because A/B/N cannot exist on the server without them. The sibling A/C holds nothing new
        // and is still removed.
        QCOMPARE(a->_instruction, REZIR_INSTRUCTION_NEW);
        QCOMPARE(a->_direction, SyncFileItem::Up);
        QCOMPARE(ab->_instruction, REZIR_INSTRUCTION_NEW);
        QCOMPARE(other->_instruction, REZIR_INSTRUCTION_REMOVE);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    }

    void filePatternKeepsMatchesAndTheirFolders()
    {
        Run run;
        SyncOptions options;
        options.setFilePattern(QStringLiteral("A/B/f"));
        // This replaces the options that Run had set as a whole, so the number of parallel jobs
        // goes back to its default too. It does not matter for this test.
        run.propagator.setSyncOptions(options);
        // The pattern names only the file, but its folders must be kept as well, or there would be
        // no place in the tree to hang the file.
        auto a = makeItem(QStringLiteral("A"), REZIR_INSTRUCTION_NONE, SyncFileItem::None, ItemTypeDirectory);
        auto ab = makeItem(QStringLiteral("A/B"), REZIR_INSTRUCTION_NONE, SyncFileItem::None, ItemTypeDirectory);
        auto abf = makeItem(QStringLiteral("A/B/f"), REZIR_INSTRUCTION_IGNORE);
        auto abg = makeItem(QStringLiteral("A/B/g"), REZIR_INSTRUCTION_IGNORE);
        auto c = makeItem(QStringLiteral("C"), REZIR_INSTRUCTION_IGNORE);
        QSignalSpy finished(&run.propagator, &FernholdPropagator::finished);
        run.propagator.start({ a, ab, abf, abg, c });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(abf->_status, SyncFileItem::FileIgnored);
        // The neighbour in the same folder shows that keeping a folder for one match does not
        // bring in its other contents.
        QCOMPARE(abg->_status, SyncFileItem::NoStatus);
        QCOMPARE(c->_status, SyncFileItem::NoStatus);
    }

    // Jobs still there when the propagator goes are deleted with it, a
    // directory before the composite it holds; a job deleted earlier is not
    // deleted again.
    void jobsLeftWhenThePropagatorGoesAreDeletedWithIt()
    {
        // The run lives on the heap so that the test can destroy the propagator while it still
        // holds pointers to the jobs.
        auto run = std::make_unique<Run>();
        auto *directory = new PropagateDirectory(&run->propagator,
            makeItem(QStringLiteral("A"), REZIR_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeDirectory));
        QPointer<PropagatorJob> directoryJob(directory);
        // The directory creates this job for itself, so it is a second object whose deletion has
        // to be watched apart from the directory's.
        QPointer<PropagatorJob> ownJob(directory->_dirJob.get());
        QVERIFY(ownJob);
        QCOMPARE(ownJob->propagator(), &run->propagator);
        QPointer<DrivenJob> waiting(new DrivenJob(&run->propagator, QStringLiteral("A/f")));
        // This job is gone before the propagator. If the propagator still remembered it, the reset
        // below would delete it a second time.
        delete new DrivenJob(&run->propagator, QStringLiteral("A/gone"));
        run.reset();
        QVERIFY(!directoryJob);
        QVERIFY(!ownJob);
        QVERIFY(!waiting);
    }

    void pathHelpers()
    {
        Run run;
        // With the server's root as the remote folder, only the leading slash is taken off. With
        // /Photos as the root, the same path loses that folder as well and becomes a.jpg.
        QCOMPARE(run.propagator.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/Photos/a.jpg")), QStringLiteral("Photos/a.jpg"));
        QSet<QString> exclusions;
        // The remote folder is passed without a slash at its end, and the propagator adds one. The
        // exclusion set is declared before it and so outlives it.
        FernholdPropagator inPhotos(AccountFixture::makeAccount(), run.localDir.path(), QStringLiteral("/Photos"), &run.journal, exclusions);
        QCOMPARE(inPhotos.remotePath(), QStringLiteral("/Photos/"));
        QCOMPARE(inPhotos.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/Photos/a.jpg")), QStringLiteral("a.jpg"));
        QCOMPARE(inPhotos.fullRemotePath(QStringLiteral("a.jpg")), QStringLiteral("/Photos/a.jpg"));
        QCOMPARE(run.propagator.fullLocalPath(QStringLiteral("a/b.txt")), run.localDir.path() + QStringLiteral("/a/b.txt"));
        run.propagator._renamedDirs.insert(QStringLiteral("Old"), QStringLiteral("New"));
        // Only the renamed leading folder is swapped and the rest of the path is kept. The match
        // covers whole path parts, so Older/x is left alone although it begins with the same
        // letters as Old.
        QCOMPARE(run.propagator.adjustRenamedPath(QStringLiteral("Old/x/y")), QStringLiteral("New/x/y"));
        QCOMPARE(run.propagator.adjustRenamedPath(QStringLiteral("Older/x")), QStringLiteral("Older/x"));
    }

    void caseClashesNeedACasePreservingFileSystem()
    {
        Run run;
        // The folder differs from the name asked about by case alone. Where the file system tells
        // the two apart this is no clash, which is the result expected here.
        QVERIFY(QDir(run.localDir.path()).mkpath(QStringLiteral("photos")));
        QVERIFY(!run.propagator.localFileNameClash(QStringLiteral("Photos")));
    }

    void networkErrorCategories_data()
    {
        // The column holds a plain integer, so that a row can also pass a value that the Qt
        // enumeration does not have, such as 12345.
        QTest::addColumn<int>("error");
        QTest::addColumn<ErrorCategory>("category");
        QTest::newRow("a closed connection is a network error") << int(QNetworkReply::RemoteHostClosedError) << ErrorCategory::Network;
        QTest::newRow("a temporary failure is a network error") << int(QNetworkReply::TemporaryNetworkFailureError) << ErrorCategory::Network;
        // A time-out is not counted among the network errors, unlike a closed connection or a
        // temporary failure.
        QTest::newRow("a time-out is a general error") << int(QNetworkReply::TimeoutError) << ErrorCategory::General;
        QTest::newRow("a missing file is a general error") << int(QNetworkReply::ContentNotFoundError) << ErrorCategory::General;
        QTest::newRow("no error has no category") << int(QNetworkReply::NoError) << ErrorCategory::Unspecified;
        QTest::newRow("an unknown value has no category") << 12345 << ErrorCategory::Unspecified;
    }

    void networkErrorCategories()
    {
        QFETCH(int, error);
        QTEST(PropagatorJob::errorCategoryFromNetworkError(static_cast<QNetworkReply::NetworkError>(error)), "category");
    }
};

// The tests need an event loop for queued calls and timers but no windows, so a core application
// is enough. The moc output is included below because the classes with Q_OBJECT are defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagatorJobTree)
#include "tst_propagatorjobtree.moc"
