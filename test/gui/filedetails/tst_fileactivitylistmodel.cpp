// The activities of one file from the emulator's activity filter: the file's
// server id from the journal (64-bit, leading digits only), one request in
// the server's order, and no request for a file outside the sync folders.

#include "filedetails/fileactivitylistmodel.h"

#include "activityhandler.h"
#include "sharingfixture.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
const QString filterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");

// Only the object id and the subject vary between entries, so the tests recognise an activity by
// its subject. The time is one hour before now, in UTC.
QJsonObject activity(qint64 objectId, const QString &subject)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("file_changed")},
        {QStringLiteral("user"), QStringLiteral("bob")},
        {QStringLiteral("object_type"), QStringLiteral("files")},
        {QStringLiteral("object_id"), objectId},
        {QStringLiteral("object_name"), QStringLiteral("/Docs/file")},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("link"), QStringLiteral("{server}/index.php/apps/files/?dir=/")},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate)},
    };
}
}

// initTestCase() fills both ends once: activities on the server and file ids in the journal. The
// tests leave that data alone and each build their own model, so they depend on one another only
// through the request log, which init() empties.
class TestFileActivityListModel : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    Folder *_docs = nullptr;

    // Writes only a journal record and creates no file on disk, so the id the model asks with has
    // to come from the journal. The path is relative to the sync folder, and initTestCase() must
    // have set _docs before.
    void record(const QString &path, const QByteArray &fileId)
    {
        SyncJournalFileRecord entry;
        entry._path = path.toUtf8();
        entry._type = ItemTypeFile;
        entry._etag = "etag";
        entry._modtime = 1700000000;
        entry._fileId = fileId;
        entry._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
        QVERIFY(_docs->journalDb().setFileRecord(entry));
    }

    // Keeps the model's order and skips rows without a subject, so such rows don't disturb the
    // comparison with the expected activities.
    QStringList subjectsOf(const FileActivityListModel &model)
    {
        QStringList subjects;
        for (const Activity &row : model.finalList()) {
            if (!row.subject.isEmpty()) {
                subjects << row.subject;
            }
        }
        return subjects;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _docs = _setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_docs);
        auto *activities = _setup.server->dispatcher().handler<Emulator::ActivityHandler>();
        QVERIFY(activities);
        // The entry for object 7 sits between the two for object 42, so a list that ignored the
        // filter would show. The order of these calls is also the order the test expects back.
        activities->addActivity(QStringLiteral("alice"), activity(42, QStringLiteral("first change")));
        activities->addActivity(QStringLiteral("alice"), activity(7, QStringLiteral("another file")));
        activities->addActivity(QStringLiteral("alice"), activity(42, QStringLiteral("second change")));
        // 5000000000 doesn't fit in 32 bits; cut down to them it would become 705032704 and match
        // none of these activities.
        activities->addActivity(QStringLiteral("alice"), activity(5000000000LL, QStringLiteral("a large id")));
        activities->addActivity(QStringLiteral("alice"), activity(0, QStringLiteral("no id")));
        // Reading stops at the first character that isn't a digit: 00000042oc1234 gives 42, with
        // the leading zeros dropped, while oc1234 has no digits in front and gives 0.
        record(QStringLiteral("report.txt"), "00000042oc1234");
        record(QStringLiteral("big.bin"), "5000000000oc1234");
        record(QStringLiteral("odd.txt"), "oc1234");
    }

    // Qt Test runs this before each test function and each data row. The tests compare absolute
    // request counts, which requests left from connecting or from an earlier row would spoil.
    void init() { _setup.server->state().clearRequests(); }

    void aFileListsItsOwnActivitiesOldestFirst_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<QStringList>("subjects");
        QTest::newRow("the leading digits of the id name the file")
            << QStringLiteral("report.txt") << QStringLiteral("42") << QStringList{QStringLiteral("first change"), QStringLiteral("second change")};
        QTest::newRow("an id beyond 32 bits stays whole") << QStringLiteral("big.bin") << QStringLiteral("5000000000") << QStringList{QStringLiteral("a large id")};
        QTest::newRow("an id without leading digits asks for object 0") << QStringLiteral("odd.txt") << QStringLiteral("0") << QStringList{QStringLiteral("no id")};
    }

    void aFileListsItsOwnActivitiesOldestFirst()
    {
        QFETCH(QString, file);
        QFETCH(QString, objectId);
        QFETCH(QStringList, subjects);

        // The rows, roles and their model contract are the tray list's own and
        // are checked where that list is tested.
        FileActivityListModel model;
        model.setAccountState(_setup.state.data());
        model.setLocalPath(_docs->cleanPath() + QLatin1Char('/') + file);
        // The answer arrives through the event loop, so the rows are polled for up to 20 seconds.
        // Once they match, the request that brought them is in the log and can be counted.
        QTRY_COMPARE_WITH_TIMEOUT(subjectsOf(model), subjects, 20000);

        const auto requests = AccountFixture::requestsTo(*_setup.server, filterPath);
        QCOMPARE(requests.size(), 1);
        // Compared as one string, so the order of the parameters counts too. For big.bin the id
        // part must read object_id=5000000000.
        QCOMPARE(requests.first().url.query(), QStringLiteral("sort=asc&object_type=files&object_id=%1&format=json").arg(objectId));
        // With nothing more to fetch, a view scrolling to the end has no reason to send a second
        // request.
        QVERIFY(!model.canFetchMore({}));
    }

    void theSamePathAgainLoadsNothing()
    {
        FileActivityListModel model;
        QSignalSpy changed(&model, &FileActivityListModel::localPathChanged);
        model.setAccountState(_setup.state.data());
        model.setLocalPath(_docs->cleanPath() + QStringLiteral("/report.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(AccountFixture::requestsTo(*_setup.server, filterPath).size(), 1, 20000);
        // The first load has to be over before the path is set again; otherwise a missing second
        // request might only mean that the first was still running.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 20000);
        model.setLocalPath(_docs->cleanPath() + QStringLiteral("/report.txt"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, filterPath).size(), 1);
    }

    void aFileOutsideTheFoldersAsksNothing()
    {
        FileActivityListModel model;
        model.setAccountState(_setup.state.data());
        // Two different misses: this path lies beside the sync folder, the next one inside it but
        // without a journal record.
        model.setLocalPath(_setup.localRoot.filePath(QStringLiteral("elsewhere/report.txt")));
        model.setLocalPath(_docs->cleanPath() + QStringLiteral("/unknown.txt"));
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, filterPath).size(), 0);
        // -1 stands for no file at all and differs from 0, which is what an id without leading
        // digits turns into.
        QCOMPARE(model.fileId(), -1);
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "tst_fileactivitylistmodel.moc"
