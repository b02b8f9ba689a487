// The window that resolves many sync conflicts at once, for 1,000 conflicts:
// from the request to open it until its first frame is on the screen, against
// a bare QML window with a ListView over a QStandardItemModel of the same rows
// in the same run. The window is to take at most twice as long.
// TESSARINE_BENCH_CONFLICTS scales the number of conflicts.

#include "benchrun.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "app/fernholdgui.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "dialogs/resolveconflictsdialog.h"
#include "dialogs/syncconflictsmodel.h"

#include "accountfixture.h"
#include "benchsize.h"
#include "pairedruns.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;

namespace {

PairedBenchmarks comparisons;
qint64 conflictCount = 1000;
QString syncRoot;
// One entry per conflict, filled in main. The dialog gets the whole list, while the bare window
// takes the file names from it, so both show the same conflicts.
QVariantList activities;
// Points at the engine on main's stack and is null until main sets it, so neither side may run
// earlier.
QQmlEngine *engine = nullptr;

class QuietCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Does nothing, so a request for credentials cannot open a prompt in the middle of a run.
    void askFromUser() override { }
};

// The same rows as the model makes them, for the reference.
const QByteArray referenceQml = R"(
import QtQuick
import QtQuick.Window
Window {
    required property var rows
    visible: true
    width: 600
    height: 300
    ListView {
        anchors.fill: parent
        model: rows
        delegate: Column {
            required property string existingFileName
            required property string existingDate
            required property string existingSize
            required property string conflictDate
            required property string conflictSize
            height: 100
            Text { text: existingFileName }
            Text { text: conflictDate + " " + conflictSize }
            Text { text: existingDate + " " + existingSize }
        }
    }
}
)";

// Waits until the window has put its first frame on the screen.
bool waitForFirstFrame(QQuickWindow *window)
{
    // Either side may pass null when its window could not be created; that counts as a failed run.
    if (!window) {
        return false;
    }
    QEventLoop loop;
    bool shown = false;
    // The loop is the context object, so the lambda runs in this thread even if the scene graph
    // emits frameSwapped from its render thread. Without it, shown could be written from two
    // threads.
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        shown = true;
        loop.quit();
    });
    // Gives up after 60 seconds, leaving shown false. With the loop as receiver, a timer still
    // pending after an early frame ends with the loop.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

bool openResolveConflictsWindow(Lap &lap)
{
    QQuickWindow *window = ResolveConflictsDialog::create(engine, activities, nullptr);
    const bool shown = waitForFirstFrame(window);
    // Stopped before the rows are counted and the window is deleted, so neither is part of the
    // time.
    lap.stop();
    if (window) {
        lap.result = QByteArray::number(window->findChild<SyncConflictsModel *>()->rowCount()) + " rows";
    }
    delete window;
    return shown;
}

// Filling the model, compiling the QML and creating the window all fall before lap.stop(), so the
// reference pays for reading the file details too.
bool openBareWindow(Lap &lap)
{
    // The rows the window shows, read from the same files.
    QStandardItemModel rows;
    const QLocale locale;
    // The names must match the delegate's required properties, because the view fills those by
    // role name and cannot create a delegate with one missing.
    rows.setItemRoleNames({{Qt::UserRole, "existingFileName"}, {Qt::UserRole + 1, "existingDate"}, {Qt::UserRole + 2, "existingSize"},
        {Qt::UserRole + 3, "conflictDate"}, {Qt::UserRole + 4, "conflictSize"}});
    for (const QVariant &activity : std::as_const(activities)) {
        // The activity holds a path relative to the sync folder, and syncRoot already ends in a
        // slash.
        const QString conflict = syncRoot + activity.toMap().value(QStringLiteral("file")).toString();
        const QFileInfo conflictInfo(conflict);
        // Everything before the first space is the base name: "file00007 (conflicted copy
        // 2024-05-01 101010).txt" gives "file00007", and so "file00007.txt". This relies on base
        // names without spaces.
        const QFileInfo existingInfo(syncRoot + conflictInfo.fileName().section(QLatin1Char(' '), 0, 0) + QStringLiteral(".txt"));
        auto *item = new QStandardItem;
        item->setData(existingInfo.fileName(), Qt::UserRole);
        item->setData(existingInfo.lastModified().toString(Qt::TextDate), Qt::UserRole + 1);
        item->setData(locale.formattedDataSize(existingInfo.size(), 2, QLocale::DataSizeIecFormat), Qt::UserRole + 2);
        item->setData(conflictInfo.lastModified().toString(Qt::TextDate), Qt::UserRole + 3);
        item->setData(locale.formattedDataSize(conflictInfo.size(), 2, QLocale::DataSizeIecFormat), Qt::UserRole + 4);
        // The model takes ownership of the item.
        rows.appendRow(item);
    }
    QQmlComponent component(engine);
    component.setData(referenceQml, QUrl(QStringLiteral("qrc:/bare.qml")));
    // rows is a required property of the window, so it has to be given at creation; setting it
    // afterwards would be too late.
    auto *window = qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{QStringLiteral("rows"), QVariant::fromValue<QObject *>(&rows)}}));
    if (!window) {
        // Only prints the reason; waitForFirstFrame then turns the null window into a failed run.
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    }
    const bool shown = waitForFirstFrame(window);
    lap.stop();
    lap.result = QByteArray::number(rows.rowCount()) + " rows";
    // The QML holds a plain pointer to rows, so the window has to go before the model leaves
    // scope.
    delete window;
    return shown;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    // Has to happen before QApplication is constructed, which loads the platform plugin. A
    // platform already chosen in the environment is kept, for instance to measure on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Replaces any rules from the environment: debug and info output is off everywhere, and the
    // qt.qml categories are silent at all levels, so logging does not add to the times.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;qt.qml.*=false");
    QApplication app(argc, argv);
    conflictCount = countFromEnvironment("TESSARINE_BENCH_CONFLICTS", 1000);
    if (conflictCount <= 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_CONFLICTS must be a positive number\n");
        return 1;
    }
    // Only registers the two sides; they run in RunSpecifiedBenchmarks, once the files, the folder
    // and the engine are in place.
    comparisons.add("ResolveConflictsWindow/vs/BareListView",
        {"resolve-conflicts window from request to first frame, against a bare ListView window", "resolve-conflicts window",
            "bare QML ListView", 2.0},
        5, openResolveConflictsWindow, openBareWindow);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // Set before the account and the folder manager are created, so that they work with a
    // configuration folder that vanishes with the temporary one.
    ConfigFile::setConfDir(work.filePath(QStringLiteral("config")));
    // The trailing slash matters, as file names are simply appended to this string.
    syncRoot = work.filePath(QStringLiteral("sync")) + QLatin1Char('/');
    QDir().mkpath(syncRoot);
    for (qint64 i = 0; i < conflictCount; ++i) {
        // Padded to five digits: 7 becomes "file00007". Larger numbers just grow longer, so names
        // stay unique.
        const QString base = QStringLiteral("file%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString conflict = base + QStringLiteral(" (conflicted copy 2024-05-01 101010).txt");
        // Each conflict is a pair of files, 6 bytes for the existing one and 10 for the conflicted
        // copy, which makes 2,000 files by default.
        if (!writeFile(syncRoot + base + QStringLiteral(".txt"), "server") || !writeFile(syncRoot + conflict, "local edit")) {
            std::fprintf(stderr, "could not write the conflicts into %s\n", qPrintable(syncRoot));
            return 1;
        }
        // The first argument names the folder and must equal the alias given to the folder
        // definition below.
        activities.append(SyncConflictsModel::conflictActivity(QStringLiteral("bench"), conflict));
    }

    // No server is reached: the rows come from the folder's files and journal.
    AccountPtr account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:9")),
        .credentials = new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
        .davUser = QStringLiteral("alice")});
    // Declared before folderMan and therefore destroyed after it, since addFolder is handed only
    // the raw pointer.
    AccountStatePtr state(new AccountState(account));
    FolderMan folderMan;
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    definition.localPath = FolderDefinition::prepareLocalPath(syncRoot);
    definition.targetPath = QStringLiteral("/");
    // Added as paused, because the folder is needed for looking up the conflicts and not for
    // syncing them.
    definition.paused = true;
    if (!folderMan.addFolder(state.data(), definition)) {
        std::fprintf(stderr, "could not add the sync folder\n");
        return 1;
    }

    // Must precede the loading of any QML that uses these types.
    fernHoldGui::registerQmlTypes();
    QQmlEngine qmlEngine;
    // Both sides share this one engine across all runs, so neither pays for starting an engine
    // within its lap.
    engine = &qmlEngine;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%lld conflicts", conflictCount);
    comparisons.printAll();
    return 0;
}
