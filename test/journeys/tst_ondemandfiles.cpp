// A second folder whose files come on demand: added from the account's
// settings through the folder wizard, it shows the server's files as
// placeholders until a program opens one, which is then fetched. Its sync
// connection removed, the placeholders go and the opened file stays whole.
// With such a folder mounted, "Exit" in the tray icon's menu ends the
// program within moments and leaves no mount behind.
//
// The folder is a file system the program serves, and the program asks the
// server in this process: the test looks into it only through programs of
// its own (ls, cat), while its event loop runs.

#include "journey.h"
#include "settingswindow.h"
#include "traymenu.h"

#include "serveruser.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QWizard>

using namespace Journeys;

namespace {

const QByteArray clipContent = QByteArray("the clip, frame by frame\n").repeated(400);

// Whether a file system is mounted exactly at `path`, as this process sees
// it: the mount point is the fifth field of /proc/self/mountinfo, with
// blanks and backslashes written as octal escapes.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) {
            continue;
        }
        QByteArray point = fields.at(4);
        for (const char *escaped : {"\\040", "\\011", "\\012", "\\134"}) {
            point.replace(escaped, QByteArray(1, char(QByteArray(escaped + 1).toInt(nullptr, 8))));
        }
        if (point == wanted) {
            return true;
        }
    }
    return false;
}

// Ends the connections of the file systems still mounted below `folder`,
// so that nothing waits on them any more, and takes them away.
void abortMountsOf(const QString &folder)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || !fields.at(4).startsWith(QByteArray(QFile::encodeName(folder) + '/'))) {
            continue;
        }
        // The connection is named by the minor number of the mount's device.
        QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(QString::fromLatin1(fields.at(2).split(':').value(1))));
        if (!abort.open(QIODevice::WriteOnly) || abort.write("1") != 1) {
            qWarning("the mount %s is left behind", fields.at(4).constData());
            continue;
        }
        abort.close();
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), QFile::decodeName(fields.at(4))});
    }
}

// The standard output of a program of the user run on the folder; empty
// when it failed. The event loop runs meanwhile: the file system it reads
// is served by the client, which asks the server in this process.
std::optional<QByteArray> outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        qWarning("%s did not end", qPrintable(program));
        process.kill();
        process.waitForFinished(10000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The names in the folder, as `ls` shows them.
QStringList namesIn(const QString &folder)
{
    const auto listing = outputOf(QStringLiteral("ls"), {folder});
    return listing ? QString::fromUtf8(*listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

class TestOnDemandFiles : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("ondemandfiles")};
    SettingsWindow _settings{_journey};

    QString folderAt(const QString &name) const { return _journey.home() + QLatin1Char('/') + name; }

    // "Next" of the folder wizard, by the name the wizard gives it.
    static Path wizardNext()
    {
        return {Find::type(QStringLiteral("FHX::FolderWizard")), Find::name(QStringLiteral("__qt__passive_wizardbutton%1").arg(int(QWizard::NextButton)))};
    }

    // The account's page of the settings, from the tray window's account
    // menu and the account's entry of the settings' navigation.
    bool openAccountSettings()
    {
        return _settings.open() && _settings.choosePage(QStringLiteral("alice*")) && _journey.waitShown(SettingsWindow::folderList());
    }

    // The folder wizard from the account's settings: the local folder typed
    // into the file dialog it opens, the server's folder typed into its
    // field, files on demand as offered, and the connection added.
    bool addOnDemandFolder(const QString &local, const QString &remote)
    {
        const QString step = QFileInfo(local).fileName();
        if (!QDir().mkpath(local) || !openAccountSettings()) {
            return false;
        }
        _journey.picture(step + QStringLiteral("-settings"));
        const auto addButton = _settings.folderListRow(QStringLiteral("Click this button to add a folder"));
        if (!addButton || !UserInput::moveTo(addButton->center()) || !UserInput::click()) {
            return false;
        }

        const Path wizard{Find::type(QStringLiteral("FHX::FolderWizard"))};
        const Path fileDialog{Find::type(QStringLiteral("QFileDialog"))};
        if (!_journey.typeInto(Path(fileDialog) << Find::name(QStringLiteral("fileNameEdit")), local)) {
            return false;
        }
        _journey.picture(step + QStringLiteral("-local-folder"));
        if (!UserInput::keys(QStringLiteral("Return")) || !_journey.waitGone(fileDialog)) {
            return false;
        }
        const auto chosen = _journey.waitUntil(Path(wizard) << Find::name(QStringLiteral("localFolderLineEdit")),
            [&local](const Seen &seen) { return seen.shown && seen.text() == local; }, {QStringLiteral("text")});
        if (!chosen || !_journey.click(wizardNext())) {
            qWarning("the wizard did not take the local folder %s", qPrintable(local));
            return false;
        }

        const Path remoteField = Path(wizard) << Find::name(QStringLiteral("folderEntry"));
        if (!_journey.typeInto(remoteField, remote)
            || !_journey.waitUntil(remoteField, [&remote](const Seen &seen) { return seen.text() == remote; }, {QStringLiteral("text")})) {
            return false;
        }
        _journey.picture(step + QStringLiteral("-server-folder"));
        if (!_journey.click(wizardNext())) {
            return false;
        }

        // Files on demand are offered, and chosen, where the system has them.
        const auto onDemand = _journey.waitShown(Path(wizard) << Find::name(QStringLiteral("virtualFilesCheckBox")), {QStringLiteral("checked")});
        _journey.picture(step + QStringLiteral("-on-demand"));
        if (!onDemand || !onDemand->props.value(QLatin1String("checked")).toBool()) {
            qWarning("the wizard offers no files on demand");
            return false;
        }
        return _journey.click(Path(wizard) << Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("Add Sync Connection")))
            && _journey.waitGone(wizard);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            QSKIP("no /dev/fuse: files on demand cannot be mounted here");
        }
        QVERIFY(_journey.prepare());
        _journey.alice()->files().writeFile(QStringLiteral("Media/clip.txt"), clipContent);
        _journey.alice()->files().writeFile(QStringLiteral("Media/notes.txt"), "notes on the clip");
        _journey.alice()->files().writeFile(QStringLiteral("Media/Album/photo.txt"), "a photo");
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanupTestCase()
    {
        // Ended as a session's end ends it, not killed: a program killed
        // with its folder mounted may leave one of its own threads waiting
        // on that mount for good, and the mount with it.
        if (_journey.programRunning()) {
            _journey.program().process().terminate();
            if (_journey.program().waitForExit(30000) == -1000) {
                abortMountsOf(_journey.home());
            }
        }
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void removingTheFolderKeepsOnlyTheOpenedFile()
    {
        const QString folder = folderAt(QStringLiteral("OnDemand"));
        QVERIFY2(addOnDemandFolder(folder, QStringLiteral("/Media")), _journey.logTail().constData());

        // The server's files show, without their content.
        QTRY_VERIFY_WITH_TIMEOUT(isMounted(folder), 30000);
        const QStringList placeholders{QStringLiteral("Album"), QStringLiteral("clip.txt"), QStringLiteral("notes.txt")};
        QTRY_COMPARE_WITH_TIMEOUT(namesIn(folder), placeholders, 30000);
        _journey.picture(QStringLiteral("placeholders"));

        // Opened by a program, the file is fetched and reads as on the server.
        const auto opened = outputOf(QStringLiteral("cat"), {folder + QStringLiteral("/clip.txt")});
        QVERIFY2(opened, _journey.logTail().constData());
        QCOMPARE(*opened, _journey.serverFile(QStringLiteral("Media/clip.txt")));
        _journey.picture(QStringLiteral("file-opened"));

        // "Remove folder sync connection" from the folder's menu, confirmed.
        QVERIFY(openAccountSettings());
        const auto row = _settings.folderListRow(folder);
        QVERIFY(row);
        // The question says what goes: the files not downloaded.
        const auto question = _settings.askToRemoveFolderConnection(*row);
        QVERIFY(question);
        QVERIFY2(question->text().contains(QLatin1String("Files that are not downloaded to this computer will disappear from the folder")),
            qPrintable(question->text()));
        QVERIFY(_settings.confirmFolderConnectionRemoval());

        // The placeholders are gone with the mount; the opened file is a
        // plain file of the folder, whole and readable.
        QTRY_VERIFY_WITH_TIMEOUT(!isMounted(folder), 30000);
        QVERIFY(_settings.folderListLacks(folder));
        _journey.picture(QStringLiteral("folder-removed"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{QStringLiteral("clip.txt")});
        QFile clip(folder + QStringLiteral("/clip.txt"));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        QCOMPARE(clip.readAll(), clipContent);
        // The account's first folder syncs on.
        QCOMPARE(_journey.localFile(QStringLiteral("Media/notes.txt")), QByteArray("notes on the clip"));
    }

    void exitFromTheTrayMenuWithAMountIsQuick()
    {
        const QString folder = folderAt(QStringLiteral("Mounted"));
        QVERIFY2(addOnDemandFolder(folder, QStringLiteral("/Media")), _journey.logTail().constData());
        QTRY_VERIFY_WITH_TIMEOUT(isMounted(folder), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(namesIn(folder).contains(QStringLiteral("notes.txt")), 30000);
        const auto opened = outputOf(QStringLiteral("cat"), {folder + QStringLiteral("/notes.txt")});
        QVERIFY2(opened, _journey.logTail().constData());
        QCOMPARE(*opened, QByteArray("notes on the clip"));
        _journey.picture(QStringLiteral("mounted"));

        const QStringList items = _journey.desktop().registeredItems();
        QVERIFY(!items.isEmpty());
        TrayMenu menu(items.constLast());
        const QStringList labels = menu.labels();
        const auto exit = std::find_if(labels.cbegin(), labels.cend(), [](const QString &label) { return label.startsWith(QLatin1String("Exit ")); });
        QVERIFY2(exit != labels.cend(), qPrintable(labels.join(QLatin1String(", "))));

        QElapsedTimer quitting;
        quitting.start();
        QVERIFY(menu.choose(*exit));
        const int exitCode = _journey.program().waitForExit(60000);
        const qint64 elapsed = quitting.elapsed();
        qInfo("The program ended %lld ms after \"%s\" was clicked", elapsed, qPrintable(*exit));
        _journey.picture(QStringLiteral("ended"));
        QCOMPARE(exitCode, 0);
        // A user waits under 2 s on a machine with time to spare; on one
        // loaded many times over (the suite beside a build) the same quit
        // took up to 5 s. The bound catches a quit that waits for the
        // mount's threads (30 s and more) without failing on a busy machine.
        QVERIFY2(elapsed < 10000, _journey.logTail().constData());
        QVERIFY(!isMounted(folder));
        QVERIFY(!_journey.log().contains("did not end"));
    }
};

JOURNEY_MAIN(TestOnDemandFiles)
#include "tst_ondemandfiles.moc"
