#include "discoveryfixture.h"
#include "debugoutput.h"
#include "logcapture.h"
#include "serverresponse.h"

#include "common/utility.h"
#include "common/vfsoff.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>

#include <fcntl.h>
#include <unistd.h>
#include <QtCore/QThreadPool>
#include <QtTest/QtTest>

using namespace FHX;
using namespace DiscoveryFixture;
using FHX::Emulator::Fault;

// A Vfs whose look at a listed entry waits until the test lets it go, and
// that records being destroyed while a listing is still inside it.
class GateVfs : public VfsOff
{
public:
    ~GateVfs() override
    {
        goneWhileInUse = inUse.loadAcquire() > 0;
        gone = true;
    }

    bool statTypeVirtualFile(rezir_file_stat_s *, void *) override
    {
        inUse.ref();
        entered.release();
        release.tryAcquire(1, 30000);
        inUse.deref();
        return false;
    }

    static inline QAtomicInt inUse;
    static inline QSemaphore entered{0};
    static inline QSemaphore release{0};
    static inline bool goneWhileInUse = false;
    static inline bool gone = false;
};

namespace {

// The properties of a one-byte file as a listing gives them.
const QByteArray oneByteFile = "<d:resourcetype/><d:getcontentlength>1</d:getcontentlength>"
                               "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified><fh:permissions>GDNVW</fh:permissions>";

// One entry of a listing of the folder "A": its href below the folder, and
// its properties.
QByteArray entryOfA(const QByteArray &href, const QByteArray &etag, const QByteArray &id, const QByteArray &props)
{
    return "<d:response><d:href>/remote.php/dav/files/alice/A/" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + etag
        + "\"</d:getetag><fh:id>" + id + "</fh:id>" + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// A listing of the folder "A" as the server answers it, with `entries`.
QByteArray listingOfA(const QByteArray &entries)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
           "<d:response><d:href>/remote.php/dav/files/alice/A/</d:href><d:propstat><d:prop>"
           "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"e1\"</d:getetag><fh:id>1</fh:id>"
           "<fh:permissions>GDNVCK</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        + entries + "</d:multistatus>";
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
    }

    // One scenario per row: what the last sync left on both sides, then what
    // changed locally and on the server, and the items discovery must find.
    void instructions_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("expected");

        const QString base = QStringLiteral("A/ A/a.txt=aa A/b.txt=bb B/ B/c.txt=cc top.txt=t");
        QTest::newRow("nothing changed gives nothing to do") << base << QString() << QString() << QStringList();
        QTest::newRow("a new server file is downloaded")
            << base << QString() << QStringLiteral("A/new.txt=n")
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/new.txt NEW Down")};
        QTest::newRow("a new local file is uploaded")
            << base << QStringLiteral("B/up.txt=u") << QString() << QStringList{QStringLiteral("B/up.txt NEW Up")};
        QTest::newRow("a new local folder is uploaded with its contents")
            << base << QStringLiteral("N/ N/x.txt=x") << QString()
            << QStringList{QStringLiteral("N NEW Up"), QStringLiteral("N/x.txt NEW Up")};
        QTest::newRow("a file removed on the server is removed locally")
            << base << QString() << QStringLiteral("-A/a.txt")
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a.txt REMOVE Down")};
        QTest::newRow("a file removed locally is removed on the server")
            << base << QStringLiteral("-B/c.txt") << QString() << QStringList{QStringLiteral("B/c.txt REMOVE Up")};
        QTest::newRow("a folder removed on the server is removed locally with its contents")
            << base << QString() << QStringLiteral("-B")
            << QStringList{QStringLiteral("B REMOVE Down"), QStringLiteral("B/c.txt REMOVE Down")};
        QTest::newRow("a file changed on the server is downloaded")
            << base << QString() << QStringLiteral("A/a.txt=changed")
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a.txt SYNC Down")};
        QTest::newRow("a file changed on both sides is a conflict")
            << base << QStringLiteral("top.txt=mine") << QStringLiteral("top.txt=theirs")
            << QStringList{QStringLiteral("top.txt CONFLICT None")};
        QTest::newRow("a file new on both sides with other content is a conflict")
            << base << QStringLiteral("both.txt=one") << QStringLiteral("both.txt=other")
            << QStringList{QStringLiteral("both.txt CONFLICT None")};
        QTest::newRow("a file new on both sides with the same content is only recorded")
            << base << QStringLiteral("same.txt=one") << QStringLiteral("same.txt=one")
            << QStringList{QStringLiteral("same.txt UPDATE_METADATA Down")};
        QTest::newRow("a file renamed on the server is renamed locally by its file id")
            << base << QString() << QStringLiteral("A/b.txt>A/renamed.txt")
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/b.txt>A/renamed.txt RENAME Down")};
        QTest::newRow("a file renamed locally is renamed on the server by its inode")
            << base << QStringLiteral("B/c.txt>B/moved.txt") << QString()
            << QStringList{QStringLiteral("B/c.txt>B/moved.txt RENAME Up")};
        QTest::newRow("a file renamed locally while the server changed it comes back beside the new name")
            << base << QStringLiteral("B/c.txt>B/moved.txt") << QStringLiteral("B/c.txt=changed")
            << QStringList{QStringLiteral("B UPDATE_METADATA Down"), QStringLiteral("B/c.txt NEW Down"), QStringLiteral("B/moved.txt NEW Up")};
        QTest::newRow("a file deleted locally and changed on the server comes back")
            << base << QStringLiteral("-A/a.txt") << QStringLiteral("A/a.txt=changed")
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a.txt NEW Down")};
        QTest::newRow("a folder renamed on the server takes its contents along")
            << base << QString() << QStringLiteral("B>Z")
            << QStringList{QStringLiteral("B>Z RENAME Down"), QStringLiteral("Z/c.txt>Z/c.txt RENAME Down")};
        QTest::newRow("a folder renamed locally takes its contents along")
            << base << QStringLiteral("B>Z") << QString()
            << QStringList{QStringLiteral("B>Z RENAME Up"), QStringLiteral("Z/c.txt>Z/c.txt RENAME Up")};
        QTest::newRow("a folder replaced by a file on the server changes type")
            << base << QString() << QStringLiteral("-B B=now-a-file")
            << QStringList{QStringLiteral("B TYPE_CHANGE Down"), QStringLiteral("B/c.txt REMOVE Down")};
        QTest::newRow("a file replaced by a folder locally changes type")
            << base << QStringLiteral("-top.txt top.txt/") << QString()
            << QStringList{QStringLiteral("top.txt TYPE_CHANGE Up")};
        QTest::newRow("excluded names are ignored")
            << base << QStringLiteral("A/backup.txt~=x") << QString()
            << QStringList{QStringLiteral("A/backup.txt~ IGNORE None")};
        QTest::newRow("a new name with a trailing space is ignored and repaired on disk")
            << base << QStringLiteral("A/space.txt%20=x") << QString()
            << QStringList{QStringLiteral("A/space.txt  IGNORE None")};
        QTest::newRow("a case-clash copy without its record is kept and ignored")
            << base << QStringLiteral("B/c%20(case%20clash%20from%202024-01-01%20120000).txt=mine") << QString()
            << QStringList{QStringLiteral("B/c (case clash from 2024-01-01 120000).txt IGNORE None")};
    }

    void instructions()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QStringList, expected);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.excludes->addManualExclude(QStringLiteral("*~"));
        folder.synced(base);
        folder.changeLocal(local, baseTime + 100);
        folder.changeRemote(remote, baseTime + 100);

        const Fixtures::DebugOutput debugLines("stratovel.sync.discovery");
        Fixtures::LogCapture log;
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
        // The last log line that names the instruction given to a file (the
        // server's side may name one the local side then changes) names the
        // one it got.
        static const QRegularExpression named(QStringLiteral("^(REZIR_INSTRUCTION_\\w+): File \"([^\"]*)\""));
        QHash<QString, QString> lastNamed;
        for (const QString &line : log.messages(QtDebugMsg)) {
            const auto match = named.match(line);
            if (match.hasMatch()) {
                lastNamed.insert(match.captured(2), line);
            }
        }
        const auto instructions = QMetaEnum::fromType<SyncInstructions>();
        for (auto it = lastNamed.cbegin(); it != lastNamed.cend(); ++it) {
            const auto item = run.item(it.key());
            QVERIFY2(item, qPrintable(it.value()));
            QVERIFY2(it.value().startsWith(QLatin1String(instructions.valueToKey(item->_instruction)) + QLatin1Char(':')),
                qPrintable(it.value()));
        }
        // A deletion goes to the permanent-delete log with what discovery saw
        // of the entry.
        for (const auto &item : run.items) {
            if (item->_instruction == REZIR_INSTRUCTION_REMOVE) {
                QVERIFY2(item->_discoveryLogText.startsWith(QStringLiteral("Processing ") + item->_file + QStringLiteral(" | (db/local/remote) | valid: ")),
                    qPrintable(item->_file + QStringLiteral(": ") + item->_discoveryLogText));
            }
        }
    }

    // Names that differ in letter case only are one file where the file system
    // keeps case but ignores it, and two files where it tells them apart. The
    // case rule is fixed when the library loads, so the case-preserving
    // expectations are checked by caseClashesWhenCasePreserving in a child.
    void caseClashes_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("whenCaseSensitive");
        QTest::addColumn<QStringList>("whenCasePreserving");

        QTest::newRow("a new server file spelt like a new local file but for case is a case clash")
            << QStringLiteral("B/report.txt=mine") << QStringLiteral("B/Report.txt=theirs")
            << QStringList{QStringLiteral("B UPDATE_METADATA Down"), QStringLiteral("B/Report.txt NEW Down"),
                   QStringLiteral("B/report.txt NEW Up")}
            << QStringList{QStringLiteral("B UPDATE_METADATA Down"), QStringLiteral("B/Report.txt NEW Down"),
                   QStringLiteral("B/report.txt CONFLICT Up")};
        QTest::newRow("a new server folder spelt like a new local file but for case is a case clash")
            << QStringLiteral("notes=mine") << QStringLiteral("NOTES/")
            << QStringList{QStringLiteral("NOTES NEW Down"), QStringLiteral("notes NEW Up")}
            << QStringList{QStringLiteral("NOTES NEW Down"), QStringLiteral("notes CONFLICT Up")};
        QTest::newRow("a local file that the last sync recorded is no case clash")
            << QString() << QStringLiteral("Top.txt=theirs")
            << QStringList{QStringLiteral("Top.txt NEW Down")} << QStringList{QStringLiteral("Top.txt NEW Down")};
        QTest::newRow("a server name with its exact local match is no case clash")
            << QStringLiteral("same.txt=one") << QStringLiteral("same.txt=one SAME.txt=two")
            << QStringList{QStringLiteral("SAME.txt NEW Down"), QStringLiteral("same.txt UPDATE_METADATA Down")}
            << QStringList{QStringLiteral("SAME.txt NEW Down"), QStringLiteral("same.txt UPDATE_METADATA Down")};
    }

    void caseClashes()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QStringList, whenCaseSensitive);
        QFETCH(QStringList, whenCasePreserving);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc top.txt=t"));
        folder.changeLocal(local, baseTime + 100);
        folder.changeRemote(remote, baseTime + 100);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), Utility::fsCasePreserving() ? whenCasePreserving : whenCaseSensitive);
    }

    void caseClashesWhenCasePreserving()
    {
        QVERIFY(!Utility::fsCasePreserving());
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("caseClashes")});
        QVERIFY(child.waitForFinished(300000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("PASS   : TestDiscovery::caseClashes(")), qPrintable(output));
    }

    // The server's permissions decide what may go up; what it refuses is
    // ignored, restored from the server, or kept as a conflict.
    void permissions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("a new file in a folder without the add-file right is ignored")
            << QStringLiteral("A") << QStringLiteral("GDNVK") << QStringLiteral("A/new.txt=n")
            << QStringLiteral("A/new.txt IGNORE Up")
            << QStringLiteral("Not allowed because you don't have permission to add files in that folder");
        QTest::newRow("a new folder in a folder without the add-folder right is ignored")
            << QStringLiteral("A") << QStringLiteral("GDNVC") << QStringLiteral("A/sub/")
            << QStringLiteral("A/sub IGNORE Up")
            << QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder");
        QTest::newRow("a local deletion of a file without the delete right is restored")
            << QStringLiteral("A/a.txt") << QStringLiteral("GWNV") << QStringLiteral("-A/a.txt")
            << QStringLiteral("A/a.txt NEW Down") << QStringLiteral("Not allowed to remove, restoring");
        QTest::newRow("a local change of a read-only file is restored from the server")
            << QStringLiteral("A/a.txt") << QStringLiteral("GDNV") << QStringLiteral("A/a.txt=edited")
            << QStringLiteral("A/a.txt CONFLICT Down")
            << QStringLiteral("Not allowed to upload this file because it is read-only on the server, restoring");
    }

    void permissions()
    {
        QFETCH(QString, path);
        QFETCH(QString, letters);
        QFETCH(QString, local);
        QFETCH(QString, expected);
        QFETCH(QString, errorString);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        folder.setRemotePermissions(path, letters);
        folder.recordJournal(QString());
        folder.changeLocal(local, baseTime + 100);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), QStringList{expected});
        const QString file = expected.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(run.item(file)->_errorString, errorString);
    }

    // Names the server refuses or that cannot live on every client.
    void names_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<int>("status");

        QTest::newRow("a forbidden extension is blacklisted with its reason")
            << QStringLiteral("doc.exe=x") << QStringLiteral("doc.exe")
            << QStringLiteral("The filename is blacklisted on the server. Reason: the file has a forbidden extension (.exe).")
            << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("a name the server blacklists is refused")
            << QStringLiteral(".htaccess=x") << QStringLiteral(".htaccess")
            << QStringLiteral("The filename is blacklisted on the server.") << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("an invalid character in a new name is refused")
            << QStringLiteral("a:b.txt=x") << QStringLiteral("a:b.txt")
            << QStringLiteral("File names containing the character \":\" are not supported on this file system.")
            << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("a trailing space is cut off on disk and the notice names the new name")
            << QStringLiteral("report.txt%20=x") << QStringLiteral("report.txt ")
            << QStringLiteral("Filename contains trailing spaces. It was renamed to \"report.txt\".") << int(SyncFileItem::SoftError);
        QTest::newRow("a control character in a new name is an invalid character, not a reserved name")
            << QString::fromUtf8("a\x01" "b.txt=x") << QString::fromUtf8("a\x01" "b.txt")
            << QStringLiteral("File name contains at least one invalid character") << int(SyncFileItem::FileNameInvalid);
    }

    void names()
    {
        QFETCH(QString, local);
        QFETCH(QString, file);
        QFETCH(QString, errorString);
        QFETCH(int, status);

        Folder folder;
        QVERIFY(folder.isValid());
        AccountFixture::setUpAccount(folder.account, {.capabilities = QVariantMap{{QStringLiteral("files"),
            QVariantMap{{QStringLiteral("forbidden_filename_extensions"), QStringList{QStringLiteral("exe")}}}}}});
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        folder.changeLocal(local, baseTime + 100);

        const Run run = folder.discover(6, [](DiscoveryPhase &phase) {
            phase._serverBlacklistedNames = QStringList{QStringLiteral(".htaccess")};
            phase._invalidNamePattern = QRegularExpression(QStringLiteral("[\\\\:?*\"<>|]"));
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), QStringList{file + QStringLiteral(" IGNORE None")});
        QCOMPARE(run.item(file)->_errorString, errorString);
        QCOMPARE(int(run.item(file)->_status), status);
    }

    // A folder that was synced with a name the server's pattern now refuses
    // must not block the new files inside it.
    void invalidNamePatternJudgesTheEntrysOwnName()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("a#b/ a#b/old.txt=o"));
        folder.changeLocal(QStringLiteral("a#b/new.txt=n c#d.txt=n"), baseTime + 100);
        const Run run = folder.discover(6, [](DiscoveryPhase &phase) {
            phase._invalidNamePattern = QRegularExpression(QStringLiteral("[#]"));
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("a#b/new.txt NEW Up"), QStringLiteral("c#d.txt IGNORE None")}));
        QCOMPARE(run.item(QStringLiteral("c#d.txt"))->_errorString, QStringLiteral("File name contains at least one invalid character"));
    }

    // Folders on the selective-sync black list are not listed on the server;
    // an unchanged local copy goes, a changed one stays and is ignored.
    void selectiveSync()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a B/b.txt=b C/c.txt=c"));
        folder.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/"), QStringLiteral("C/")});
        folder.changeLocal(QStringLiteral("C/c.txt=edited"), baseTime + 100);
        folder.changeRemote(QStringLiteral("B/new.txt=n"), baseTime + 100);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("B REMOVE Down"), QStringLiteral("B/b.txt REMOVE Down"),
                                    QStringLiteral("C/c.txt IGNORE None")}));
        QCOMPARE(run.item(QStringLiteral("C/c.txt"))->_errorString,
            QStringLiteral("Ignored because of the \"choose what to sync\" blacklist"));
    }

    // When the engine says a folder's disk side cannot have changed, its
    // state comes from the journal: a server removal still removes locally.
    void localSideTakenFromTheJournal()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a A/b.txt=b"));
        folder.changeRemote(QStringLiteral("-A/a.txt"));
        folder.changeLocal(QStringLiteral("A/local.txt=unseen"), baseTime + 100);
        const Run run = folder.discover(6, [](DiscoveryPhase &phase) {
            phase._discoverLocallyPredicate = [](const QString &path) { return path.isEmpty(); };
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a.txt REMOVE Down")}));
    }

    // An upload bigger than what the folder still takes is refused before
    // it is sent, and tried again later; a full folder takes nothing.
    void uploadOverQuotaIsRefused_data()
    {
        QTest::addColumn<qint64>("bytesAvailable");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a file bigger than the space left is refused")
            << qint64(3) << QStringList{QStringLiteral("A/big.txt ERROR Up"), QStringLiteral("A/small.txt NEW Up")};
        QTest::newRow("with no byte left every file is refused")
            << qint64(0) << QStringList{QStringLiteral("A/big.txt ERROR Up"), QStringLiteral("A/small.txt ERROR Up")};
    }

    void uploadOverQuotaIsRefused()
    {
        QFETCH(qint64, bytesAvailable);
        QFETCH(QStringList, expected);
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a"));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("A"), &record));
        record._folderQuota.bytesAvailable = bytesAvailable;
        QVERIFY(folder.journal->setFileRecord(record));
        folder.changeLocal(QStringLiteral("A/big.txt=0123456789 A/small.txt=12"), baseTime + 100);
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
        QVERIFY2(run.item(QStringLiteral("A/big.txt"))->_errorString.endsWith(QStringLiteral("of space left in folder A.")),
            qPrintable(run.item(QStringLiteral("A/big.txt"))->_errorString));
        QVERIFY(folder.lastPhaseFollowUp);
    }

    // A sub-folder the server refuses to list is ignored with the server's
    // message; its siblings are still discovered.
    void forbiddenSubFolderIsIgnored()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a B/b.txt=b"));
        folder.changeRemote(QStringLiteral("A/new.txt=n B/new.txt=n"), baseTime + 100);
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).withStatus(403));
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("A IGNORE Down"), QStringLiteral("B UPDATE_METADATA Down"),
                                    QStringLiteral("B/new.txt NEW Down")}));
        QCOMPARE(run.item(QStringLiteral("A"))->_errorString.isEmpty(), false);
    }

    // A directory that ends before its merge gives its listing slots back:
    // with a budget of one listing, discovery still reaches the end.
    void earlyEndOfADirectoryKeepsTheRunGoing()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("top.txt=t A/a.txt=a B/b.txt=b"));
        folder.changeRemote(QStringLiteral("A/new.txt=n B/new.txt=n"), baseTime + 100);
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).withStatus(403));

        // One pool thread, held while A's server listing fails, so that A's
        // local listing is still waiting when A ends.
        auto *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore release;
        bool holding = false;
        const Run run = folder.discover(1, [&](DiscoveryPhase &phase) {
            connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&](const SyncFileItemPtr &item) {
                if (item->_file == QLatin1String("top.txt") && !holding) {
                    holding = true;
                    // Bounded, so that a run that never reports A cannot
                    // hold the pool for good.
                    pool->start([&release] { release.tryAcquire(1, 30000); });
                }
                if (item->_file == QLatin1String("A")) {
                    release.release();
                }
            });
        });
        release.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY(holding);
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("A IGNORE Down"), QStringLiteral("B UPDATE_METADATA Down"),
                                    QStringLiteral("B/new.txt NEW Down")}));
    }

    // A folder removed while its run still reads the disk: the listing on
    // the pool keeps the folder's Vfs until it is done with it, and lets it
    // go on this thread, which made it.
    void aListingOnThePoolOutlivesItsRun()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("a.txt=a"));

        auto vfs = QSharedPointer<GateVfs>::create();
        auto phase = std::make_unique<DiscoveryPhase>();
        folder.prepare(*phase);
        phase->_options._vfs = vfs;
        phase->startRootJob(new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, 0, phase.get()));
        QVERIFY(GateVfs::entered.tryAcquire(1, 30000));

        phase.reset();
        vfs.reset();
        GateVfs::release.release(1000);
        QThreadPool::globalInstance()->waitForDone();
        // The listing is deleted through this thread's event loop.
        QTRY_VERIFY(GateVfs::gone);
        QVERIFY(!GateVfs::goneWhileInUse);
    }

    // Listings in flight stay within the run's parallel limit (the root may
    // add its own second listing for a moment).
    void listingsStayWithinTheLimit()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        QString tree;
        for (int i = 0; i < 12; ++i) {
            tree += QStringLiteral("d%1/f.txt=x d%1/e/g.txt=y ").arg(i);
        }
        folder.synced(tree);
        folder.changeLocal(QStringLiteral("d3/e/new.txt=n"), baseTime + 100);
        const Run run = folder.discover(2);
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), QStringList{QStringLiteral("d3/e/new.txt NEW Up")});
        QVERIFY2(run.maxListingsInFlight <= 3, qPrintable(QString::number(run.maxListingsInFlight)));
    }

    // A local name that is not valid UTF-8 is reported under its path
    // relative to the sync folder, like every other item.
    void undecodableLocalNameIsIgnoredWithARelativePath()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a"));
        const QByteArray badName = QFile::encodeName(folder.localRoot) + "A/bad\xff.txt";
        const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.items.size(), 3);
        SyncFileItemPtr ignored;
        for (const auto &item : run.items) {
            if (item->_status == SyncFileItem::NormalError) {
                ignored = item;
            }
        }
        QVERIFY(ignored);
        QCOMPARE(ignored->_instruction, REZIR_INSTRUCTION_IGNORE);
        QVERIFY2(ignored->_file.startsWith(QStringLiteral("A/bad")), qPrintable(ignored->_file));
        QCOMPARE(ignored->_errorString, QStringLiteral("Filename encoding is not valid"));
    }

    // A server listing naming an entry with a NUL character: that entry never
    // becomes a local path, the others are discovered.
    // A listing decides what is removed here: one that another server
    // answered, after a redirect there, is not taken. The run fails naming
    // where it was sent, and nothing local goes.
    void aListingRedirectedToAnotherServerRemovesNothing()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        QObject scope;
        auto *other = AccountFixture::otherHostServer(&scope);
        const QUrl otherUrl = other->listen();
        QVERIFY(otherUrl.isValid());
        AccountFixture::trustBoth(folder.account, folder.server(), *other);
        folder.synced(QStringLiteral("A/ A/a.txt=a A/b.txt=b"));

        // The other server lists the folder without b.txt, to anyone.
        const QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
            "<d:response><d:href>/remote.php/dav/files/alice/A/</d:href><d:propstat><d:prop>"
            "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"e1\"</d:getetag><fh:id>1</fh:id>"
            "<fh:permissions>GDNVCK</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/remote.php/dav/files/alice/A/a.txt</d:href><d:propstat><d:prop>"
            "<d:resourcetype/><d:getetag>\"e2\"</d:getetag><fh:id>2</fh:id><d:getcontentlength>1</d:getcontentlength>"
            "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
            "<fh:permissions>GDNVW</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "</d:multistatus>";
        other->addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).withStatus(207, body, "application/xml; charset=utf-8"));
        const QString target = otherUrl.toString() + QStringLiteral("/remote.php/dav/files/alice/A/");
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).redirected(target, 301));
        // The folder changed on the server, so it is listed.
        folder.changeRemote(QStringLiteral("A/c.txt=c"), baseTime + 100);

        const Run run = folder.discover();
        for (const auto &item : run.items) {
            QVERIFY2(item->_instruction != REZIR_INSTRUCTION_REMOVE, qPrintable(run.changes().join(QLatin1Char('\n'))));
        }
        QVERIFY(other->state().requests().isEmpty());
        QCOMPARE(run.fatalError,
            QStringLiteral("The server redirected a listing to \"%1\", which is not the same server. The listing was not taken from there.").arg(target));
    }

    void unsafeServerNamesAreDropped()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a"));
        const QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
            "<d:response><d:href>/remote.php/dav/files/alice/A/</d:href><d:propstat><d:prop>"
            "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"e1\"</d:getetag><fh:id>1</fh:id>"
            "<fh:permissions>GDNVCK</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/remote.php/dav/files/alice/A/evil%00name</d:href><d:propstat><d:prop>"
            "<d:resourcetype/><d:getetag>\"e2\"</d:getetag><fh:id>2</fh:id><d:getcontentlength>1</d:getcontentlength>"
            "<fh:permissions>GDNVW</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/remote.php/dav/files/alice/A/fine.txt</d:href><d:propstat><d:prop>"
            "<d:resourcetype/><d:getetag>\"e3\"</d:getetag><fh:id>3</fh:id><d:getcontentlength>1</d:getcontentlength>"
            "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
            "<fh:permissions>GDNVW</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "</d:multistatus>";
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).withStatus(207, body, "application/xml; charset=utf-8"));
        folder.changeRemote(QStringLiteral("A/b.txt=changed"), baseTime + 100);
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        for (const auto &item : run.items) {
            QVERIFY2(!item->_file.contains(QChar(u'\0')), qPrintable(item->_file));
        }
        QVERIFY(run.item(QStringLiteral("A/fine.txt")));
        QCOMPARE(run.item(QStringLiteral("A/fine.txt"))->_instruction, REZIR_INSTRUCTION_NEW);
    }

    // A server listing that names an entry by something else than its name
    // in the listed folder (an encoded "/", bytes that are no UTF-8): a
    // request for the decoded name would reach another resource, and the
    // file would be stored under another name. That entry is an error of its
    // own; the listing's other entries are discovered. (An entry below a
    // child refuses the whole listing: see the engine's tests.)
    void entriesNamedAsAnotherResourceAreErrors_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("reason");

        const QString encoded = QStringLiteral(
            "The server lists an entry whose name holds an encoded \"/\" or NUL character; it would be fetched as another file.");
        QTest::newRow("an encoded slash") << QByteArray("A%2Fdeep.txt") << QStringLiteral("A%2Fdeep.txt") << encoded;
        QTest::newRow("an encoded NUL") << QByteArray("evil%00name") << QStringLiteral("evil%00name") << encoded;
        QTest::newRow("bytes that are no UTF-8") << QByteArray("bad%FF%FE.txt") << QStringLiteral("bad%FF%FE.txt")
                                                << QStringLiteral("The server lists an entry whose name is not valid UTF-8; it would "
                                                                  "be fetched as another file.");
    }

    void entriesNamedAsAnotherResourceAreErrors()
    {
        QFETCH(QByteArray, href);
        QFETCH(QString, shown);
        QFETCH(QString, reason);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a"));
        const QByteArray body = listingOfA(entryOfA(href, "e2", "2", oneByteFile) + entryOfA("fine.txt", "e3", "3", oneByteFile));
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A*")).withStatus(207, body, "application/xml; charset=utf-8"));
        folder.changeRemote(QStringLiteral("A/b.txt=changed"), baseTime + 100);
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));

        const SyncFileItemPtr refused = run.item(QStringLiteral("A/") + shown);
        QVERIFY2(refused, qPrintable(run.changes().join(QLatin1Char('\n'))));
        QCOMPARE(refused->_instruction, REZIR_INSTRUCTION_ERROR);
        QCOMPARE(refused->_errorString, reason);
        QVERIFY(run.item(QStringLiteral("A/fine.txt")));
        QCOMPARE(run.item(QStringLiteral("A/fine.txt"))->_instruction, REZIR_INSTRUCTION_NEW);
        // Nothing is fetched or stored under a name the server did not give
        // this folder.
        for (const auto &item : run.items) {
            QVERIFY2(item == refused || !item->_file.endsWith(QStringLiteral("deep.txt")), qPrintable(item->_file));
            QVERIFY2(!item->_file.contains(QChar(QChar::ReplacementCharacter)), qPrintable(item->_file));
        }
    }

    // What the client refuses of a server folder (an entry it cannot name)
    // is still the server's: a folder deleted here is not deleted there,
    // which would take that entry along.
    void aFolderDeletedHereKeepsAnEntryTheClientRefuses_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::newRow("an encoded slash") << QByteArray("A%2Fdeep.txt");
        QTest::newRow("bytes that are no UTF-8") << QByteArray("bad%FF%FE.txt");
    }

    void aFolderDeletedHereKeepsAnEntryTheClientRefuses()
    {
        QFETCH(QByteArray, href);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=a"));
        SyncJournalFileRecord known;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("A/a.txt"), &known));
        // The folder's ETag changes with the entry added to it; its listing
        // shows the synced file as it was (at baseTime), and the entry the
        // client refuses.
        folder.changeRemote(QStringLiteral("A/added.txt=x"), baseTime + 100);
        folder.changeLocal(QStringLiteral("-A"));
        const QByteArray body = listingOfA(entryOfA(href, "e2", "2", oneByteFile) + entryOfA("a.txt", known._etag, known._fileId, oneByteFile));
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A")).withStatus(207, body, "application/xml; charset=utf-8"));
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));

        QVERIFY2(run.item(QStringLiteral("A")), qPrintable(run.changes().join(QLatin1Char('\n'))));
        QVERIFY2(run.item(QStringLiteral("A"))->_instruction != REZIR_INSTRUCTION_REMOVE, qPrintable(run.changes().join(QLatin1Char('\n'))));
        QCOMPARE(run.item(QStringLiteral("A/a.txt"))->_instruction, REZIR_INSTRUCTION_REMOVE);
    }

    // A listing is this folder's only when it holds the folder's own entry,
    // found by its href wherever the server put it, and nothing but the
    // folder's children beside it. One that is not is refused for the
    // folder: what it leaves out is not taken for removed on the server, and
    // what lies deeper is not taken for a child.
    void aListingThatIsNotTheFoldersOwnRemovesNothing_data()
    {
        QTest::addColumn<QString>("listedFolder");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("error");

        const QString below = QStringLiteral("holds an entry that lies in another folder; the listing was refused.");
        const QString without = QStringLiteral("does not include the folder itself; the listing was refused.");
        QTest::newRow("a root listing whose first entry is a child folder")
            << QString() << QStringList{QStringLiteral("A/"), QStringLiteral("A/b.txt")} << below;
        QTest::newRow("a root listing with an entry below a child")
            << QString() << QStringList{QString(), QStringLiteral("A/"), QStringLiteral("A/b.txt")} << below;
        QTest::newRow("a root listing that names the root twice")
            << QString() << QStringList{QString(), QStringLiteral("A/"), QString()} << below;
        QTest::newRow("a root listing without the root's own entry")
            << QString() << QStringList{QStringLiteral("a.txt"), QStringLiteral("A/")} << without;
        QTest::newRow("a folder's listing without its own entry") << QStringLiteral("A") << QStringList{QStringLiteral("A/b.txt")} << without;
        QTest::newRow("a root listing with the root's own entry last is the root's")
            << QString() << QStringList{QStringLiteral("a.txt"), QStringLiteral("A/"), QString()} << QString();
    }

    void aListingThatIsNotTheFoldersOwnRemovesNothing()
    {
        QFETCH(QString, listedFolder);
        QFETCH(QStringList, listed);
        QFETCH(QString, error);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("a.txt=a A/ A/b.txt=b"));
        // A change on the server, so that its folders are listed.
        folder.changeRemote(QStringLiteral("A/c.txt=c"));
        // A listing of the entries as the server has them, in the order given.
        QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">";
        for (const QString &path : listed) {
            const bool isFolder = path.isEmpty() || path.endsWith(QLatin1Char('/'));
            const Emulator::FileNode *node = folder.remote().find(isFolder ? path.chopped(path.isEmpty() ? 0 : 1) : path);
            QVERIFY2(node, qPrintable(path));
            body += "<d:response><d:href>/remote.php/dav/files/alice/" + QUrl::toPercentEncoding(path, "/") + "</d:href><d:propstat><d:prop>"
                + (isFolder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                            : "<d:resourcetype/><d:getcontentlength>" + QByteArray::number(node->size) + "</d:getcontentlength>")
                + "<d:getetag>\"" + node->etag + "\"</d:getetag><fh:id>" + folder.server().state().longFileId(node->fileId).toLatin1()
                + "</fh:id><fh:fileid>" + QByteArray::number(node->fileId) + "</fh:fileid><d:getlastmodified>"
                + Emulator::ServerResponse::httpDate(node->mtime) + "</d:getlastmodified><fh:permissions>" + node->permissions.toLatin1()
                + "</fh:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        body += "</d:multistatus>";
        const QString listedPath = QStringLiteral("*/files/alice") + (listedFolder.isEmpty() ? QString() : QLatin1Char('/') + listedFolder);
        for (const QString &path : QStringList{listedPath, listedPath + QLatin1Char('/')}) {
            folder.server().addFault(Fault::on("PROPFIND", path).withStatus(207, body, "application/xml; charset=utf-8"));
        }

        const Run run = folder.discover();
        for (const auto &item : run.items) {
            QVERIFY2(item->_instruction != REZIR_INSTRUCTION_REMOVE, qPrintable(run.changes().join(QLatin1Char('\n'))));
        }
        if (error.isEmpty()) {
            QVERIFY2(run.finished, qPrintable(run.fatalError));
            QVERIFY2(run.fatalError.isEmpty(), qPrintable(run.fatalError));
            // The folder's ETag is its own entry's, not the first one listed.
            QCOMPARE(run.rootEtag, folder.remote().find(QString())->etag);
        } else {
            QVERIFY2(run.fatalError.contains(error), qPrintable(run.fatalError + QLatin1Char('\n') + run.changes().join(QLatin1Char('\n'))));
        }
    }

    // A name longer than a local name may be (255 bytes of UTF-8, however
    // few characters it has) is an error of its own; a folder of such a name
    // is not walked.
    void namesLongerThanTheFileSystemAllowsAreErrors_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("a file") << false;
        QTest::newRow("a folder") << true;
    }

    void namesLongerThanTheFileSystemAllowsAreErrors()
    {
        QFETCH(bool, isFolder);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/a.txt=a"));
        // 86 characters of three bytes each: 258 bytes.
        const QString name = QString(86, QChar(0x65E5));
        const QByteArray href = QUrl::toPercentEncoding(name) + (isFolder ? "/" : "");
        const QByteArray type = isFolder ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
        const QByteArray props = "<d:getcontentlength>1</d:getcontentlength><d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                                 "<fh:permissions>GDNVCKW</fh:permissions>";
        const QByteArray body = listingOfA(entryOfA(href, "e2", "2", type + props) + entryOfA("fine.txt", "e3", "3", "<d:resourcetype/>" + props));
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A")).withStatus(207, body, "application/xml; charset=utf-8"));
        folder.changeRemote(QStringLiteral("A/b.txt=changed"), baseTime + 100);
        folder.server().state().clearRequests();
        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));

        const SyncFileItemPtr refused = run.item(QStringLiteral("A/") + name);
        QVERIFY2(refused, qPrintable(run.changes().join(QLatin1Char('\n'))));
        QCOMPARE(refused->_instruction, REZIR_INSTRUCTION_ERROR);
        QCOMPARE(refused->_errorString, QStringLiteral("The name is longer than the local file system allows (255 bytes)."));
        QCOMPARE(run.item(QStringLiteral("A/fine.txt"))->_instruction, REZIR_INSTRUCTION_NEW);
        // The walk stops at the folder: it is not listed.
        QVERIFY(AccountFixture::requestsTo(folder.server(), QStringLiteral("/A/") + name).isEmpty());
    }

    // A file the server shows under a new name with the id of a synced file
    // is that file moved, unless its content changed too or the server does
    // not confirm that the old name is gone.
    void serverMoves_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("oldPathStatus");
        QTest::addColumn<QStringList>("expected");

        const QStringList moved{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/b.txt>A/a0.txt RENAME Down")};
        const QStringList downloadedAnew{
            QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a0.txt NEW Down"), QStringLiteral("A/b.txt REMOVE Down")};
        QTest::newRow("a move the server confirms with a 404 for the old name is a rename")
            << QStringLiteral("A/b.txt>A/a0.txt") << 0 << moved;
        QTest::newRow("a server error for the old name is no proof of a move")
            << QStringLiteral("A/b.txt>A/a0.txt") << 500 << downloadedAnew;
        QTest::newRow("a forbidden old name is no proof of a move")
            << QStringLiteral("A/b.txt>A/a0.txt") << 403 << downloadedAnew;
        QTest::newRow("a move that also changed the size is a new file, whatever the time")
            << QStringLiteral("A/b.txt>A/c.txt A/c.txt=longer") << 0
            << QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/b.txt REMOVE Down"), QStringLiteral("A/c.txt NEW Down")};
    }

    void serverMoves()
    {
        QFETCH(QString, remote);
        QFETCH(int, oldPathStatus);
        QFETCH(QStringList, expected);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb"));
        // The modification time stays: only the name, or the name and the
        // size, tell the server's entry from the recorded one.
        folder.changeRemote(remote, baseTime);
        if (oldPathStatus != 0) {
            folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/A/b.txt")).withStatus(oldPathStatus));
        }

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
    }

    // A local file under a new name with the inode of a synced file is that
    // file moved only while its content is the recorded one.
    void localMoveNeedsTheRecordedContent_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a moved file with its recorded checksum is a move")
            << QStringLiteral("B/c.txt>B/moved.txt") << QStringList{QStringLiteral("B/c.txt>B/moved.txt RENAME Up")};
        QTest::newRow("a moved file with other content of the same size and time is a new file")
            << QStringLiteral("B/c.txt>B/moved.txt B/moved.txt=xx")
            << QStringList{QStringLiteral("B/c.txt REMOVE Up"), QStringLiteral("B/moved.txt NEW Up")};
    }

    void localMoveNeedsTheRecordedContent()
    {
        QFETCH(QString, local);
        QFETCH(QStringList, expected);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("B/ B/c.txt=cc"));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("B/c.txt"), &record));
        record._checksumHeader = "SHA1:" + QCryptographicHash::hash("cc", QCryptographicHash::Sha1).toHex();
        QVERIFY(folder.journal->setFileRecord(record));
        folder.changeLocal(local, baseTime);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
    }

    // A file changed on both sides is no conflict only when an upload of
    // this very content is what the server now holds. The local file is that
    // content only while its size, its time and its bytes are the upload's:
    // an edit since that kept size and time is uploaded.
    void pendingUploadDecidesAConflict_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("uploadedContent");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the server holds what the pending upload sent: no conflict")
            << QByteArray("theirs") << QByteArray("theirs") << QStringList();
        QTest::newRow("the server holds other content than the pending upload: a conflict")
            << QByteArray("theirs") << QByteArray("older") << QStringList{QStringLiteral("top.txt CONFLICT None")};
        QTest::newRow("the server holds what the pending upload sent, the file edited since with its size and time: uploaded")
            << QByteArray("thairs") << QByteArray("theirs") << QStringList{QStringLiteral("top.txt SYNC Up")};
    }

    void pendingUploadDecidesAConflict()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, uploadedContent);
        QFETCH(QStringList, expected);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("top.txt=t"));
        folder.changeLocal(QStringLiteral("top.txt=") + QString::fromLatin1(local), baseTime + 100);
        const auto sha1 = [](const QByteArray &content) -> QByteArray {
            return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        };
        folder.remote().writeFile(QStringLiteral("top.txt"), "theirs", baseTime + 100, sha1("theirs"));
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 1;
        upload._modtime = baseTime + 100;
        upload._size = 6;
        upload._contentChecksum = sha1(uploadedContent);
        folder.journal->setUploadInfo(QStringLiteral("top.txt"), upload);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
    }

    // New local work inside a folder the server deleted must outlive the
    // deletion: the folder is not removed with it unless it is set aside.
    void newLocalWorkInAFolderDeletedOnTheServerIsKept_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("newEntry");
        QTest::newRow("a new file") << QStringLiteral("A/new.txt=n") << QStringLiteral("A/new.txt");
        QTest::newRow("a new folder with a file") << QStringLiteral("A/N/ A/N/n.txt=n") << QStringLiteral("A/N");
    }

    void newLocalWorkInAFolderDeletedOnTheServerIsKept()
    {
        QFETCH(QString, local);
        QFETCH(QString, newEntry);

        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa B/"));
        folder.changeLocal(local, baseTime + 100);
        folder.changeRemote(QStringLiteral("-A"));

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        const auto item = run.item(newEntry);
        QVERIFY(item);
        const bool setAside = item->_instruction == REZIR_INSTRUCTION_REMOVE
            && item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;
        const auto folderItem = run.item(QStringLiteral("A"));
        const bool folderRemoved = folderItem && folderItem->_instruction == REZIR_INSTRUCTION_REMOVE;
        QVERIFY2(setAside || (!folderRemoved && item->_instruction != REZIR_INSTRUCTION_REMOVE), qPrintable(run.changes().join(QLatin1Char('\n'))));
    }

    // The server changed only the time of a file whose local copy was edited
    // to another size: the local edit is what goes. When this run does not
    // read the local side, nothing touches the local copy.
    void serverTimeChangeKeepsALocalEdit_data()
    {
        QTest::addColumn<bool>("localRead");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the local copy is read: its edit goes up") << true << QStringList{QStringLiteral("top.txt SYNC Up")};
        QTest::newRow("the local copy is not read: it is left alone") << false << QStringList();
    }

    void serverTimeChangeKeepsALocalEdit()
    {
        QFETCH(bool, localRead);
        QFETCH(QStringList, expected);
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("top.txt=t"));
        // A new time under the same ETag; the root is listed in every run.
        folder.remote().find(QStringLiteral("top.txt"))->mtime = baseTime + 50;
        folder.changeLocal(QStringLiteral("top.txt=edited"), baseTime + 100);

        const Run run = folder.discover(6, [localRead](DiscoveryPhase &phase) {
            phase._discoverLocallyPredicate = [localRead](const QString &) { return localRead; };
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), expected);
    }

    // A synced file the server no longer lets us read goes locally, even
    // though its ETag changed as well.
    void aFileTheServerNoLongerLetsUsReadIsRemovedLocally()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb"));
        folder.setRemotePermissions(QStringLiteral("A/a.txt"), QStringLiteral("WDNV"));
        folder.remote().touch(folder.remote().find(QStringLiteral("A/a.txt")));

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("A UPDATE_METADATA Down"), QStringLiteral("A/a.txt REMOVE Down")}));
    }

    // A second name for a synced file (a hard link) leaves the first in
    // place: it is a new file, not a move.
    // A second name of a file is a new file, no move. The file's own record
    // is written again: the new link gave it another change time, and its
    // content is still the one synced.
    void aSecondNameOfAFileIsNoMove()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("B/ B/c.txt=cc"));
        QVERIFY(folder.journal->updateFileRecordChecksum(
            QStringLiteral("B/c.txt"), QCryptographicHash::hash("cc", QCryptographicHash::Sha1).toHex(), "SHA1"));
        QCOMPARE(::link(QFile::encodeName(folder.localRoot + QStringLiteral("B/c.txt")).constData(),
                     QFile::encodeName(folder.localRoot + QStringLiteral("B/linked.txt")).constData()),
            0);

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("B/c.txt UPDATE_METADATA Down"), QStringLiteral("B/linked.txt NEW Up")}));
    }

    void serverChangeDeepDownListsOnlyItsPath()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("a/b/c/d/f.txt=1 a/x/y.txt=2 a/b/z/w.txt=3 k/l/m.txt=4 n/o.txt=5"));

        QCOMPARE(folder.discover().changes(), QStringList());
        const Run unchanged = folder.discover();
        QCOMPARE(unchanged.propfinds, 1);

        folder.changeRemote(QStringLiteral("a/b/c/d/f.txt=changed"), baseTime + 50);
        const Run run = folder.discover();
        QCOMPARE(run.changes(), (QStringList{QStringLiteral("a UPDATE_METADATA Down"), QStringLiteral("a/b UPDATE_METADATA Down"),
                                    QStringLiteral("a/b/c UPDATE_METADATA Down"), QStringLiteral("a/b/c/d UPDATE_METADATA Down"),
                                    QStringLiteral("a/b/c/d/f.txt SYNC Down")}));
        // The root, a, a/b, a/b/c and a/b/c/d: nothing beside the changed path.
        QCOMPARE(run.propfinds, 5);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
