// The file actions of server apps for one local file, against the emulator
// over loopback HTTPS with a real folder and journal: which actions a file's
// type gets, the request a click sends, and what its answer shows.

#include "integration/fileactionsmodel.h"

#include "../filedetails/filewindowsfixture.h"

#include "fileactionshandler.h"
#include "logcapture.h"

#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeDatabase>
#include <QtTest/QAbstractItemModelTester>

using namespace FHX;
using namespace FileWindowsFixture;

namespace {

// Runs the model on real files in a synced folder and compares what it shows with what the
// emulator received. The actions are declared once, when the server starts; a test then sets the
// next answer, builds a model, and lets run() send a row's request and wait for the reply. The
// file ids come from the journal, where the files are entered with the ids 42 to 44. The answer
// tests cover the order in which the model picks its text and link: a usable link from the answer,
// then the tooltip, then a plain text naming the action.
QJsonObject urlChild(const QString &element, const QString &text, const QString &url)
{
    return {{QStringLiteral("element"), element}, {QStringLiteral("text"), text}, {QStringLiteral("url"), url}};
}

// Puts the children into the nesting that the answers use: an object with "rows", holding one row,
// holding "children".
QJsonObject rootOf(const QJsonArray &children)
{
    return {{QStringLiteral("rows"), QJsonArray{QJsonObject{{QStringLiteral("children"), children}}}}};
}

} // namespace

class TestFileActionsModel : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    // Set in initTestCase() and shared by all tests, so path() must not be called before that.
    Folder *_folder = nullptr;
    // A place that no sync folder covers, for the file without a path on the server.
    QTemporaryDir _outside;

    // Looks the handler up in the running server and dereferences it at once, so it can only be
    // used after _setup.start() has succeeded.
    Emulator::FileActionsHandler &actions() { return *_setup.server->dispatcher().handler<Emulator::FileActionsHandler>(); }
    QString path(const QString &name) const { return _folder->cleanPath() + QLatin1Char('/') + name; }
    QString accountUrl() const { return _setup.url.toString(); }

    // A model as the window sets it up, checked by the model tester for its
    // whole life.
    std::unique_ptr<FileActionsModel> model(const QString &localPath, const QByteArray &fileId = {})
    {
        auto model = std::make_unique<FileActionsModel>();
        // The tester belongs to the model and is deleted with it. In this mode a broken model rule
        // is reported as a test failure.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        model->setAccountState(_setup.state.data());
        model->setLocalPath(localPath);
        // An empty id leaves the model with the one from the journal, for example 42 for
        // notes.txt.
        model->setFileId(fileId);
        return model;
    }

    // Sends the row's request and waits for the response to change. The spy is in place before the
    // request goes out; false means that no answer came within 20 seconds.
    bool run(FileActionsModel &model, int row)
    {
        QSignalSpy answered(&model, &FileActionsModel::responseChanged);
        model.createRequest(row);
        return answered.wait(20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_outside.isValid());
        QVERIFY(_setup.start(this, [](Emulator::ServerEmulator &server) {
            auto *handler = server.dispatcher().handler<Emulator::FileActionsHandler>();
            // Declared with values the model must not simply pass on: two placeholders to fill and
            // one in other letters to leave alone, server values for known parameters, and an
            // unknown parameter "other".
            handler->addAction(QStringLiteral("summarizer"),
                QJsonObject{
                    {QStringLiteral("name"), QStringLiteral("Summarize")},
                    {QStringLiteral("url"), QStringLiteral("/ocs/v2.php/apps/summarizer/api/{fileId}/run/{fileId}/{FILEID}")},
                    {QStringLiteral("method"), QStringLiteral("POST")},
                    {QStringLiteral("mimetype_filters"), QStringLiteral("text/plain")},
                    {QStringLiteral("icon"), QStringLiteral("/apps/summarizer/img/app.svg")},
                    {QStringLiteral("params"),
                        QJsonObject{{QStringLiteral("other"), QStringLiteral("x")}, {QStringLiteral("filePath"), QStringLiteral("server's")},
                            {QStringLiteral("fileId"), QStringLiteral("server's")}}},
                });
            // The sparse counterpart: no icon, no parameters, and a method in lower case, which
            // shows what the model falls back to.
            handler->addAction(QStringLiteral("converter"),
                QJsonObject{
                    {QStringLiteral("name"), QStringLiteral("Convert")},
                    {QStringLiteral("url"), QStringLiteral("/ocs/v2.php/apps/converter/convert")},
                    {QStringLiteral("method"), QStringLiteral("post")},
                    {QStringLiteral("mimetype_filters"), QStringLiteral("image/png")},
                });
        }));
        // The local and the remote name differ, so a test can tell which one an address was built
        // from.
        _folder = _setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        QVERIFY(syncedFile(_folder, QStringLiteral("notes.txt"), "some notes\n", "42"));
        QVERIFY(syncedFile(_folder, QStringLiteral("photo.png"), "\x89PNG\r\n\x1a\n", "43"));
        // No declared action has a filter for this type, so the file gets no rows although the
        // journal knows it.
        QVERIFY(syncedFile(_folder, QStringLiteral("paper.pdf"), "%PDF-1.4\n", "44"));
    }

    void init()
    {
        // Resets the answer to an empty success, so that one set by an earlier test does not carry
        // over.
        actions().setAnswer(200, {});
        _setup.server->state().clearRequests();
    }

    void theActionsDeclaredForTheFileTypeAreRows()
    {
        auto text = model(path(QStringLiteral("notes.txt")));
        // No id was passed in, so this one comes from the journal.
        QCOMPARE(text->fileId(), QByteArray("42"));
        QCOMPARE(text->fileIcon(), accountUrl() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
        // Two actions are declared, but only one has a filter for text/plain.
        QCOMPARE(text->rowCount(), 1);
        const QModelIndex row = text->index(0);
        QCOMPARE(row.data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Summarize"));
        QCOMPARE(row.data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + accountUrl() + QStringLiteral("/apps/summarizer/img/app.svg"));
        // Every placeholder in its exact spelling takes the id, others stay.
        QCOMPARE(row.data(FileActionsModel::FileActionUrlRole).toString(), QStringLiteral("/ocs/v2.php/apps/summarizer/api/42/run/42/{FILEID}"));
        QCOMPARE(row.data(FileActionsModel::FileActionMethodRole).toString(), QStringLiteral("POST"));
        // The model's own values, in key order; the unknown key sends nothing.
        const auto params = row.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        // Three parameters were declared and two are left. The server's own values for them are
        // replaced as well: the id and path below are the model's.
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).name, QStringLiteral("fileId"));
        QCOMPARE(params.at(0).value, QByteArray("42"));
        QCOMPARE(params.at(1).name, QStringLiteral("filePath"));
        // The path starts below the sync folder; neither the local directory nor the remote
        // "/Docs" is part of it.
        QCOMPARE(params.at(1).value, QByteArray("notes.txt"));

        auto image = model(path(QStringLiteral("photo.png")));
        QCOMPARE(image->rowCount(), 1);
        QCOMPARE(image->index(0).data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Convert"));
        // The action has no icon of its own, so the model uses a built-in one instead of an
        // address on the server.
        QCOMPARE(image->index(0).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QCOMPARE(image->responseLabel(), QString());
    }

    void aRunSendsTheActionsRequestAndShowsItsAnswer()
    {
        // Holds a tooltip and a link at once. The link's text must win, and the first child must
        // be passed over because its element is not "URL".
        actions().setAnswer(200,
            QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("Summary ready")},
                {QStringLiteral("root"),
                    rootOf({urlChild(QStringLiteral("Text"), QStringLiteral("ignored"), QStringLiteral("/x")),
                        urlChild(QStringLiteral("URL"), QStringLiteral("Open the summary"), QStringLiteral("/apps/summarizer/s/1"))})}});
        auto text = model(path(QStringLiteral("notes.txt")));
        // The handler's list of calls goes on across tests, so the check below compares with this
        // count and not with zero.
        const qsizetype callsBefore = actions().calls().size();
        QVERIFY(run(*text, 0));
        QCOMPARE(text->responseLabel(), QStringLiteral("Open the summary"));
        // The answer gives only a path, and the model puts the account's address before it.
        QCOMPARE(text->responseUrl(), accountUrl() + QStringLiteral("/apps/summarizer/s/1"));
        QCOMPARE(text->index(0).data(FileActionsModel::FileActionResponseLabelRole).toString(), QStringLiteral("Open the summary"));
        // The response belongs to the model, and the row's roles give the same text and address.
        QCOMPARE(text->index(0).data(FileActionsModel::FileActionResponseUrlRole).toString(), text->responseUrl());

        QCOMPARE(actions().calls().size(), callsBefore + 1);
        const auto call = actions().calls().last();
        QCOMPARE(call.method, QByteArray("POST"));
        // The request uses the filled-in path, and the placeholder in other letters reaches the
        // server unchanged.
        QCOMPARE(call.path, QStringLiteral("/ocs/v2.php/apps/summarizer/api/42/run/42/{FILEID}"));
        QCOMPARE(call.user, QStringLiteral("alice"));
        QCOMPARE(call.query.queryItemValue(QStringLiteral("fileId")), QStringLiteral("42"));
        QCOMPARE(call.query.queryItemValue(QStringLiteral("filePath")), QStringLiteral("notes.txt"));
        // Not one of the action's parameters: it is added when the request is sent, to have the
        // answer in JSON.
        QCOMPARE(call.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QVERIFY(!call.query.hasQueryItem(QStringLiteral("other")));

        // A method other than the three in capitals is a GET.
        actions().setAnswer(200, {});
        auto image = model(path(QStringLiteral("photo.png")));
        QVERIFY(run(*image, 0));
        // The action asked for "post", which is not taken as POST because the spelling has to
        // match exactly.
        QCOMPARE(actions().calls().last().method, QByteArray("GET"));
        QCOMPARE(image->responseLabel(), QStringLiteral("Convert done."));
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("data");
        // Placed beside the "ocs" object of the answer, while "data" goes inside it.
        QTest::addColumn<QJsonObject>("topLevel");
        QTest::addColumn<QString>("label");
        // "%A" stands for the account URL.
        QTest::addColumn<QString>("url");

        // The failure text is built from the action's name, so it can be written out here for
        // notes.txt.
        const QString failed = QStringLiteral(
            "Summarize did not succeed, please try again later. If you need help, contact your server administrator.");
        const QJsonObject tooltip{{QStringLiteral("tooltip"), QStringLiteral("Queued")}};
        // The tooltip in this answer must not show, because a failed status is looked at before
        // the content. The link then leads to the account and not to the folder.
        QTest::newRow("OCS status 100 is a failure") << 100 << tooltip << QJsonObject() << failed << QStringLiteral("%A");
        QTest::newRow("a refused request is a failure") << 500 << QJsonObject() << QJsonObject() << failed << QStringLiteral("%A");
        // Without a link in the answer the address is made from the account and the item's remote
        // path.
        QTest::newRow("the tooltip with the folder's server address")
            << 200 << tooltip << QJsonObject() << QStringLiteral("Queued") << QStringLiteral("%A/Docs");
        QTest::newRow("without a tooltip the action is done")
            << 200 << QJsonObject() << QJsonObject() << QStringLiteral("Summarize done.") << QStringLiteral("%A/Docs");
        // Both places hold a usable link, so the row shows which is looked at first.
        QTest::newRow("a root beside ocs wins")
            << 200 << QJsonObject{{QStringLiteral("root"), rootOf({urlChild(QStringLiteral("URL"), QStringLiteral("inner"), QStringLiteral("/inner"))})}}
            << QJsonObject{{QStringLiteral("root"), rootOf({urlChild(QStringLiteral("URL"), QStringLiteral("outer"), QStringLiteral("/outer"))})}}
            << QStringLiteral("outer") << QStringLiteral("%A/outer");
        // Three children, one result: the first fails on the spelling of "URL", the second on its
        // empty text, and the third is taken as it stands because it already has a scheme and a
        // host.
        QTest::newRow("a lower-case element is skipped, a complete address kept")
            << 200
            << QJsonObject{{QStringLiteral("root"),
                   rootOf({urlChild(QStringLiteral("url"), QStringLiteral("lower"), QStringLiteral("/lower")),
                       urlChild(QStringLiteral("URL"), QStringLiteral(""), QStringLiteral("/empty-text")),
                       urlChild(QStringLiteral("URL"), QStringLiteral("Elsewhere"), QStringLiteral("https://elsewhere.example/x"))})}}
            << QJsonObject() << QStringLiteral("Elsewhere") << QStringLiteral("https://elsewhere.example/x");
        // The whole entry is dropped, its text included, so the answer is treated like one without
        // a link or a tooltip.
        QTest::newRow("a link of another scheme never opens")
            << 200 << QJsonObject{{QStringLiteral("root"), rootOf({urlChild(QStringLiteral("URL"), QStringLiteral("Run"), QStringLiteral("file:///etc/passwd"))})}}
            << QJsonObject() << QStringLiteral("Summarize done.") << QStringLiteral("%A/Docs");
        // Text that looks like a host name is still only a path: it is joined to the account's
        // address with a slash, so the link cannot lead to another server.
        QTest::newRow("a path without a slash stays on the server")
            << 200 << QJsonObject{{QStringLiteral("root"), rootOf({urlChild(QStringLiteral("URL"), QStringLiteral("Host?"), QStringLiteral("evil.example/x"))})}}
            << QJsonObject() << QStringLiteral("Host?") << QStringLiteral("%A/evil.example/x");
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, data);
        QFETCH(QJsonObject, topLevel);
        QFETCH(QString, label);
        QFETCH(QString, url);

        actions().setAnswer(status, data, topLevel);
        auto text = model(path(QStringLiteral("notes.txt")));
        QVERIFY(run(*text, 0));
        QCOMPARE(text->responseLabel(), label);
        // The expected address depends on where the emulator listens, so the account's URL is
        // filled in here and not in the data table.
        QCOMPARE(text->responseUrl(), url.replace(QStringLiteral("%A"), accountUrl()));
        // The answer changes only the response; the list of actions stays.
        QCOMPARE(text->rowCount(), 1);
    }

    void anAnswerAfterTheListChangedIsDropped()
    {
        // Created before the request, so that the message about the dropped answer is caught.
        Fixtures::LogCapture log;
        actions().setAnswer(200, QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("Late")}});
        auto text = model(path(QStringLiteral("notes.txt")));
        QSignalSpy answered(text.get(), &FileActionsModel::responseChanged);
        const qsizetype callsBefore = actions().calls().size();
        text->createRequest(0);
        // Another id rebuilds the list while the request runs.
        text->setFileId("4242");
        // The new list has a row 0 again, so the row number alone would not show that the answer
        // belongs to the old list.
        QCOMPARE(text->rowCount(), 1);
        // A missing signal needs a point in time to be judged at. The request's job is a child of
        // the model, so once none is left the answer has been dealt with.
        QTRY_VERIFY_WITH_TIMEOUT(text->findChildren<JsonApiJob *>().isEmpty(), 20000);
        // The request did reach the server; it is the answer that was dropped, not the request.
        QCOMPARE(actions().calls().size(), callsBefore + 1);
        QCOMPARE(answered.count(), 0);
        QCOMPARE(text->responseLabel(), QString());
        QCOMPARE(log.matching(QStringLiteral("Dropped the answer of a file action")).size(), 1);
    }

    void aFileOutsideEverySyncFolderSendsNoPath()
    {
        const QString outside = _outside.filePath(QStringLiteral("private notes.txt"));
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("secret\n");
        file.close();

        // The id has to be passed in, because no journal knows a file outside the sync folders.
        auto text = model(outside, "77");
        QCOMPARE(text->rowCount(), 1);
        const auto params = text->index(0).data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        // Only the id is left. The file's local path tells the server nothing useful and is not
        // sent in place of a remote one.
        QCOMPARE(params.size(), 1);
        QCOMPARE(params.first().name, QStringLiteral("fileId"));
        // Nothing but the server's own item path gives an answer a link.
        text->setRemoteItemPath(QStringLiteral("/Private/notes.txt"));
        QVERIFY(run(*text, 0));
        QVERIFY(!actions().calls().last().query.hasQueryItem(QStringLiteral("filePath")));
        QCOMPARE(actions().calls().last().query.queryItemValue(QStringLiteral("fileId")), QStringLiteral("77"));
        QCOMPARE(text->responseUrl(), accountUrl() + QStringLiteral("/Private/notes.txt"));
    }

    // Two ways to end up without rows: a file without an id says nothing, while a file with an id
    // but no matching action explains itself.
    void refusals()
    {
        // A file the journal does not know, opened without an id: no rows and
        // nothing to say.
        QVERIFY(writeLocal(QStringLiteral("unsynced.txt")));
        auto unsynced = model(path(QStringLiteral("unsynced.txt")));
        QCOMPARE(unsynced->rowCount(), 0);
        QCOMPARE(unsynced->responseLabel(), QString());

        auto pdf = model(path(QStringLiteral("paper.pdf")));
        QCOMPARE(pdf->rowCount(), 0);
        // The type's description comes from the same MIME database that Qt uses here, so the check
        // does not depend on its wording on this system.
        QCOMPARE(pdf->responseLabel(),
            QStringLiteral("No file actions were returned by the server for %1 files.")
                .arg(QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).filterString()));
        QCOMPARE(pdf->responseUrl(), accountUrl());
    }

private:
    // Writes past the journal and without a sync, which is what makes the file unknown. It is true
    // only if the one byte was written.
    bool writeLocal(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }
};

QTEST_MAIN(TestFileActionsModel)
#include "tst_fileactionsmodel.moc"
