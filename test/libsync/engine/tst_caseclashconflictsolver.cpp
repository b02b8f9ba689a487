/*
 * Tests how CaseClashConflictSolver asks for permission to rename and how it moves the clashing
 * server file to a new name. Each test sets up a Folder with its server, plants any fault, and
 * only then builds a solver through makeSolver and starts it. The answers arrive later as signals,
 * which the solver's connections record in an Outcome or a spy, so the tests wait on those before
 * they look at the server tree, the local files or the error text.
 */
#include "../discovery/discoveryfixture.h"

#include "engine/caseclashconflictsolver.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace DiscoveryFixture;
using FHX::Emulator::Fault;

class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

private:
    // Written by the lambdas that makeSolver connects. A refused name shows only in errorChanges,
    // with neither done nor failed set, which is why it is counted separately.
    struct Outcome
    {
        bool done = false;
        bool failed = false;
        int errorChanges = 0;
    };

    // The solver's connections keep a reference to outcome, so outcome has to outlive the solver;
    // the tests declare it first, and it is therefore destroyed last. The file names are fixed
    // here, so a test has to create Docs/Readme.txt on the server itself.
    static std::unique_ptr<CaseClashConflictSolver> makeSolver(Folder &folder, Outcome &outcome)
    {
        auto solver = std::make_unique<CaseClashConflictSolver>(folder.localRoot + QStringLiteral("Docs/Readme.txt"),
            folder.localRoot + QStringLiteral("Docs/Readme (case clash).txt"), QStringLiteral("/"), folder.localRoot,
            folder.account, folder.journal.get());
        QObject::connect(solver.get(), &CaseClashConflictSolver::done, solver.get(), [&outcome] { outcome.done = true; });
        QObject::connect(solver.get(), &CaseClashConflictSolver::failed, solver.get(), [&outcome] { outcome.failed = true; });
        QObject::connect(solver.get(), &CaseClashConflictSolver::errorStringChanged, solver.get(),
            [&outcome] { ++outcome.errorChanges; });
        return solver;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void permissions_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<int>("status"); // an injected answer, 0 for none
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");

        const QString noPermission = QStringLiteral(
            "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // The first three rows differ only in the letters: RGDNVW passes, while leaving out V or N
        // alone is enough to forbid the rename. The last two keep the full set, so their result
        // comes from the injected status.
        QTest::newRow("rename and move granted allow it") << QStringLiteral("RGDNVW") << 0 << true << QString();
        QTest::newRow("no move permission forbids it") << QStringLiteral("RGDNW") << 0 << false << noPermission;
        QTest::newRow("no rename permission forbids it") << QStringLiteral("RGDVW") << 0 << false << noPermission;
        QTest::newRow("a file the server no longer knows may be renamed") << QStringLiteral("RGDNVW") << 404 << true << QString();
        QTest::newRow("a refused permission request forbids it with the status")
            << QStringLiteral("RGDNVW") << 403 << false << QStringLiteral("Failed to fetch permissions with error 403");
    }

    void permissions()
    {
        QFETCH(QString, letters);
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, error);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Docs/ Docs/Readme.txt=r"));
        folder.setRemotePermissions(QStringLiteral("Docs/Readme.txt"), letters);
        if (status) {
            folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs/Readme.txt")).withStatus(status));
        }
        Outcome outcome;
        auto solver = makeSolver(folder, outcome);
        // The spy is in place before the check starts, so the signal cannot be missed however
        // early it comes.
        QSignalSpy checked(solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        solver->checkIfAllowedToRename();
        QTRY_VERIFY_WITH_TIMEOUT(!checked.isEmpty(), 60000);
        QCOMPARE(solver->allowedToRename(), allowed);
        QCOMPARE(solver->errorString(), error);
    }

    void aSolvedClashRenamesOnTheServerAndDropsTheLocalCopy()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Docs/ Docs/Readme.txt=r"));
        // Entries are separated by spaces, so a space within a name is written as %20; this
        // creates Docs/Readme (case clash).txt, the local copy that makeSolver names.
        folder.changeLocal(QStringLiteral("Docs/ Docs/Readme%20(case%20clash).txt=r"));
        Outcome outcome;
        auto solver = makeSolver(folder, outcome);
        // The new name is given relative to the sync folder, unlike the full local paths the
        // constructor takes.
        solver->solveConflict(QStringLiteral("Docs/Readme (2).txt"));
        // Waiting for either signal ends a failed run at once instead of after the full minute;
        // the next line then tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done || outcome.failed, 60000);
        QVERIFY(outcome.done);
        QVERIFY(folder.remote().find(QStringLiteral("Docs/Readme (2).txt")));
        QVERIFY(!folder.remote().find(QStringLiteral("Docs/Readme.txt")));
        QVERIFY(!QFileInfo::exists(folder.localRoot + QStringLiteral("Docs/Readme (case clash).txt")));
    }

    void aTakenNameIsRefusedAndAnotherMayBeTried()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Docs/ Docs/Readme.txt=r Docs/Taken.txt=t"));
        Outcome outcome;
        auto solver = makeSolver(folder, outcome);
        solver->solveConflict(QStringLiteral("Docs/Taken.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.errorChanges > 0, 60000);
        QCOMPARE(solver->errorString(),
            QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
        QVERIFY(!outcome.failed);
        // The two files differ in content, so a move over the taken name would show here as "r"
        // instead of "t".
        QCOMPARE(folder.remote().content(folder.remote().find(QStringLiteral("Docs/Taken.txt"))), QByteArray("t"));

        // The same solver is used again: a refused name must leave it able to take another.
        solver->solveConflict(QStringLiteral("Docs/Free.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done || outcome.failed, 60000);
        QVERIFY(outcome.done);
        QVERIFY(folder.remote().find(QStringLiteral("Docs/Free.txt")));
    }

    // Only "not found" says the name is free: a failed check must not lead
    // to a move over a file that may be there.
    void aFailedDestinationCheckMovesNothing()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Docs/ Docs/Readme.txt=r Docs/Taken.txt=t"));
        // Only the request for the destination fails; the file does exist there, so a move made in
        // spite of the error would change its content.
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs/Taken.txt")).withStatus(500));
        Outcome outcome;
        auto solver = makeSolver(folder, outcome);
        solver->solveConflict(QStringLiteral("Docs/Taken.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done || outcome.failed, 60000);
        QVERIFY(outcome.failed);
        QVERIFY(folder.remote().find(QStringLiteral("Docs/Readme.txt")));
        QCOMPARE(folder.remote().content(folder.remote().find(QStringLiteral("Docs/Taken.txt"))), QByteArray("t"));
    }
};

QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "tst_caseclashconflictsolver.moc"
