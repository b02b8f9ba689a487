// What the activity list shows for each row and what its actions do, with a
// real folder manager, sync folder, journal and files: icons, action
// buttons that trigger their own link, local paths that stay inside the sync
// folder, opened URLs, dismissals, folder lists and outdated notifications.

#include "tray/activitylistmodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folderman.h"

#include "accountfixture.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

using namespace FHX;

namespace {

// Credentials that never finish a read from the store, so the account never
// tries to reach its (absent) server.
class QuietCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // Nothing is read and nothing is reported, so whoever asked for the credentials goes on
    // waiting. The tests here look at local state and at signals, and need no connection.
    void fetchFromKeychain(const QString &) override { }
};

// Creates an empty file, or empties one that is there. A failed check returns from this helper
// alone: the test is marked as failed, but the caller goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Catches what would go to the desktop's browser or file opener.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // `QDesktopServices` calls the handler by its name, given as the string "open", so this must
    // stay a slot of that name that takes one `QUrl`.
    void open(const QUrl &url) { urls.append(url); }
};

// The tests share an account that never connects, a folder manager with syncing switched off and
// one sync folder, `Docs`, with real files. Each test fills a model of its own. What the model
// would send to the server is seen as `sendNotificationRequest` signals, and what it would open on
// the desktop ends up in `_opened`, so nothing leaves the test.
class TestActivityListModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    // Holds the sync folder `Docs` and, beside it, `outside.txt`, which paths inside the sync
    // folder must not lead to.
    QTemporaryDir _root;
    // Held by pointer so that `initTestCase` can make it after the configuration directory is set
    // and `cleanupTestCase` can drop it before the accounts go.
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_state = nullptr;
    Folder *_docs = nullptr;
    OpenedUrls _opened;
    // The model finds a row's account by this display name, so rows made by the helpers below must
    // carry it or they would show nothing.
    QString _accName;

    // The class names of the dialogs on the screen.
    static QStringList shownDialogs()
    {
        QStringList shown;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // A closed dialog can live on until its deferred deletion, so it is the visible ones
            // that count. The class names include the namespace, as in `FHX::ConflictDialog`.
            if (qobject_cast<QDialog *>(widget) && widget->isVisible()) {
                shown.append(QString::fromLatin1(widget->metaObject()->className()));
            }
        }
        return shown;
    }

    static void closeDialogs()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QDialog *>(widget)) {
                dialog->close();
            }
        }
        // Dialogs that delete themselves on closing do so by a posted event. It is delivered here
        // at once, so that none is left over for the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The defaults describe a file created in the sync folder with the alias `docs`. The link
    // differs by id, `/f/1` for id 1, so a test can tell which row's link was opened when there is
    // no local file.
    Activity fileRow(qint64 id, const QString &file, SyncFileItem::Status status = SyncFileItem::Success) const
    {
        Activity activity;
        activity.type = Activity::SyncFileItemType;
        activity.id = id;
        activity.accName = _accName;
        activity.folder = QStringLiteral("docs");
        activity.file = file;
        activity.objectType = QStringLiteral("files");
        activity.fileAction = QStringLiteral("file_created");
        activity.syncFileItemStatus = status;
        activity.link = QUrl(QStringLiteral("https://cloud.example.com/f/%1").arg(id));
        return activity;
    }

    // Makes one link for each verb, in the order given, since the position of a link is the index
    // that an action is triggered by.
    Activity notificationRow(qint64 id, const QList<QByteArray> &verbs, const QString &objectType = QStringLiteral("files")) const
    {
        Activity activity;
        activity.type = Activity::NotificationType;
        activity.id = id;
        activity.accName = _accName;
        activity.objectType = objectType;
        for (const QByteArray &verb : verbs) {
            ActivityLink link;
            link.verb = verb;
            link.label = QString::fromUtf8(verb.toLower());
            // The number of links so far ends the address: the verbs POST, REPLY, POST give
            // `post/0`, `reply/1` and `post/2`. Two links with the same verb can therefore be told
            // apart when one is triggered.
            link.link = QStringLiteral("https://cloud.example.com/ocs/v2.php/apps/x/%1/%2").arg(QString::fromUtf8(verb.toLower())).arg(activity.links.size());
            activity.links.append(link);
        }
        return activity;
    }

private Q_SLOTS:
    // Order counts here: the configuration directory comes before the folder manager, the account
    // before the folder that belongs to it, and the files before the folder is added over them.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_root.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _folderMan = std::make_unique<FolderMan>();
        // The folder is there for its paths and its journal. A sync run would need the server,
        // which does not exist.
        _folderMan->setSyncEnabled(false);

        AccountPtr account = AccountManager::createAccount();
        AccountFixture::setUpAccount(account, {.url = QUrl(QStringLiteral("https://cloud.example.com")),
            .credentials = new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
            .credentialSettings = {{QStringLiteral("user"), QStringLiteral("alice")}},
            .davUser = QStringLiteral("alice")});
        _state = AccountManager::instance()->addAccount(account);
        _accName = AccountFixture::displayName(account);

        QDir root(_root.path());
        // `Sub` is the subfolder that the location rows and the allow and block lists work on.
        QVERIFY(root.mkpath(QStringLiteral("Docs/Sub")));
        QVERIFY(root.mkpath(QStringLiteral("Docs/R&D <1>")));
        touch(root.filePath(QStringLiteral("Docs/R&D <1>/a.txt")));
        touch(root.filePath(QStringLiteral("Docs/a.txt")));
        touch(root.filePath(QStringLiteral("outside.txt")));
        // The link lies inside the sync folder but its target does not, so its own path looks
        // right and just following it shows where it leads.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside.txt")), root.filePath(QStringLiteral("Docs/link.txt"))));
        FolderDefinition definition;
        // The alias differs from the directory's name in its first letter, so a shown path that
        // begins with `Docs` comes from the path and not from the alias.
        definition.alias = QStringLiteral("docs");
        definition.localPath = FolderDefinition::prepareLocalPath(root.filePath(QStringLiteral("Docs")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Docs"));
        _docs = _folderMan->addFolder(_state, definition);
        QVERIFY(_docs);

        // These are the schemes that the rows open: `file` for local files, the other two for
        // links. Without a handler the desktop's own programs would start during the test.
        for (const QString &scheme : {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}) {
            QDesktopServices::setUrlHandler(scheme, &_opened, "open");
        }
    }

    void cleanupTestCase()
    {
        for (const QString &scheme : {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}) {
            // The handlers refer to `_opened`, a member of this object, so they are taken back
            // while it still exists.
            QDesktopServices::unsetUrlHandler(scheme);
        }
        // The folder manager holds a folder of the account, so it goes before the account manager
        // shuts down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    // Runs before each data row too, so a test can compare the whole list of opened URLs and not
    // just its end.
    void init() { _opened.urls.clear(); }

    void theListIsFlatAndNamesItsRoles()
    {
        ActivityListModel model(_state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addSyncFileItemToActivityList(fileRow(1, QStringLiteral("a.txt")));
        QCOMPARE(model.rowCount(), 1);
        // A row has no children, as a list model must answer for any valid parent.
        QCOMPARE(model.rowCount(model.index(0)), 0);
        const auto names = model.roleNames();
        // The two roles can be asked for in C++ but have no name, so a QML delegate can't bind to
        // them.
        QVERIFY(!names.contains(ActivityListModel::AccountRole));
        QVERIFY(!names.contains(ActivityListModel::AccountConnectedRole));
        QCOMPARE(names.value(ActivityListModel::ActionsLinksForActionButtonsRole), QByteArray("linksForActionButtons"));
        QCOMPARE(names.value(ActivityListModel::PointInTimeRole), QByteArray("dateTime"));
        // `Qt::UserRole` is 256, so the first role is the one right after it. The two numbers fix
        // the range of 32 roles, 257 to 288, and a role put in the middle would move the last one.
        QCOMPARE(int(ActivityListModel::IconRole), 257);
        QCOMPARE(int(ActivityListModel::ActivityIntegrationRole), 288);
    }

    // A program that syncs many files keeps the newest synced-file rows
    // only; rows that need the user stay whatever their age.
    void onlyTheNewestSyncedFileRowsStay()
    {
        ActivityListModel model(_state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // An error row older than all the synced ones: it is first in the list and must still be
        // there when the limit pushes rows out.
        model.addErrorToActivityList(fileRow(-7, QStringLiteral("broken.txt"), SyncFileItem::NormalError), ActivityListModel::ErrorType::SyncError);
        // Five more than the limit, so files 0 to 4 must go and `file-5.txt` becomes the oldest
        // that stays.
        const int synced = ActivityListModel::syncedFileRowLimit + 5;
        for (int file = 0; file < synced; ++file) {
            Activity row = fileRow(file, QStringLiteral("file-%1.txt").arg(file));
            // Each row has its own text, so the last check shows that a row kept its message as
            // others were removed.
            row.message = QObject::tr("Synced %1").arg(row.file);
            model.addSyncFileItemToActivityList(row);
        }

        QStringList files;
        for (const Activity &row : model.finalList()) {
            files.append(row.file);
        }
        // The limit counts the synced rows; the error comes on top, which is the one extra.
        QCOMPARE(files.size(), ActivityListModel::syncedFileRowLimit + 1);
        QCOMPARE(files.first(), QStringLiteral("broken.txt"));
        QCOMPARE(files.at(1), QStringLiteral("file-5.txt"));
        QCOMPARE(files.last(), QStringLiteral("file-%1.txt").arg(synced - 1));
        QCOMPARE(model.finalList().last().message, QStringLiteral("Synced file-%1.txt").arg(synced - 1));
    }

    // While the tray window shows the list, the rows of a burst of synced
    // files come in together, the newest of them, soon after; with the
    // window closed each comes in as its file is done.
    void syncedFileRowsComeInTogetherWhileTheWindowShows_data()
    {
        QTest::addColumn<bool>("windowOpen");
        QTest::newRow("the window shows the list") << true;
        QTest::newRow("the window is closed") << false;
    }

    void syncedFileRowsComeInTogetherWhileTheWindowShows()
    {
        QFETCH(bool, windowOpen);
        ActivityListModel::setTrayWindowOpenQuery([windowOpen] { return windowOpen; });
        // A failed check returns from the test at once. The guard resets the static query on that
        // path too, so later tests don't run with this row's answer.
        const auto closedAgain = qScopeGuard([] { ActivityListModel::setTrayWindowOpenQuery({}); });
        ActivityListModel model(_state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Counts insertions, not rows: one signal may announce many rows at once.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // Three times the limit, so two thirds of the burst must be gone at the end, whichever way
        // the rows came in.
        const int synced = 3 * ActivityListModel::syncedFileRowLimit;
        for (int file = 0; file < synced; ++file) {
            model.addSyncFileItemToActivityList(fileRow(file, QStringLiteral("file-%1.txt").arg(file)));
        }
        if (windowOpen) {
            // With the window open, rows are held back while the burst runs, so nothing is in the
            // list right after the loop.
            QCOMPARE(model.rowCount(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), ActivityListModel::syncedFileRowLimit, 10000);
            // The whole batch came in one insertion, so the view lays out once and not for each
            // file.
            QCOMPARE(inserted.size(), 1);
        } else {
            // With the window closed each file made its own insertion, though the limit has
            // removed the older ones again since.
            QCOMPARE(inserted.size(), synced);
            QCOMPARE(model.rowCount(), ActivityListModel::syncedFileRowLimit);
        }
        // Both ways must end with the same rows, the last third of the burst: from file 2 × limit
        // to file 3 × limit - 1.
        QCOMPARE(model.finalList().first().file, QStringLiteral("file-%1.txt").arg(synced - ActivityListModel::syncedFileRowLimit));
        QCOMPARE(model.finalList().last().file, QStringLiteral("file-%1.txt").arg(synced - 1));
    }

    void icons_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("icon");

        // Icons drawn by the program go through this image provider; the file name that follows is
        // what the rows differ in.
        const QString custom = QStringLiteral("image://svgimage-custom-color/");
        // A created file is shown by its thumbnail when it has one, with the icon as the bordered
        // variant. The next row is the same file without a preview and takes the plain icon.
        QTest::newRow("a created file with a preview") << int(Activity::SyncFileItemType) << int(SyncFileItem::Success)
                                                       << QStringLiteral("file_created") << true << custom + QStringLiteral("add-bordered.svg");
        QTest::newRow("a created file without one") << int(Activity::SyncFileItemType) << int(SyncFileItem::Success)
                                                    << QStringLiteral("file_created") << false << custom + QStringLiteral("add.svg");
        // The status says nothing here, so the icon must come from the file action.
        QTest::newRow("a deleted file") << int(Activity::SyncFileItemType) << int(SyncFileItem::NoStatus) << QStringLiteral("file_deleted")
                                        << false << custom + QStringLiteral("delete.svg");
        QTest::newRow("an item error") << int(Activity::SyncFileItemType) << int(SyncFileItem::NormalError) << QString() << false
                                       << custom + QStringLiteral("error.svg");
        QTest::newRow("a conflict warns") << int(Activity::SyncFileItemType) << int(SyncFileItem::Conflict) << QString() << false
                                          << custom + QStringLiteral("warning.svg");
        QTest::newRow("an ignored file informs") << int(Activity::SyncFileItemType) << int(SyncFileItem::FileIgnored) << QString() << false
                                                 << custom + QStringLiteral("info.svg");
        // For the two rows with status 0 it is the type that decides: a sync result is an error
        // even though its status names none.
        QTest::newRow("a folder error") << int(Activity::SyncResultType) << 0 << QString() << false << custom + QStringLiteral("error.svg");
        // The server's own icon is wrapped into the address of an image provider, with the full
        // URL behind it.
        QTest::newRow("a server activity shows its own icon") << int(Activity::ActivityType) << 0 << QString() << false
                                                              << QStringLiteral("image://tray-image-provider/https://cloud.example.com/i.svg");
    }

    void icons()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, fileAction);
        QFETCH(bool, preview);
        QFETCH(QString, icon);

        ActivityListModel model(_state);
        Activity activity = fileRow(1, QString(), static_cast<SyncFileItem::Status>(status));
        activity.type = static_cast<Activity::Type>(type);
        activity.fileAction = fileAction;
        // Set in each row, but just the server activity may show it; rows about synced files must
        // prefer their own icon.
        activity.icon = QStringLiteral("https://cloud.example.com/i.svg");
        if (preview) {
            // An empty preview is enough, since the icon depends on there being one and not on
            // what it holds.
            activity.previews.append(PreviewData());
        }
        model.addSyncFileItemToActivityList(activity);
        QCOMPARE(model.data(model.index(0), ActivityListModel::IconRole).toString(), icon);
    }

    void aChatNotificationShowsItsSender()
    {
        ActivityListModel model(_state);
        // A REPLY link and the object type `chat` make it a chat message, whose row shows the chat
        // icon and, in place of a file's thumbnail, the sender's avatar.
        Activity activity = notificationRow(1, {"REPLY"}, QStringLiteral("chat"));
        activity.parloNotificationData.userAvatar = QStringLiteral("https://cloud.example.com/index.php/avatar/bob/128");
        model.addNotificationToActivityList(activity);
        QCOMPARE(model.data(model.index(0), ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/parlo-bordered.svg"));
        const QVariantMap thumbnail = model.data(model.index(0), ActivityListModel::ThumbnailRole).toMap();
        // The flag tells the view that the source is a person's picture and not a preview of a
        // file.
        QCOMPARE(thumbnail.value(QStringLiteral("isUserAvatar")).toBool(), true);
        QCOMPARE(thumbnail.value(QStringLiteral("source")).toString(), activity.parloNotificationData.userAvatar);
    }

    // The numbers in `buttons` and `menu` are positions in the row's full list of links, the same
    // numbers that `slotTriggerAction` takes.
    void actionButtonsTriggerTheirOwnLink_data()
    {
        QTest::addColumn<QList<QByteArray>>("verbs");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QList<int>>("buttons");
        QTest::addColumn<QList<int>>("menu");

        // The links are WEB 0, DELETE 1, POST 2, REPLY 3, POST 4 and POST 5. Without the delete
        // link the first three are 0, 2 and 3, which become buttons. The menu holds 3, 4 and 5, so
        // the reply is in both.
        QTest::newRow("six links: the delete link is left out, the menu holds the rest")
            << QList<QByteArray>{"WEB", "DELETE", "POST", "REPLY", "POST", "POST"} << QStringLiteral("files") << QList<int>{0, 2, 3}
            << QList<int>{3, 4, 5};
        // The one button stands first on the row but has index 1. Counting the buttons shown would
        // give 0, which is the delete link.
        QTest::newRow("the only button after a left-out link triggers its own link")
            << QList<QByteArray>{"DELETE", "POST"} << QStringLiteral("files") << QList<int>{1} << QList<int>{};
        // The web link at 0 is dropped for a chat, so the buttons begin at 1. With three links or
        // fewer the menu stays empty in this table.
        QTest::newRow("a chat leaves its web link out") << QList<QByteArray>{"WEB", "REPLY", "POST"} << QStringLiteral("chat") << QList<int>{1, 2}
                                                        << QList<int>{};
        // Declining is one of the two answers to a remote share, so here the delete link has to be
        // offered and keeps its position 1.
        QTest::newRow("a remote share keeps its delete link") << QList<QByteArray>{"POST", "DELETE"} << QStringLiteral("remote_share")
                                                              << QList<int>{0, 1} << QList<int>{};
    }

    void actionButtonsTriggerTheirOwnLink()
    {
        QFETCH(QList<QByteArray>, verbs);
        QFETCH(QString, objectType);
        QFETCH(QList<int>, buttons);
        QFETCH(QList<int>, menu);

        ActivityListModel model(_state);
        const Activity activity = notificationRow(7, verbs, objectType);
        model.addNotificationToActivityList(activity);
        const QVariantList buttonList = model.data(model.index(0), ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QList<int> positions;
        for (const QVariant &button : buttonList) {
            const QVariantMap entry = button.toMap();
            positions.append(entry.value(QStringLiteral("actionIndex")).toInt());
            if (entry.value(QStringLiteral("verb")).toString() == QLatin1String("REPLY")) {
                // The reply button has a picture, and the expected address ends in a slash after
                // the file name.
                QCOMPARE(entry.value(QStringLiteral("imageSource")).toString(), QStringLiteral("image://svgimage-custom-color/reply.svg/"));
            }
        }
        QCOMPARE(positions, buttons);
        QList<int> menuPositions;
        for (const QVariant &entry : model.data(model.index(0), ActivityListModel::ActionsLinksContextMenuRole).toList()) {
            menuPositions.append(entry.toMap().value(QStringLiteral("actionIndex")).toInt());
        }
        QCOMPARE(menuPositions, menu);

        // Each button, pressed, sends the link it shows.
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        for (const QVariant &button : buttonList) {
            const QVariantMap entry = button.toMap();
            const QByteArray verb = entry.value(QStringLiteral("verb")).toString().toUtf8();
            if (verb == "REPLY") {
                continue; // the view opens its reply field
            }
            // Cleared for each button, so that the checks below see the effect of this press
            // alone.
            requests.clear();
            _opened.urls.clear();
            // The index comes from the entry, as the view would pass it, and not from a counter of
            // this loop, since the two differ once a link has been left out.
            model.slotTriggerAction(0, entry.value(QStringLiteral("actionIndex")).toInt());
            if (verb == "WEB") {
                // A web link goes to the browser and is not sent as a request by the model.
                QCOMPARE(_opened.urls, QList<QUrl>{QUrl(entry.value(QStringLiteral("link")).toString())});
                continue;
            }
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.first().at(0).toString(), _accName);
            // The link ends in its position, so this tells two POST buttons apart, which the verb
            // alone would not.
            QCOMPARE(requests.first().at(1).toString(), entry.value(QStringLiteral("link")).toString());
            QCOMPARE(requests.first().at(2).toByteArray(), verb);
            // The last argument is the row that the action belongs to.
            QCOMPARE(requests.first().at(3).toInt(), 0);
        }
    }

    void anActionIndexOutsideTheLinksDoesNothing()
    {
        ActivityListModel model(_state);
        model.addNotificationToActivityList(notificationRow(1, {"POST"}));
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        // The model has one row with one link. Action 1 is one past the links, row 1 is one past
        // the rows, and row -1 lies before them, as a view without a current item may pass. Each
        // must return without sending anything.
        model.slotTriggerAction(0, 1);
        model.slotTriggerAction(1, 0);
        model.slotTriggerDismiss(-1);
        QCOMPARE(requests.size(), 0);
    }

    // `folder` is the sync folder's alias or empty. With an alias, `file` is relative to that
    // folder; without one it is a path on the server, which begins at the folder's target `/Docs`.
    // `localPath` is relative to `_root`, and empty where the row must not lead to a local file.
    void localPaths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("displayPath");
        QTest::addColumn<QString>("displayLocation");
        QTest::addColumn<QString>("localPath");

        // Both this row and the next must end at the same file: `a.txt` in the folder `docs`, and
        // `/Docs/a.txt` on the server.
        QTest::newRow("a synced file of a folder") << QStringLiteral("docs") << QStringLiteral("a.txt") << QStringLiteral("Docs/a.txt")
                                                  << QStringLiteral("Docs") << QStringLiteral("Docs/a.txt");
        QTest::newRow("a server activity names the server path") << QString() << QStringLiteral("/Docs/a.txt") << QStringLiteral("Docs/a.txt")
                                                                 << QStringLiteral("Docs") << QStringLiteral("Docs/a.txt");
        // The item itself may be a directory; the location is what holds it, here `Docs`.
        QTest::newRow("a file in a subfolder has a location") << QString() << QStringLiteral("/Docs/Sub") << QStringLiteral("Docs/Sub")
                                                              << QStringLiteral("Docs") << QStringLiteral("Docs/Sub");
        // The location is shown as plain text, so it is not escaped.
        QTest::newRow("a location with markup characters reads as it is")
            << QString() << QStringLiteral("/Docs/R&D <1>/a.txt") << QStringLiteral("Docs/R&D <1>/a.txt") << QStringLiteral("Docs/R&D <1>")
            << QStringLiteral("Docs/R&D <1>/a.txt");
        // The path fits the sync folder but no such file exists, so the row offers no path that
        // would fail to open.
        QTest::newRow("a file that is not there has no paths") << QString() << QStringLiteral("/Docs/none.txt") << QString() << QString()
                                                               << QString();
        // `outside.txt` does exist, so it is not a missing file that empties the paths here. The
        // `..` has to be worked out before the path is held against the sync folder.
        QTest::newRow("a name climbing out of the sync folder leads nowhere")
            << QString() << QStringLiteral("/Docs/../outside.txt") << QString() << QString() << QString();
        // The name has no `..` in it and lies in the folder, so comparing the text of the path
        // would let it pass. The link's target has to be looked at.
        QTest::newRow("a link out of the sync folder leads nowhere") << QString() << QStringLiteral("/Docs/link.txt") << QString() << QString()
                                                                    << QString();
    }

    void localPaths()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, displayPath);
        QFETCH(QString, displayLocation);
        QFETCH(QString, localPath);

        ActivityListModel model(_state);
        Activity activity = fileRow(1, file);
        activity.folder = folder;
        model.addSyncFileItemToActivityList(activity);
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, ActivityListModel::DisplayPathRole).toString(), displayPath);
        QCOMPARE(model.data(row, ActivityListModel::DisplayLocationRole).toString(), displayLocation);
        // An empty expectation must stay empty: joined to the root it would become the path of the
        // root directory itself.
        const QString expected = localPath.isEmpty() ? QString() : QDir(_root.path()).filePath(localPath);
        QCOMPARE(model.data(row, ActivityListModel::PathRole).toString(), expected);
        // File details are offered exactly when there is a local path for them.
        QCOMPARE(model.data(row, ActivityListModel::ShowFileDetailsRole).toBool(), !localPath.isEmpty());

        // Clicking the row opens the local file, or else the row's link.
        model.slotTriggerDefaultAction(0);
        QCOMPARE(_opened.urls.size(), 1);
        // A row without a local file opens its link. That covers the two paths leading out of the
        // folder, so a click on those does not open the file outside.
        QCOMPARE(_opened.urls.first(), localPath.isEmpty() ? activity.link : QUrl::fromLocalFile(expected));
    }

    void aRowOfAnUnknownAccountShowsNothing()
    {
        ActivityListModel model(_state);
        Activity activity = fileRow(1, QStringLiteral("a.txt"));
        // No account has this display name, so the row can't be tied to a server or to a sync
        // folder.
        activity.accName = QStringLiteral("nobody@nowhere");
        model.addSyncFileItemToActivityList(activity);
        // Goes through the whole range of roles, which relies on the enum having no gaps between
        // the first and the last. The row still counts as a row, but each role answers with an
        // invalid value.
        for (int role = ActivityListModel::IconRole; role <= ActivityListModel::ActivityIntegrationRole; ++role) {
            QVERIFY2(!model.data(model.index(0), role).isValid(), qPrintable(QString::number(role)));
        }
    }

    void theSettingsRowOpensTheSettingsFirst()
    {
        ActivityListModel model(_state);
        // The row has no links of its own, so what happens on a click comes from its type and its
        // `link`.
        Activity activity = notificationRow(1, {});
        activity.type = Activity::OpenSettingsNotificationType;
        activity.link = QUrl(QStringLiteral("https://cloud.example.com/settings"));
        model.addNotificationToActivityList(activity);
        QSignalSpy settings(&model, &ActivityListModel::showSettingsDialog);
        model.slotTriggerDefaultAction(0);
        // The click does two things: it emits the signal once and opens the row's link as well.
        QCOMPARE(settings.size(), 1);
        QCOMPARE(_opened.urls, QList<QUrl>{activity.link});
    }

    void conflictsAreOfferedOnlyWhileThereAreSome()
    {
        // The "Resolve conflicts" button follows the rows: once the last
        // conflict's row goes (a new sync looks at the file again), there is
        // nothing left for it to resolve.
        ActivityListModel model(_state);
        const Activity first = fileRow(1, QStringLiteral("a.txt"), SyncFileItem::Conflict);
        const Activity second = fileRow(2, QStringLiteral("b.txt"), SyncFileItem::Conflict);
        // The conflicts are told by the rows' status, not by how they are added: both of these
        // have the status `Conflict`.
        model.addErrorToActivityList(first, ActivityListModel::ErrorType::SyncError);
        model.addErrorToActivityList(second, ActivityListModel::ErrorType::SyncError);
        QVERIFY(model.hasSyncConflicts());
        QCOMPARE(model.allConflicts().size(), 2);

        // Made after the two additions, so it does not count the change to true that they brought.
        QSignalSpy changed(&model, &ActivityListModel::hasSyncConflictsChanged);
        model.removeActivityFromActivityList(first);
        QVERIFY(model.hasSyncConflicts());
        model.removeActivityFromActivityList(second);
        QVERIFY(!model.hasSyncConflicts());
        QVERIFY(model.allConflicts().isEmpty());
        // Two removals but one signal: the first leaves a conflict, so the answer stays true, and
        // just the second turns it to false.
        QCOMPARE(changed.size(), 1);
    }

    // The status picks the dialog for a synced file. An empty dialog name marks the row that must
    // open none.
    void problemsOpenTheirResolutionDialog_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("a conflicted file opens the conflict dialog")
            << int(SyncFileItem::Conflict) << int(Activity::SyncFileItemType) << QStringLiteral("FHX::ConflictDialog");
        QTest::newRow("a case clash opens the case clash dialog")
            << int(SyncFileItem::FileNameClash) << int(Activity::SyncFileItemType) << QStringLiteral("FHX::CaseClashFilenameDialog");
        QTest::newRow("an invalid name opens the rename dialog")
            << int(SyncFileItem::FileNameInvalidOnServer) << int(Activity::SyncFileItemType) << QStringLiteral("FHX::InvalidFilenameDialog");
        // The row has the same verb on its link as the others, but it is a notification and its
        // file has no problem to resolve, so the action is sent as a request.
        QTest::newRow("a server notification asking for a local fix passes it on")
            << int(SyncFileItem::NoStatus) << int(Activity::NotificationType) << QString();
    }

    void problemsOpenTheirResolutionDialog()
    {
        QFETCH(int, status);
        QFETCH(int, type);
        QFETCH(QString, dialog);
        const bool resolution = !dialog.isEmpty();

        ActivityListModel model(_state);
        Activity activity = fileRow(1, QStringLiteral("a.txt"), static_cast<SyncFileItem::Status>(status));
        activity.type = static_cast<Activity::Type>(type);
        ActivityLink fix;
        // With this verb the model does not simply pass the link on; it first looks at what is
        // wrong with the row's file.
        fix.verb = "FIX_CONFLICT_LOCALLY";
        fix.link = QStringLiteral("https://cloud.example.com/fix");
        activity.links.append(fix);
        model.addSyncFileItemToActivityList(activity);
        // Of the statuses in the table just `Conflict` counts here: a case clash or an invalid
        // name opens a dialog too but does not raise the conflicts button.
        QCOMPARE(model.hasSyncConflicts(), status == SyncFileItem::Conflict);
        // A problem that waits for the user can't be dismissed, while the plain notification can.
        QCOMPARE(model.data(model.index(0), ActivityListModel::DismissableRole).toBool(), !resolution);

        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        model.slotTriggerAction(0, 0);
        // Either the dialog opens or the request is sent, not both.
        QCOMPARE(requests.size(), resolution ? 0 : 1);
        QCOMPARE(shownDialogs(), resolution ? QStringList{dialog} : QStringList());
        // `a.txt` exists in the sync folder, yet neither the file nor the row's link is opened
        // here.
        QVERIFY(_opened.urls.isEmpty());

        // A second request closes the first dialog: one of a kind at a time.
        if (resolution) {
            // The default action of such a row leads to the same dialog as its button. The first
            // is still open at this point, so a single name in the list shows that it was closed.
            model.slotTriggerDefaultAction(0);
            QCOMPARE(shownDialogs(), QStringList{dialog});
        }
        // Left open, the dialog would be counted by the next data row.
        closeDialogs();
    }

    void aDismissalDeletesTheNotificationOnTheServer()
    {
        ActivityListModel model(_state);
        model.addNotificationToActivityList(notificationRow(42, {"POST"}));
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        model.slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        // The address is built from the account's URL and the row's id, 42. The row's own POST
        // link, which points elsewhere, plays no part.
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://cloud.example.com/ocs/v2.php/apps/notifications/api/v2/notifications/42"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
        // The row stays until the server agreed.
        QCOMPARE(model.rowCount(), 1);
    }

    void aBigFolderIsKeptOrLeftOut_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("list");
        QTest::newRow("keep syncing puts the folder on the allow list")
            << QByteArray("WHITELIST_FOLDER") << QStringLiteral("Docs/Sub") << int(SyncJournalDb::SelectiveSyncWhiteList);
        QTest::newRow("stop syncing puts the folder on the block list")
            << QByteArray("BLACKLIST_FOLDER") << QStringLiteral("Docs/Sub") << int(SyncJournalDb::SelectiveSyncBlackList);
        // The path begins with the sync folder's name but leaves it by `..`. The list is -1, which
        // matches neither of the two types, so both are expected to be empty.
        QTest::newRow("a path outside every sync folder changes no list")
            << QByteArray("BLACKLIST_FOLDER") << QStringLiteral("Docs/../Plain") << -1;
    }

    void aBigFolderIsKeptOrLeftOut()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, file);
        QFETCH(int, list);

        bool ok = false;
        // The journal belongs to the shared folder and keeps its lists between data rows, so both
        // start out empty here.
        for (auto type : {SyncJournalDb::SelectiveSyncWhiteList, SyncJournalDb::SelectiveSyncBlackList}) {
            _docs->journalDb().setSelectiveSyncList(type, {});
        }
        ActivityListModel model(_state);
        Activity activity = notificationRow(9, {verb});
        activity.folder = QStringLiteral("docs");
        // The row carries an absolute local path, from which the model has to find the part below
        // the sync folder.
        activity.file = QDir(_root.path()).filePath(file);
        model.addNotificationToActivityList(activity);
        model.slotTriggerAction(0, 0);
        // The question is answered by a local change, so its row goes at once. This also holds for
        // the path outside the sync folder.
        QCOMPARE(model.rowCount(), 0);
        for (auto type : {SyncJournalDb::SelectiveSyncWhiteList, SyncJournalDb::SelectiveSyncBlackList}) {
            const QStringList entries = _docs->journalDb().getSelectiveSyncList(type, &ok);
            // Tells an empty list from one that could not be read, which would look the same in
            // the next check.
            QVERIFY(ok);
            // Entries are relative to the sync folder and end in a slash: `Docs/Sub` under the
            // root is written as `Sub/`. The other list must stay empty, so a folder is not on
            // both.
            QCOMPARE(entries, type == list ? QStringList{QStringLiteral("Sub/")} : QStringList());
        }
    }

    void notificationsAreListedOnce()
    {
        ActivityListModel model(_state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy interactive(&model, &ActivityListModel::interactiveActivityReceived);
        const Activity notification = notificationRow(1, {"POST", "WEB", "DELETE"});
        model.addNotificationToActivityList(notification);
        // The same record a second time must not make a second row, as the server lists a
        // notification for as long as it stands.
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(interactive.size(), 4);
        model.removeActivityFromActivityList(notification);
        QCOMPARE(model.rowCount(), 0);
        // Removing the row must also forget that the notification was seen; otherwise it would be
        // taken for a repetition and left out.
        model.addNotificationToActivityList(notification);
        QCOMPARE(model.rowCount(), 1);
    }

    void outdatedNotificationsGoButFolderOnesStay()
    {
        ActivityListModel model(_state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Activity kept = notificationRow(1, {"POST"});
        const Activity gone = notificationRow(2, {"POST"});
        // The two verbs ask about a local folder. The server knows nothing of such a question, so
        // its list of notifications can't contain it, and that must not count as outdated.
        Activity folderQuestion = notificationRow(3, {"WHITELIST_FOLDER", "BLACKLIST_FOLDER"});
        folderQuestion.folder = QStringLiteral("docs");
        folderQuestion.file = QDir(_root.path()).filePath(QStringLiteral("Docs/Sub"));
        model.addNotificationToActivityList(kept);
        model.addNotificationToActivityList(gone);
        model.addNotificationToActivityList(folderQuestion);
        model.addSyncFileItemToActivityList(fileRow(4, QStringLiteral("a.txt")));

        // The argument holds the notifications that still exist. Number 2 is missing from it and
        // goes; 3 is missing too but asks about a folder, and 4 is a synced file and no
        // notification, so both stay.
        model.removeOutdatedNotifications({kept});
        QList<qint64> ids;
        for (const Activity &row : model.finalList()) {
            ids.append(row.id);
        }
        QCOMPARE(ids, (QList<qint64>{1, 3, 4}));
        // A notification that went may come back.
        model.addNotificationToActivityList(gone);
        // The three rows left and the one that came back. As with a single removal, the clean-up
        // must forget what it removed.
        QCOMPARE(model.rowCount(), 4);
    }
};

// The resolution dialogs are widgets, so the test needs a full widget application.
QTEST_MAIN(TestActivityListModel)
#include "tst_activitylistmodel.moc"
