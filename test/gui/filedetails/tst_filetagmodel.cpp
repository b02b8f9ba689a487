// A file's tags from the emulator's PROPFIND: user tags before system tags,
// at most maxTags rows with the rest summed up, and a view that always sees
// as many rows as the model says it has.

#include "filedetails/filetagmodel.h"

#include "accountfixture.h"
#include "logcapture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

// Checks FileTagModel against PROPFIND answers from one emulated server that the whole class
// shares. initTestCase gives it a file with five tags, one that has the same name as user tag and
// as system tag, and one without tags. Most tests get a fresh model from loaded(), which returns
// once the expected number of tags has arrived. Spies are attached after that first load, so they
// count just the changes a test causes itself.
class TestFileTagModel : public QObject
{
    Q_OBJECT

private:
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    QStringList rowsOf(const FileTagModel &model)
    {
        QStringList rows;
        // Goes by rowCount(), so tags beyond the limit are left out of the list.
        for (int row = 0; row < model.rowCount(); ++row) {
            rows << model.index(row).data().toString();
        }
        return rows;
    }

    // A model of the file, once its tags arrived.
    std::unique_ptr<FileTagModel> loaded(const QString &path, int expectedTags)
    {
        auto model = std::make_unique<FileTagModel>(path, _account);
        // The count tells a loaded model from a fresh one only when it is above zero, so the tests
        // for files without tags wait in other ways. Null after 20 seconds without a match.
        if (!QTest::qWaitFor([&] { return model->totalTags() == expectedTags; }, 20000)) {
            return nullptr;
        }
        return model;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        auto &files = _server->state().user(QStringLiteral("alice"))->files();
        Emulator::FileNode *tagged = files.writeFile(QStringLiteral("Docs/tagged.txt"), "x");
        tagged->tags = {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
        // The empty name is deliberate: it must still count as a tag, which makes five in total.
        tagged->systemTags = {QStringLiteral("sys1"), QString()};
        Emulator::FileNode *twice = files.writeFile(QStringLiteral("Docs/twice.txt"), "x");
        twice->tags = {QStringLiteral("same")};
        twice->systemTags = {QStringLiteral("same")};
        files.writeFile(QStringLiteral("Docs/plain.txt"), "x");
    }

    void userTagsComeBeforeSystemTags()
    {
        auto model = loaded(QStringLiteral("Docs/tagged.txt"), 5);
        QVERIFY(model);
        // Attached to the loaded model; it checks the model's consistency and reports a breach as
        // a test failure.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // An empty system tag still counts.
        QCOMPARE(rowsOf(*model), (QStringList{QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("sys1"), QString()}));

        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/Docs/tagged.txt"));
        QCOMPARE(requests.last().method, QByteArray("PROPFIND"));
        // Depth 0 asks for the file itself and nothing below it.
        QCOMPARE(requests.last().header("Depth"), QByteArray("0"));
        QVERIFY(requests.last().body.contains("tags"));
        QVERIFY(requests.last().body.contains("system-tags"));
    }

    void maxTagsLimitsTheRowsAndSumsUpTheRest_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("overflow");
        QTest::addColumn<int>("resets");
        // Of red, green, blue, sys1 and the empty tag, three are rows. The other two are joined
        // with a comma and a space, and since the last is empty, the text ends in "sys1, ".
        QTest::newRow("three rows, the rest in the overflow text") << 0 << 3 << 3 << QStringLiteral("sys1, ") << 1;
        QTest::newRow("raising the limit shows the hidden rows") << 3 << 10 << 5 << QString() << 1;
        // Only red stays a row; the four others make up the text, which again ends with the
        // separator before the empty tag.
        QTest::newRow("lowering it hides rows again") << 3 << 1 << 1 << QStringLiteral("green, blue, sys1, ") << 1;
        // Both limits are above the five tags, so the same five rows stay and a reset would be
        // needless.
        QTest::newRow("a limit above the count changes no row") << 6 << 10 << 5 << QString() << 0;
    }

    void maxTagsLimitsTheRowsAndSumsUpTheRest()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, rows);
        QFETCH(QString, overflow);
        QFETCH(int, resets);

        auto model = loaded(QStringLiteral("Docs/tagged.txt"), 5);
        QVERIFY(model);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Set before the spies exist, so the counts below belong to the second limit alone.
        model->setMaxTags(first);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy overflowChanged(model.get(), &FileTagModel::overflowTagsStringChanged);
        model->setMaxTags(second);
        QCOMPARE(model->rowCount(), rows);
        QCOMPARE(model->overflowTagsString(), overflow);
        QCOMPARE(reset.count(), resets);
        // Holds for the last data row as well, where the text is empty before and after: the
        // signal follows the new limit, not a changed text.
        QCOMPARE(overflowChanged.count(), 1);
        QCOMPARE(model->totalTags(), 5);
    }

    void theSameTagTwiceIsListedTwice()
    {
        auto model = loaded(QStringLiteral("Docs/twice.txt"), 2);
        QVERIFY(model);
        QCOMPARE(rowsOf(*model), (QStringList{QStringLiteral("same"), QStringLiteral("same")}));
    }

    void aFileWithoutTagsHasNoRows()
    {
        // Starts with a file that has five tags, so that there are rows to lose when the path
        // changes.
        FileTagModel model(QStringLiteral("Docs/tagged.txt"), _account);
        QTRY_COMPARE_WITH_TIMEOUT(model.totalTags(), 5, 20000);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        model.setServerRelativePath(QStringLiteral("Docs/plain.txt"));
        // The old file's rows go at once; the new file has none.
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(total.wait(20000));
        // One signal comes from dropping the old file's tags and one from the new answer, although
        // the total is zero both times.
        QTRY_COMPARE_WITH_TIMEOUT(total.count(), 2, 20000);
        QCOMPARE(model.totalTags(), 0);
    }

    void aFailedFetchChangesNothing()
    {
        auto model = loaded(QStringLiteral("Docs/tagged.txt"), 5);
        QVERIFY(model);
        Fixtures::LogCapture log;
        // Fails a single request with status 500, and just for this path.
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/Docs/twice.txt")).withStatus(500).once());
        QSignalSpy total(model.get(), &FileTagModel::totalTagsChanged);
        model->setServerRelativePath(QStringLiteral("Docs/twice.txt"));
        // A failed fetch sends no signal to wait for, so the log line shows that the error was
        // handled.
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("File tag fetch request job ended with error.")).isEmpty(), 20000);
        QCOMPARE(model->totalTags(), 0);
        // The one signal comes from the change of path; the failed answer must not add a second.
        QCOMPARE(total.count(), 1);

        // The same account again fetches nothing.
        _server->state().clearRequests();
        // The recorded requests were cleared just before, so an empty list means that setting the
        // same account sent nothing.
        model->setAccount(_account);
        QCOMPARE(_server->state().requests().size(), 0);
    }

    void withoutAPathNothingIsAsked()
    {
        // Must exist before the model, because the constructor itself tries to fetch and writes
        // the message.
        Fixtures::LogCapture log;
        FileTagModel model(QString(), _account);
        QCOMPARE(log.matching(QStringLiteral("Cannot fetch filetags as account is null, or server relative path is empty")).size(), 1);
        QCOMPARE(model.rowCount(), 0);
    }
};

// No window is involved, so an application without a GUI is enough; its event loop still serves
// the network requests.
QTEST_GUILESS_MAIN(TestFileTagModel)
#include "tst_filetagmodel.moc"
