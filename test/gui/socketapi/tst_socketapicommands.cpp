// The socket API's commands against real folders, journals and the server
// emulator over loopback HTTPS, with the user's answers to the windows they
// open played by the window answerer.

#include "socketapifixture.h"

#include "account/account.h"
#include "common/filesystembase.h"

#include "e2eeidentityfixture.h"
#include "playedbrowser.h"
#include "windowanswerer.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

using namespace FHX;
using namespace SocketApiFixture;

namespace {

// Stands in for the mail program.
class MailRecorder : public QObject
{
    Q_OBJECT
public:
    // Filled by openUrl in order of arrival, so a size of 1 means that one mail was opened.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices::setUrlHandler calls this by its name as text, "openUrl". It therefore has
    // to stay a slot with this name and a single QUrl argument; a rename would still compile, and
    // the mail would not arrive here.
    void openUrl(const QUrl &url) { opened.append(url); }
};

} // namespace

// The cases share one SocketApi, one main folder, one client connection and one request log, and
// Qt Test runs them in the order they are declared. File names used by one case therefore matter
// to the others, and encryptMakesAnEmptySyncedFolderEncrypted has to stay behind
// encryptRefusesWhatItCannotEncrypt, because it gives the shared account its keys.
class TestSocketApiCommands : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last: the API, the folder and the client below were all made
    // from what it holds.
    Setup _setup;
    std::unique_ptr<SocketApi> _api;
    std::unique_ptr<Folder> _folder;
    std::unique_ptr<Client> _client;

    // Has no slash at its end, unlike _folder->path(). Cases write root() + "/a.txt" but
    // _folder->path() + "a.txt"; mixing the two gives a doubled or a lost slash.
    QString root() const { return _folder->cleanPath(); }

    // Sends one command and waits until it was handled: the VERSION sent
    // behind it is answered only after it. The lines it answered are
    // handed back.
    QStringList command(const QString &line)
    {
        // The line break is added here, so a caller passes one command without it. A break inside
        // the text would make two commands whose answers come back in one list.
        _client->send(line.toUtf8() + "\nVERSION\n");
        QStringList before;
        // A wait that ends without the version line is turned into a line that no case expects.
        // Both kinds of caller then fail: those that compare the list and those that want it
        // empty.
        if (!_client->waitFor(Client::versionLine(), &before)) {
            return {QStringLiteral("no answer")};
        }
        // What the program pushes on its own as folders sync is no answer.
        before.removeIf([](const QString &line) {
            // Pushes can land between any two answers, so they are dropped by their first word.
            // The price is that a command answered with STATUS: looks here as if it had answered
            // nothing; such commands need the client's own waitFor.
            return line.startsWith(QLatin1String("UPDATE_VIEW:")) || line.startsWith(QLatin1String("STATUS:"))
                || line.startsWith(QLatin1String("REGISTER_PATH:")) || line.startsWith(QLatin1String("UNREGISTER_PATH:"));
        });
        return before;
    }

    // A synced file on the server and in the folder.
    bool syncedFile(const QString &name, const QByteArray &content = "content")
    {
        // The file starts on the server and the sync brings it down, which leaves a record in the
        // folder's journal. Writing it locally would not do: several commands treat a file without
        // a record differently.
        _setup.remote().writeFile(_setup.remoteName(_folder.get(), name), content);
        return _setup.sync(_folder.get()) && QFile::exists(_folder->path() + name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server offers end-to-end encryption; the account sets up its
        // keys only where a test asks for them.
        QVERIFY(_setup.start(this, [](Emulator::ServerEmulator &server) {
            // A local copy is changed and handed back below, so the other capabilities the
            // emulator announces stay as they were.
            QJsonObject capabilities = server.state().capabilities();
            capabilities.insert(QStringLiteral("end-to-end-encryption"),
                QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}});
            server.state().setCapabilities(capabilities);
        }));
        // The order matters: the folder is made with a pointer to the API, and the client needs
        // the path on which the API listens. The round trip at the end shows that the connection
        // is served and takes in the greeting lines before the first case runs.
        _api = std::make_unique<SocketApi>(_setup.host.get());
        _folder = _setup.makeFolder(_api.get());
        _client = std::make_unique<Client>(_api->serverPath());
        QVERIFY(_client->connected);
        QVERIFY(_client->roundTrip());
    }

    void cleanupTestCase()
    {
        // The folder goes while the API still exists, since it was made with a plain pointer to
        // it.
        _client.reset();
        _setup.dropFolder(_folder);
        _api.reset();
    }

    void shareAnswersWithTheStateOfThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("word");

        QTest::newRow("a path outside every folder cannot be shared") << QStringLiteral("/nowhere/x.txt") << QStringLiteral("NOP");
        // %R stands for the folder's root, which is known only at run time; the test puts it in
        // before sending.
        QTest::newRow("the folder root has no record and counts as not synced") << QStringLiteral("%R") << QStringLiteral("NOTSYNCED");
        QTest::newRow("a new local file is not synced yet") << QStringLiteral("%R/local-only.txt") << QStringLiteral("NOTSYNCED");
        QTest::newRow("an encrypted file cannot be shared from here") << QStringLiteral("%R/secret.txt") << QStringLiteral("NOP");
        QTest::newRow("a synced file can be shared") << QStringLiteral("%R/shared.txt") << QStringLiteral("OK");
    }

    // Each row builds all the files again, so a row can also run alone. For the synced file the
    // exchange is "SHARE:<root>/shared.txt" answered by "SHARE:OK:<root>/shared.txt", and the
    // signal that asks for the share window carries the same path.
    void shareAnswersWithTheStateOfThePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, word);

        QVERIFY(syncedFile(QStringLiteral("shared.txt")));
        QVERIFY(syncedFile(QStringLiteral("secret.txt")));
        QVERIFY(writeFile(_folder->path() + QStringLiteral("local-only.txt"), "new"));
        // The guard also runs when a check fails and leaves the function early. A file left behind
        // could be uploaded by the next row's sync and get a record, and the row that expects
        // NOTSYNCED would then see another answer.
        const auto removeLocal = qScopeGuard([this] { QFile::remove(_folder->path() + QStringLiteral("local-only.txt")); });
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("secret.txt"), &record) && record.isValid());
        // The file is encrypted in the journal's record alone; on the server it stays a plain
        // file. This has to follow syncedFile, as there is no record to change before the sync.
        record._e2eMangledName = "0123456789abcdef";
        QVERIFY(_folder->journalDb().setFileRecord(record));

        path.replace(QStringLiteral("%R"), root());
        QSignalSpy asked(_api.get(), &SocketApi::shareCommandReceived);
        QCOMPARE(command(QStringLiteral("SHARE:") + path), QStringList{QStringLiteral("SHARE:%1:%2").arg(word, path)});
        // The signal belongs to the OK answer alone; NOP and NOTSYNCED must not ask for a window.
        QCOMPARE(asked.count(), word == QLatin1String("OK") ? 1 : 0);
        if (asked.count()) {
            QCOMPARE(asked.first().first().toString(), path);
        }
    }

    void windowsOfAFileAreAskedForWithItsCleanedPath()
    {
        // Both spellings, "//docs/./a.txt" and "/docs/a.txt/", have to come out as "/docs/a.txt"
        // below the root. No case here writes that file, so the signals do not depend on its
        // existence.
        QSignalSpy activity(_api.get(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(_api.get(), &SocketApi::fileActionsCommandReceived);
        QCOMPARE(command(QStringLiteral("ACTIVITY:%1//docs/./a.txt").arg(root())), QStringList());
        QCOMPARE(command(QStringLiteral("FILE_ACTIONS:%1/docs/a.txt/").arg(root())), QStringList());
        QCOMPARE(activity.count(), 1);
        QCOMPARE(activity.first().first().toString(), root() + QStringLiteral("/docs/a.txt"));
        QCOMPARE(actions.count(), 1);
        QCOMPARE(actions.first().first().toString(), root() + QStringLiteral("/docs/a.txt"));
    }

    void lockReachesTheServerForTheFileNamed()
    {
        // Characters that mean something in a URL stay part of the name.
        const QString name = QStringLiteral("a #b+c%d&=.txt");
        QVERIFY(syncedFile(name));
        // The sync has already made requests for this name, so the case looks for growth over this
        // count rather than for a first request.
        const int before = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/") + name).size();
        QVERIFY(command(QStringLiteral("LOCK_FILE:%1/%2").arg(root(), name)).isEmpty());
        // An answered command tells that its line was handled, not that the request went out,
        // hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/") + name).size() > before, 30000);
        const auto requests = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/") + name);
        QCOMPARE(requests.last().method, QByteArray("LOCK"));
        // QUrl::path() gives the decoded path, so the name is compared as the user sees it. Had
        // the "#" gone out unescaped, the path would end after "a " and the rest would be the
        // URL's fragment.
        QCOMPARE(requests.last().url.path(), QStringLiteral("/remote.php/dav/files/alice/%1/%2").arg(_folder->alias(), name));
        QCOMPARE(requests.last().header("X-User-Lock"), QByteArray("1"));
        // The server now holds the lock; the folder syncs soon to learn it.
        QTRY_VERIFY_WITH_TIMEOUT(_setup.remote().find(_setup.remoteName(_folder.get(), name))->lock.locked, 30000);
    }

    // A lock names a file of the folder only when its path still lies in the
    // folder once every link is resolved: through a link to elsewhere it
    // would lock the server file of that name, which the user did not mean.
    void lockThroughALinkToOutsideIsRefused_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("item");

        QTest::newRow("a lock of a file in a linked folder outside") << QStringLiteral("LOCK_FILE") << QStringLiteral("link/outside.txt");
        QTest::newRow("a lock of a link to a file outside") << QStringLiteral("LOCK_FILE") << QStringLiteral("linked.txt");
        QTest::newRow("an unlock of a file in a linked folder outside") << QStringLiteral("UNLOCK_FILE") << QStringLiteral("link/outside.txt");
    }

    void lockThroughALinkToOutsideIsRefused()
    {
        QFETCH(QString, verb);
        QFETCH(QString, item);

        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("outside.txt")), "precious"));
        QVERIFY(syncedFile(QStringLiteral("real.txt")));
        // QFile::link fails when the name is taken, so a link left by an earlier row goes first.
        // Removing a link leaves its target alone.
        QFile::remove(_folder->path() + QStringLiteral("link"));
        QFile::remove(_folder->path() + QStringLiteral("linked.txt"));
        QVERIFY(QFile::link(outside.path(), _folder->path() + QStringLiteral("link")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("outside.txt")), _folder->path() + QStringLiteral("linked.txt")));
        // Declared after the temporary directory, so it runs before that directory is deleted and
        // the links do not outlive their target.
        const auto removeLinks = qScopeGuard([this] {
            QFile::remove(_folder->path() + QStringLiteral("link"));
            QFile::remove(_folder->path() + QStringLiteral("linked.txt"));
        });

        QCOMPARE(command(QStringLiteral("%1:%2/%3").arg(verb, root(), item)),
            QStringList{QStringLiteral("ERROR:Paths that lead outside the sync folder are refused")});
        // A lock of a file of the folder goes out after it; by then the
        // refused one would have gone too.
        const int before = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/real.txt")).size();
        QVERIFY(command(QStringLiteral("LOCK_FILE:%1/real.txt").arg(root())).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/real.txt")).size() > before, 30000);
        // The search covers the log as a whole, not just what this row added. No earlier case may
        // therefore use linked.txt on the server; privateLinksComeFromTheServer does, and has to
        // stay behind this one.
        for (const auto &request : _setup.server->state().requests()) {
            QVERIFY2(!request.url.path().endsWith(QStringLiteral("/") + item), qPrintable(request.method + ' ' + request.url.path()));
        }
        QCOMPARE(readFile(outside.filePath(QStringLiteral("outside.txt"))), QByteArray("precious"));
    }

    void editOpensTheServersEditorForTheFile()
    {
        // Characters that would end or change a query value stay in the name.
        const QString name = QStringLiteral("notes #1+2&x=y.md");
        QVERIFY(syncedFile(name, "# notes\n"));
        Fixtures::PlayedBrowser browser;
        QVERIFY(command(QStringLiteral("EDIT:%1/%2").arg(root(), name)).isEmpty());
        // Counts all requests to the editor's address in the shared log. Another case that opens
        // an editor before this one would break the comparison with 1.
        QTRY_VERIFY_WITH_TIMEOUT(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/directEditing/open")).size() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);
        QVERIFY(browser.opened().first().path().contains(QStringLiteral("/index.php/apps/files/directEditing/")));
        const auto requests = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/directEditing/open"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        // In the query, with an empty body: every character of the name arrives as it is.
        QCOMPARE(requests.first().body, QByteArray());
        const QUrlQuery query(requests.first().url);
        // Each special character would damage the value in its own way if sent bare: "#" would end
        // the query after "/notes " and "&" would cut the value at "notes #1+2" and start a new
        // item "x".
        QCOMPARE(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/%1/%2").arg(_folder->alias(), name));
        QCOMPARE(query.queryItemValue(QStringLiteral("editorId")), QStringLiteral("text"));

        // A file no editor takes, and one never synced, ask nothing.
        QVERIFY(syncedFile(QStringLiteral("data.bin"), QByteArray("\x01\x02\x00", 3)));
        QVERIFY(writeFile(_folder->path() + QStringLiteral("draft.md"), "# draft\n"));
        QVERIFY(command(QStringLiteral("EDIT:%1/data.bin").arg(root())).isEmpty());
        QVERIFY(command(QStringLiteral("EDIT:%1/draft.md").arg(root())).isEmpty());
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/directEditing/open")).size(), 1);
        // Removed so that a later sync of the shared folder does not upload it.
        QFile::remove(_folder->path() + QStringLiteral("draft.md"));
    }

    void unlockOfAnotherUsersLockSendsNothing()
    {
        const QString name = QStringLiteral("theirs.txt");
        QVERIFY(syncedFile(name));
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(name, &record));
        // Only the journal's record is changed: it names bob as the holder while the account is
        // alice's. The emulator itself holds no lock on this file.
        record._lockstate._locked = true;
        record._lockstate._lockOwnerId = QStringLiteral("bob");
        record._lockstate._lockOwnerType = int(SyncFileItemEnums::LockOwnerType::UserLock);
        QVERIFY(_folder->journalDb().setFileRecord(record));
        QVERIFY(command(QStringLiteral("UNLOCK_FILE:%1/%2").arg(root(), name)).isEmpty());
        // A later request proves the queue behind it is empty.
        QVERIFY(command(QStringLiteral("LOCK_FILE:%1/%2").arg(root(), QStringLiteral("nowhere.txt"))).isEmpty());
        // The sync made requests of its own for this file, so the method is checked rather than
        // the number of requests.
        for (const auto &request : AccountFixture::requestsTo(*_setup.server, QStringLiteral("/") + name)) {
            QVERIFY(request.method != "UNLOCK");
        }
    }

    void pinStatesAreSetInEveryFolderNamed()
    {
        auto first = _setup.makeFolder(_api.get(), Vfs::WithSuffix);
        auto second = _setup.makeFolder(_api.get(), Vfs::WithSuffix);
        QVERIFY(writeFile(first->path() + QStringLiteral("a.txt"), "a"));
        QVERIFY(writeFile(second->path() + QStringLiteral("b.txt"), "b"));
        // Taken before the command, so the later check for two more counts at least one scheduled
        // run for each of the two folders.
        const int scheduled = _setup.host->scheduled;
        const QChar separator(0x1E);
        // The argument has four parts: a file of the first folder, an empty one, a path outside
        // every folder, and a file of the second folder. The second and third must be passed over
        // without ending the walk, or b.txt would not get its pin state.
        const QString argument = first->cleanPath() + QStringLiteral("/a.txt") + separator + separator + QStringLiteral("/nowhere/c.txt")
            + separator + second->cleanPath() + QStringLiteral("/b.txt");
        QVERIFY(command(QStringLiteral("MAKE_ONLINE_ONLY:") + argument).isEmpty());
        QCOMPARE(first->vfs().pinState(QStringLiteral("a.txt")).get(), PinState::OnlineOnly);
        QCOMPARE(second->vfs().pinState(QStringLiteral("b.txt")).get(), PinState::OnlineOnly);
        QTRY_VERIFY_WITH_TIMEOUT(_setup.host->scheduled >= scheduled + 2, 30000);

        QVERIFY(command(QStringLiteral("MAKE_AVAILABLE_LOCALLY:") + first->cleanPath() + QStringLiteral("/a.txt")).isEmpty());
        QCOMPARE(first->vfs().pinState(QStringLiteral("a.txt")).get(), PinState::AlwaysLocal);
        // Both folders had runs scheduled by the commands; a run still going has to end before its
        // folder is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(!_setup.host->_running, 60000);
        _setup.dropFolder(first);
        _setup.dropFolder(second);
    }

    void privateLinksComeFromTheServer()
    {
        const QString name = QStringLiteral("linked.txt");
        QVERIFY(syncedFile(name));
        const auto *node = _setup.remote().find(_setup.remoteName(_folder.get(), name));
        QVERIFY(node);
        // The expected link ends in the id the emulator gave the file: for an id of 42 it would be
        // the server's address followed by "/index.php/f/42".
        const QString link = _setup.url.toString() + QStringLiteral("/index.php/f/") + QString::number(node->fileId);

        // Emptied first, so that text left on the clipboard cannot pass for the link.
        QGuiApplication::clipboard()->clear();
        QVERIFY(command(QStringLiteral("COPY_PRIVATE_LINK:%1/%2").arg(root(), name)).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), link, 30000);

        MailRecorder mail;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "openUrl");
        QVERIFY(command(QStringLiteral("EMAIL_PRIVATE_LINK:%1/%2").arg(root(), name)).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(mail.opened.size(), 1, 30000);
        // From here on mailto links no longer reach the recorder, which lives only as long as this
        // function.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        const QUrlQuery query(mail.opened.first());
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("I shared something with you"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);

        Fixtures::PlayedBrowser browser;
        QVERIFY(command(QStringLiteral("OPEN_PRIVATE_LINK:%1/%2").arg(root(), name)).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);
        QCOMPARE(browser.opened().first().toString(), link);

        // A file never synced has no link and nothing is asked.
        QVERIFY(writeFile(_folder->path() + QStringLiteral("unsynced.txt"), "x"));
        const int propfinds = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/unsynced.txt")).size();
        QVERIFY(command(QStringLiteral("OPEN_PRIVATE_LINK:%1/unsynced.txt").arg(root())).isEmpty());
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/unsynced.txt")).size(), propfinds);
    }

    void deleteItemAsksAndActsOnlyInsideTheFolder_data()
    {
        // An empty item stands for the folder's root, and an empty answer for a row in which no
        // window may open.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("a confirmed deletion removes the file") << QStringLiteral("new.txt") << QStringLiteral("&Yes") << true << true;
        QTest::newRow("a declined deletion keeps the file") << QStringLiteral("new.txt") << QStringLiteral("&No") << true << false;
        QTest::newRow("a confirmed deletion removes a folder with its contents")
            << QStringLiteral("newdir") << QStringLiteral("&Yes") << true << true;
        QTest::newRow("a file reached through a link to outside the folder is left alone")
            << QStringLiteral("link/outside.txt") << QString() << false << false;
        QTest::newRow("the folder itself is never deleted") << QString() << QString() << false << false;
    }

    void deleteItemAsksAndActsOnlyInsideTheFolder()
    {
        QFETCH(QString, item);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, deleted);

        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("outside.txt")), "precious"));
        QFile::remove(_folder->path() + QStringLiteral("link"));
        QVERIFY(QFile::link(outside.path(), _folder->path() + QStringLiteral("link")));
        // Written anew for each row, because the confirmed rows delete them.
        QVERIFY(writeFile(_folder->path() + QStringLiteral("new.txt"), "new"));
        QVERIFY(writeFile(_folder->path() + QStringLiteral("newdir/inner.txt"), "inner"));

        const QString target = item.isEmpty() ? root() : _folder->path() + item;
        // Rows that expect no window still get an answer ready, and it is "&No". Should a window
        // open after all, it is closed without deleting anything and the count below shows it.
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(answer.isEmpty() ? QStringLiteral("&No") : answer)});
        QVERIFY(command(QStringLiteral("DELETE_ITEM:") + target).isEmpty());
        QCOMPARE(answerer.answered(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Confirm deletion")});
        }
        // For the linked file and the root, "not deleted" means that the target is still there
        // after the command; the outside file is also read back below.
        QCOMPARE(!QFileInfo::exists(target), deleted);
        QCOMPARE(readFile(outside.filePath(QStringLiteral("outside.txt"))), QByteArray("precious"));
        QVERIFY(QFileInfo::exists(root()));
        QFile::remove(_folder->path() + QStringLiteral("link"));
    }

    void moveItemMovesWithinItsFolderOnly_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("moved");

        QTest::newRow("a place in the same folder takes the item") << QStringLiteral("%R/sub/renamed.txt") << true;
        QTest::newRow("a place outside the folder is refused") << QStringLiteral("%O/renamed.txt") << false;
        QTest::newRow("cancelling the chooser keeps the item") << QString() << false;
    }

    void moveItemMovesWithinItsFolderOnly()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, moved);

        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(_folder->path() + QStringLiteral("sub")));
        // The row that moves the file leaves it here, so a repeated run needs the place free
        // again.
        QFile::remove(_folder->path() + QStringLiteral("sub/renamed.txt"));
        const QString item = _folder->path() + QStringLiteral("tomove.txt");
        QVERIFY(writeFile(item, "moving"));
        chosen.replace(QStringLiteral("%R"), root()).replace(QStringLiteral("%O"), outside.path());

        QString proposed;
        Fixtures::WindowAnswerer answerer({[&](QDialog *window) {
            auto *dialog = qobject_cast<QFileDialog *>(window);
            // A window of another kind is closed instead of left open, which would hold up the
            // command; the comparison of titles then tells what came up.
            if (!dialog) {
                window->reject();
                return true;
            }
            // value(0) gives an empty string for an empty list, where first() would not be
            // allowed.
            proposed = dialog->selectedFiles().value(0);
            if (chosen.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(chosen);
                // QFileDialog makes accept() protected while QDialog has it public, hence the
                // cast. The function is virtual, so the file dialog's own version still runs.
                static_cast<QDialog *>(dialog)->accept();
            }
            return true;
        }});
        QVERIFY(command(QStringLiteral("MOVE_ITEM:") + item).isEmpty());
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Select new location…")});
        // A new file whose parent is the root may stay where it is.
        QCOMPARE(proposed, item);
        QCOMPARE(QFileInfo::exists(item), !moved);
        if (moved) {
            QCOMPARE(readFile(chosen), QByteArray("moving"));
        } else if (!chosen.isEmpty()) {
            QVERIFY(!QFileInfo::exists(chosen));
        }
        // Clears away the item in the rows where it was not moved; after a move there is nothing
        // left to remove.
        QFile::remove(item);
    }

    void resolveConflictNamesTheBaseFile()
    {
        // The base name is what remains without the bracketed part and the space before it:
        // "report.txt". No case here writes that file, so the signal does not need it to exist.
        // Its three arguments are the base name, the full path of the copy and the full path of
        // the base file.
        const QString conflict = QStringLiteral("report (conflicted copy 2024-05-01 101010).txt");
        QVERIFY(writeFile(_folder->path() + conflict, "mine"));
        QSignalSpy asked(_api.get(), &SocketApi::resolveConflictCommandReceived);
        QVERIFY(command(QStringLiteral("RESOLVE_CONFLICT:%1/%2").arg(root(), conflict)).isEmpty());
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().at(0).toString(), QStringLiteral("report.txt"));
        QCOMPARE(asked.first().at(1).toString(), _folder->path() + conflict);
        QCOMPARE(asked.first().at(2).toString(), _folder->path() + QStringLiteral("report.txt"));
        // Not a conflict copy: nothing.
        QVERIFY(command(QStringLiteral("RESOLVE_CONFLICT:%1/report.txt").arg(root())).isEmpty());
        QCOMPARE(asked.count(), 1);
    }

    void encryptRefusesWhatItCannotEncrypt()
    {
        // Made before the sync, unlike "plain" and file.txt below, so this folder has a record and
        // gets as far as the check for encryption keys.
        _setup.remote().mkdir(_setup.remoteName(_folder.get(), QStringLiteral("synced")));
        QVERIFY(_setup.sync(_folder.get()));
        // Made after the run, so the journal knows neither; no follow-up run
        // the folder asks for (files of earlier cases growing old enough to
        // upload) may sync them while the commands are answered.
        _setup.host->holdingOwnRuns = true;
        // The host is shared, so the hold must end even when a check fails, or the later case
        // would wait for runs that do not start.
        const auto release = qScopeGuard([this] { _setup.host->holdingOwnRuns = false; });
        // The hold is for runs yet to come; one already going could still pick up the files made
        // next, so it is waited out first.
        QTRY_VERIFY_WITH_TIMEOUT(!_setup.host->_running, 60000);
        QVERIFY(QDir().mkpath(_folder->path() + QStringLiteral("plain")));
        QVERIFY(writeFile(_folder->path() + QStringLiteral("file.txt"), "x"));

        // There is one answer for the one window expected. If an earlier refusal opened a window,
        // that would use up the answer and the title compared below would be the wrong one.
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("&OK"))});
        // Each refusal starts nothing and shows nothing.
        for (const QString &path : QStringList{root() + QStringLiteral("/file.txt"), QStringLiteral("/tmp"), root() + QStringLiteral("/plain")}) {
            QVERIFY(command(QStringLiteral("ENCRYPT:") + path).isEmpty());
        }
        // Without end-to-end encryption set up, the user is told.
        QVERIFY(command(QStringLiteral("ENCRYPT:%1/synced").arg(root())).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Failed to encrypt folder at \"synced\"")});
        QCOMPARE(answerer.texts(),
            QStringList{QStringLiteral("The account %1 does not have end-to-end encryption configured. Please configure this in "
                                       "your account settings to enable folder encryption.")
                            .arg(_setup.account->prettyName())});
    }

    void encryptMakesAnEmptySyncedFolderEncrypted()
    {
        // The keys stay with the shared account for the rest of the class.
        QVERIFY(E2eeIdentityFixture::setUp(_setup.account));
        Emulator::FileNode *vault = _setup.remote().mkdir(_setup.remoteName(_folder.get(), QStringLiteral("vault")));
        QVERIFY(vault);
        // The command needs the folder in the journal: the case before shows that a folder without
        // a record is refused without a word.
        QVERIFY(_setup.sync(_folder.get()));

        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("&OK"))});
        QVERIFY(command(QStringLiteral("ENCRYPT:%1/vault").arg(root())).isEmpty());
        // The success window comes at the end of the work, so the server's flag and the journal
        // can be read right after it.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 60000);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Folder encrypted successfully")});
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("The following folder was encrypted successfully: \"vault\"")});
        // The server holds the flag, and the journal knows the folder as encrypted.
        QVERIFY(vault->encrypted);
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QByteArrayLiteral("vault"), &record) && record.isValid());
        QVERIFY(record.isE2eEncrypted());
    }

    void versionAndStrings()
    {
        // The extra parentheses keep the commas of the list from being read by the QCOMPARE macro
        // as further arguments.
        QCOMPARE(command(QStringLiteral("GET_STRINGS:CONTEXT_MENU_ICON")),
            (QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_ICON:Tessarine"),
                QStringLiteral("GET_STRINGS:END")}));
        QCOMPARE(command(QStringLiteral("GET_STRINGS:UNKNOWN")),
            (QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END")}));
        const QString appName = Theme::instance()->appNameGUI();
        // Without a key the whole table comes back, and the comparison fixes its order too. A
        // string added to the API has to be added here at the same place.
        QCOMPARE(command(QStringLiteral("GET_STRINGS")),
            (QStringList{QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File actions"), QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                QStringLiteral("STRING:CONTEXT_MENU_TITLE:") + appName,
                QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email…"),
                QStringLiteral("STRING:CONTEXT_MENU_ICON:Tessarine"), QStringLiteral("GET_STRINGS:END")}));
        QCOMPARE(command(QStringLiteral("SHARE_MENU_TITLE")), QStringList{QStringLiteral("SHARE_MENU_TITLE:") + appName});
    }
};

// The clipboard, the message boxes and the file dialog need a QApplication, which this macro
// creates in a program that uses QtWidgets. The moc file is included below because both Q_OBJECT
// classes are defined in this source file.
QTEST_MAIN(TestSocketApiCommands)
#include "tst_socketapicommands.moc"
