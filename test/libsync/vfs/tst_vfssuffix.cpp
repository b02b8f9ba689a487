// The suffix virtual-files plug-in as the client gets it: loaded by the base
// library's loader from the plug-in folder of this build, started on a real
// journal, writing real placeholder files.

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfspluginloader.h"
#include "core/syncfileitem.h"
#include "logcapture.h"
#include "platform/filestatus.h"
#include "rezir/rezir_file_stat.h"
#include "rezir/vio/rezir_vio_local.h"
#include "journalrecords.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using JournalRecords::recordsOf;
using JournalRecords::sortedWords;

namespace {

// Checks the suffix backend by laying out a file, folder, link or pipe, making one backend call
// and reading back what lies on disk and in the journal. A SuffixFolder supplies a temporary sync
// folder, a journal and a backend; isValid() opens the journal and so has to come before start()
// or record(). lay() and describe() turn rows of text into disk state and back, which lets one
// test body serve many cases. This constant is the time files and items share unless a row wants
// them to differ.
constexpr qint64 itemTime = 1700000000;

// A sync folder with a journal and a started suffix backend from the plug-in.
class SuffixFolder
{
public:
    // The sync folder is a level below the temporary directory, which leaves room beside it for
    // the journal and for files that the backend must not touch. The journal is only created as an
    // object here, not opened.
    SuffixFolder()
    {
        localRoot = _dir.path() + QStringLiteral("/local/");
        QDir().mkpath(localRoot);
        journal = std::make_unique<SyncJournalDb>(_dir.path() + QStringLiteral("/journal.db"));
        vfs = createVfsFromPlugin(Vfs::WithSuffix);
    }

    // More than a query: it opens the journal, and only if the directory and the backend exist. A
    // test that skipped it would work on a closed journal.
    bool isValid() const { return _dir.isValid() && vfs && journal->open(); }

    // Sets just the folder and the journal, the latter as a plain pointer that stays owned here.
    // The clean-up of the journal happens during this call, so records meant for it must be in
    // place earlier.
    void start()
    {
        VfsSetupParams params;
        params.localPath = localRoot;
        params.journal = journal.get();
        vfs->start(params);
    }

    // A path beside the sync folder, outside it.
    QString outside(const QString &name) const { return _dir.path() + QLatin1Char('/') + name; }
    // localRoot ends in a slash, so the parts are simply joined.
    QString local(const QString &path) const { return localRoot + path; }

    QString localRoot;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<Vfs> vfs;

private:
    QTemporaryDir _dir;
};

// Sets access and modification time to the same whole second. With AT_SYMLINK_NOFOLLOW a link gets
// the time itself and its target keeps its own, which the tests with links depend on.
bool setTime(const QString &path, qint64 time)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Makes the parent folders, replaces the content in place and then sets the time. An existing file
// keeps its inode, so only its change time tells of a rewrite with the same size and time.
bool writeFile(const QString &path, const QByteArray &content, qint64 time = itemTime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    // Closed before the time is set, since content still buffered would be written on closing and
    // move the modification time to now.
    file.close();
    return setTime(path, time);
}

// Text in place of content for a file that can't be opened, so that it isn't mistaken for an empty
// one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Looks at the entry itself and doesn't follow links. A failed read is turned into kind Other with
// size -1, a size no real entry has, and describe() takes that as "none".
Platform::FileStatus statusOf(const QString &path)
{
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(path).constData(), &status) != 0) {
        status.kind = Platform::FileKind::Other;
        status.size = -1;
    }
    return status;
}

// What lies at a path, as text: "none", "folder", "link", or the file's
// content in brackets followed by "@" and its modification time.
QString describe(const QString &path)
{
    const Platform::FileStatus status = statusOf(path);
    switch (status.kind) {
    case Platform::FileKind::Directory:
        return QStringLiteral("folder");
    case Platform::FileKind::SymbolicLink:
        return QStringLiteral("link");
    case Platform::FileKind::Regular:
        return QLatin1Char('[') + QString::fromUtf8(contentOf(path)) + QStringLiteral("]@") + QString::number(status.modificationTime);
    case Platform::FileKind::Other:
        break;
    }
    // Anything present that is neither folder, link nor regular file, such as a pipe, gives
    // "other".
    return status.size < 0 ? QStringLiteral("none") : QStringLiteral("other");
}

// Lays out what a row says lies at the path before the operation:
//   ""            nothing
//   "file:TEXT"   a file with that content and the time given
//   "folder"      a folder with a file inside
//   "link"        a link to a file outside the sync folder
//   "fifo"        a named pipe
bool lay(SuffixFolder &folder, const QString &relative, const QString &what, qint64 time)
{
    const QString path = folder.local(relative);
    // Done even when nothing is to be laid, so the row with "A/a.txt.tessarine" finds its folder
    // A.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (what.isEmpty()) {
        return true;
    }
    if (what.startsWith(QLatin1String("file:"))) {
        // Five is the length of "file:", so "file:" alone gives an empty file and "file: " one
        // with a single space, which is what a placeholder holds.
        return writeFile(path, what.mid(5).toUtf8(), time);
    }
    if (what == QLatin1String("folder")) {
        // The file inside lets a test see that the folder was not just kept but kept with its
        // content.
        return QDir().mkpath(path) && writeFile(path + QStringLiteral("/inside.txt"), "kept");
    }
    if (what == QLatin1String("link")) {
        // The time goes to the link. Its target precious.txt is written by the tests that use this
        // word.
        return QFile::link(folder.outside(QStringLiteral("precious.txt")), path) && setTime(path, time);
    }
    if (what == QLatin1String("fifo")) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    // A word not known here fails the caller's check, so a misspelt row can't pass as an empty
    // path.
    return false;
}

// Describes what discovery would hand over. The type is a virtual file in every case; the rename
// target is used by the dehydration tests, where it names the placeholder.
SyncFileItem item(const QString &file, qint64 size, qint64 modtime, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._file = file;
    item._size = size;
    item._modtime = modtime;
    item._renameTarget = renameTarget;
    item._type = ItemTypeVirtualFile;
    return item;
}

// Journal records from "path:type" entries (0 file, 2 folder, 4 virtual
// file, 5 virtual file to download).
void record(SyncJournalDb &journal, const QString &records)
{
    // "A/B:2 c.txt:0" gives a folder record for A/B and a file record for c.txt. A QVERIFY that
    // fails in here leaves this function only, yet marks the test as failed.
    for (const QString &entry : records.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto parts = entry.split(QLatin1Char(':'));
        SyncJournalFileRecord rec;
        rec._path = parts[0].toUtf8();
        rec._type = static_cast<ItemType>(parts[1].toInt());
        rec._etag = "etag";
        rec._fileId = "id-of-" + rec._path;
        rec._modtime = itemTime;
        QVERIFY(journal.setFileRecord(rec));
    }
    // Ends the open transaction, so the records are in the database before the backend starts on
    // the same journal.
    journal.commit(QStringLiteral("test"));
}

// Reads the pin stored for exactly this path. A path without one gives Inherited, where the
// backend's pinState() would look further up; -1 means that the lookup itself failed.
int rawPin(SyncJournalDb &journal, const QString &path)
{
    const auto pin = journal.internalPinStates().rawForPath(path.toUtf8());
    return pin ? static_cast<int>(*pin) : -1;
}

// Pin states as int, the form in which the data columns and rawPin() carry them.
const int inherited = static_cast<int>(PinState::Inherited);
const int alwaysLocal = static_cast<int>(PinState::AlwaysLocal);
const int onlineOnly = static_cast<int>(PinState::OnlineOnly);
const int unspecified = static_cast<int>(PinState::Unspecified);

} // namespace

// Each test builds its own SuffixFolder where it needs one, so rows share no files or records.
// What they do share is the loader's plug-in folder, which one test changes for a moment.
class TestVfsSuffix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The plug-in of this build sits in the folder the loader reads and is
    // accepted there.
    void theLoaderFindsThePluginOfThisBuild()
    {
        const QString pluginFile = vfsPluginFolder() + QStringLiteral("/tessarinesync_vfs_suffix.so");
        // Checked ahead of the loader and with the path in the message, so a plug-in that was not
        // built can be told from one that was refused.
        QVERIFY2(QFile::exists(pluginFile), qPrintable(pluginFile));
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));

        // This backend is never started; mode and suffix have to be known before there is a
        // folder.
        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".tessarine"));
        QVERIFY(vfs->socketApiPinStateActionsShown());
        QVERIFY(!vfs->isHydrating());
    }

    // The same plug-in built with another version text is refused: it may
    // rely on another interface than the client's.
    void aPluginOfAnotherVersionIsRefused()
    {
        // Without this check a folder with no plug-in in it would also give "not available" and
        // the test would prove nothing about versions.
        QVERIFY(QFile::exists(QStringLiteral(OTHER_VERSION_PLUGIN_DIR "/tessarinesync_vfs_suffix.so")));
        setVfsPluginFolder(QStringLiteral(OTHER_VERSION_PLUGIN_DIR));
        Fixtures::LogCapture log;
        const bool available = isVfsPluginAvailable(Vfs::WithSuffix);
        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        // The plug-in folder applies to the whole process and a failed check leaves the test at
        // once. It is therefore put back before the first check, or the tests that follow would
        // load from the wrong place.
        setVfsPluginFolder(QString());

        QVERIFY(!available);
        QVERIFY(!vfs);
        // The log separates a refusal for the version from any other reason for having no backend.
        QVERIFY(!log.matching(QStringLiteral("Plugin has wrong version")).isEmpty());
        QVERIFY(log.matching(QStringLiteral("Plugin has wrong version")).first().contains(QStringLiteral("(build 1")));
    }

    void createPlaceholder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("before"); // see lay()
        QTest::addColumn<qint64>("beforeTime");
        QTest::addColumn<qint64>("itemSize");
        QTest::addColumn<qint64>("itemTime");
        QTest::addColumn<QString>("error"); // empty: success; "*": any error
        QTest::addColumn<QString>("after"); // see describe()

        // One minute later than the files laid out with itemTime, so a placeholder that kept the
        // old time would show.
        const QString newTime = QString::number(itemTime + 60);
        const QString invalidTime = QStringLiteral("Error updating metadata due to invalid modification time");
        const QString exists = QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");

        // The item's size of 5 leaves no trace in the file: a placeholder is one space whatever
        // the size on the server.
        QTest::newRow("a new placeholder is one space byte with the item's time")
            << "A/a.txt.tessarine" << "" << qint64(0) << qint64(5) << itemTime + 60 << "" << "[ ]@" + newTime;
        QTest::newRow("an item without a modification time writes nothing")
            << "a.txt.tessarine" << "" << qint64(0) << qint64(5) << qint64(0) << invalidTime << "none";
        QTest::newRow("an item with a negative modification time writes nothing")
            << "a.txt.tessarine" << "" << qint64(0) << qint64(5) << qint64(-5) << invalidTime << "none";
        // Neither size nor time fits the item here, as the file has one byte against 9 and is a
        // minute older. It may be replaced because its content is the placeholder's own.
        QTest::newRow("an existing placeholder is rewritten with the new time")
            << "a.txt.tessarine" << "file: " << itemTime << qint64(9) << itemTime + 60 << "" << "[ ]@" + newTime;
        QTest::newRow("an empty file of the name becomes a placeholder")
            << "a.txt.tessarine" << "file:" << itemTime << qint64(9) << itemTime + 60 << "" << "[ ]@" + newTime;
        // Size 5 and time both agree with the item, so the file counts as the item's own content
        // and may give way.
        QTest::newRow("a file of the item's size and time is replaced by a placeholder")
            << "a.txt.tessarine" << "file:hello" << itemTime << qint64(5) << itemTime << "" << "[ ]@" + QString::number(itemTime);
        // One byte long like a placeholder, but an "x" and not a space. Going by the size alone
        // would destroy it.
        QTest::newRow("a one-byte file of the user's keeps its content")
            << "a.txt.tessarine" << "file:x" << itemTime << qint64(7) << itemTime << exists << "[x]@" + QString::number(itemTime);
        QTest::newRow("a file of another size keeps its content")
            << "a.txt.tessarine" << "file:hello" << itemTime << qint64(7) << itemTime << exists << "[hello]@" + QString::number(itemTime);
        // Here the size agrees and only the time is a minute off, so both have to match before
        // content is replaced.
        QTest::newRow("a file of another time keeps its content")
            << "a.txt.tessarine" << "file:hello" << itemTime - 60 << qint64(5) << itemTime << exists
            << "[hello]@" + QString::number(itemTime - 60);
        // For a folder or a link any error will do; what counts is that the entry is still there.
        QTest::newRow("a folder of the placeholder name stays a folder")
            << "D.tessarine" << "folder" << itemTime << qint64(5) << itemTime << "*" << "folder";
        // The link's own size is the length of the path it points to, which is more than 5, so
        // this row is turned down as a file that differs from the item. The next test makes the
        // size agree.
        QTest::newRow("a link of the placeholder name is not written through")
            << "l.tessarine" << "link" << itemTime << qint64(5) << itemTime << "*" << "link";
    }

    void createPlaceholder()
    {
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(qint64, beforeTime);
        QFETCH(qint64, itemSize);
        QFETCH(qint64, itemTime);
        QFETCH(QString, error);
        QFETCH(QString, after);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        // Has to exist before the layout, as a link needs a real file behind it for a write
        // through it to be noticed.
        QVERIFY(writeFile(folder.outside(QStringLiteral("precious.txt")), "precious"));
        QVERIFY(lay(folder, path, before, beforeTime));

        const auto result = folder.vfs->createPlaceholder(item(path, itemSize, itemTime));

        if (error.isEmpty()) {
            // Shows the backend's own error text when a row that should succeed does not.
            QVERIFY2(result, qPrintable(result.error()));
        } else {
            QVERIFY(!result);
            if (error != QLatin1String("*")) {
                QCOMPARE(result.error(), error);
            } else {
                QVERIFY(!result.error().isEmpty());
            }
        }
        QCOMPARE(describe(folder.local(path)), after);
        if (before == QLatin1String("folder")) {
            QCOMPARE(contentOf(folder.local(path) + QStringLiteral("/inside.txt")), QByteArray("kept"));
        }
        // Nothing outside the sync folder is ever written.
        QCOMPARE(contentOf(folder.outside(QStringLiteral("precious.txt"))), QByteArray("precious"));
    }

    // A link planted under the placeholder name whose own size and time match
    // the item passes the check for an existing file; the file it points to
    // must still not be truncated.
    void aLinkThatLooksLikeTheItemIsNotWrittenThrough()
    {
        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        const QString target = folder.outside(QStringLiteral("precious.txt"));
        QVERIFY(writeFile(target, "precious"));
        const QString link = folder.local(QStringLiteral("l.tessarine"));
        QVERIFY(QFile::link(target, link));
        // Gives the link the item's time; its target isn't affected.
        QVERIFY(setTime(link, itemTime));

        // A link's size is the number of bytes in the path it holds, so taking that length as the
        // item's size makes the link pass for the item's own file.
        const auto result = folder.vfs->createPlaceholder(item(QStringLiteral("l.tessarine"), QFile::encodeName(target).size(), itemTime));

        QVERIFY(!result);
        // ELOOP is what opening a link with O_NOFOLLOW gives. It shows that the refusal came from
        // opening the file and not from the earlier comparison.
        QCOMPARE(result.error(), qt_error_string(ELOOP));
        QCOMPARE(describe(link), QStringLiteral("link"));
        QCOMPARE(contentOf(target), QByteArray("precious"));
    }

    // A path without the suffix is an error of the caller. It is reported as a critical message
    // and a failed result, the process goes on, and no file appears.
    void aPathWithoutTheSuffixIsAnAssertion()
    {
        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        // Started after start(), so the count of critical messages below covers the one call.
        Fixtures::LogCapture log;

        const auto result = folder.vfs->createPlaceholder(item(QStringLiteral("a/b.txt"), 5, itemTime));

        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("vfs file isn't ending with suffix"));
        const QStringList critical = log.messages(QtCriticalMsg);
        QCOMPARE(critical.size(), 1);
        QVERIFY(critical.first().startsWith(QStringLiteral("ASSERT: \"false\" in file")));
        QVERIFY(critical.first().endsWith(QStringLiteral("vfs file isn't ending with suffix")));
        QCOMPARE(describe(folder.local(QStringLiteral("a/b.txt"))), QStringLiteral("none"));
    }

    void createPlaceholdersStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("items"); // "path@time" entries
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("written");

        QTest::newRow("every placeholder of the list is written")
            << "a.tessarine@1700000000 b.tessarine@1700000000" << "" << "a.tessarine b.tessarine";
        // The time 0 of b.tessarine makes it fail. The placeholder written before it stays, as
        // nothing is rolled back, and c.tessarine is never tried.
        QTest::newRow("the second item's failure ends the list before the third")
            << "a.tessarine@1700000000 b.tessarine@0 c.tessarine@1700000000"
            << "Error updating metadata due to invalid modification time" << "a.tessarine";
        QTest::newRow("an empty list succeeds") << "" << "" << "";
    }

    void createPlaceholdersStopsAtTheFirstFailure()
    {
        QFETCH(QString, items);
        QFETCH(QString, error);
        QFETCH(QString, written);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        QList<SyncFileItemPtr> list;
        for (const QString &entry : items.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // "b.tessarine@0" becomes a path and a time; the size of 1 plays no part here.
            const auto parts = entry.split(QLatin1Char('@'));
            list.append(SyncFileItemPtr::create(item(parts[0], 1, parts[1].toLongLong())));
        }

        const auto result = folder.vfs->createPlaceholders(list);

        // The error may be read only from a failed result, so success is compared as an empty
        // text.
        QCOMPARE(result ? QString() : result.error(), error);
        // Hidden files are listed too, so a leftover temporary file would show up as an extra
        // name.
        QCOMPARE(QDir(folder.localRoot).entryList(QDir::Files | QDir::Hidden, QDir::Name), sortedWords(written));
    }

    // The item's time is itemTime in every row, so fileTime and the length of the content decide
    // whether the file has changed. The pin columns hold raw values: after a success the file's
    // own pin has moved to the placeholder, with AlwaysLocal turned into Unspecified, while after
    // a refusal both are as before.
    void dehydratePlaceholder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("fileTime");
        QTest::addColumn<qint64>("itemSize"); // as discovery saw the file
        QTest::addColumn<int>("pinBefore"); // raw pin of the file
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("afterFile");
        QTest::addColumn<QString>("afterTarget");
        QTest::addColumn<int>("filePinAfter");
        QTest::addColumn<int>("targetPinAfter");

        const QString placeholder = QStringLiteral("[ ]@") + QString::number(itemTime);
        const QString changed = QStringLiteral("File has changed since discovery");

        QTest::newRow("the file becomes a placeholder, its AlwaysLocal pin moves and turns Unspecified")
            << "x.pdf" << "x.pdf.tessarine" << "hello" << itemTime << qint64(5) << alwaysLocal << "" << "none" << placeholder
            << inherited << unspecified;
        QTest::newRow("an OnlineOnly pin moves to the placeholder")
            << "x.pdf" << "x.pdf.tessarine" << "hello" << itemTime << qint64(5) << onlineOnly << "" << "none" << placeholder << inherited
            << onlineOnly;
        // The placeholder gets Unspecified of its own even though there was no pin to move.
        QTest::newRow("a file without a pin of its own moves none, and the placeholder stops being always local")
            << "x.pdf" << "x.pdf.tessarine" << "hello" << itemTime << qint64(5) << inherited << "" << "none" << placeholder << inherited
            << unspecified;
        // Eleven bytes on disk against the 5 of the item.
        QTest::newRow("a file grown since discovery is kept with its pin")
            << "x.pdf" << "x.pdf.tessarine" << "hello world" << itemTime << qint64(5) << onlineOnly << changed
            << "[hello world]@" + QString::number(itemTime) << "none" << onlineOnly << inherited;
        // "hallo" has the same 5 bytes as "hello"; only the time, 30 seconds later, gives the edit
        // away.
        QTest::newRow("a file saved again since discovery is kept")
            << "x.pdf" << "x.pdf.tessarine" << "hallo" << itemTime + 30 << qint64(5) << onlineOnly << changed
            << "[hallo]@" + QString::number(itemTime + 30) << "none" << onlineOnly << inherited;
        // File and target are one path here. Removing the file after writing the placeholder would
        // delete the placeholder itself, so the content has to be replaced in place; both result
        // columns describe the same file.
        QTest::newRow("a file renamed to the placeholder name is replaced in place")
            << "x.pdf.tessarine" << "x.pdf.tessarine" << "hello" << itemTime << qint64(5) << inherited << "" << placeholder
            << placeholder << unspecified << unspecified;
        QTest::newRow("a file renamed to the placeholder name and edited since is kept")
            << "x.pdf.tessarine" << "x.pdf.tessarine" << "hello again" << itemTime << qint64(5) << inherited << changed
            << "[hello again]@" + QString::number(itemTime) << "[hello again]@" + QString::number(itemTime) << inherited << inherited;
    }

    void dehydratePlaceholder()
    {
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(QString, content);
        QFETCH(qint64, fileTime);
        QFETCH(qint64, itemSize);
        QFETCH(int, pinBefore);
        QFETCH(QString, error);
        QFETCH(QString, afterFile);
        QFETCH(QString, afterTarget);
        QFETCH(int, filePinAfter);
        QFETCH(int, targetPinAfter);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        QVERIFY(writeFile(folder.local(file), content.toUtf8(), fileTime));
        // A row with Inherited stands for a file without a pin of its own, so none is set.
        if (pinBefore != inherited) {
            QVERIFY(folder.vfs->setPinState(file, static_cast<PinState>(pinBefore)));
        }

        const auto result = folder.vfs->dehydratePlaceholder(item(file, itemSize, itemTime, target));

        QCOMPARE(result ? QString() : result.error(), error);
        QCOMPARE(describe(folder.local(file)), afterFile);
        QCOMPARE(describe(folder.local(target)), afterTarget);
        // Read from the journal directly, since a lookup through the backend would mix in pins
        // from further up.
        QCOMPARE(rawPin(*folder.journal, file), filePinAfter);
        QCOMPARE(rawPin(*folder.journal, target), targetPinAfter);
    }

    // An edit that keeps the file's size and time (written in place, its
    // time put back) is no less an edit: the dehydration leaves it.
    void dehydrationKeepsAnEditThatKeptSizeAndTime()
    {
        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        const QString file = folder.local(QStringLiteral("x.pdf"));
        QVERIFY(writeFile(file, "hello"));
        SyncFileItem seen = item(QStringLiteral("x.pdf"), 5, itemTime, QStringLiteral("x.pdf.tessarine"));
        // Notes what the file is like at discovery. Size and time alone could not tell the later
        // edit, as "hello" and "hallo" agree in both.
        QVERIFY(seen.noteLocalIdentity(file));
        // The change time moves on with the next tick of the clock.
        QTest::qWait(20);
        // Written in place with itemTime set again. The system updates the change time by itself
        // and offers no call to put it back, so it still shows the edit.
        QVERIFY(writeFile(file, "hallo"));

        const auto result = folder.vfs->dehydratePlaceholder(seen);

        QCOMPARE(result ? QString() : result.error(), QStringLiteral("File has changed since discovery"));
        QCOMPARE(describe(file), QStringLiteral("[hallo]@") + QString::number(itemTime));
        QCOMPARE(describe(folder.local(QStringLiteral("x.pdf.tessarine"))), QStringLiteral("none"));
    }

    // All conditions have to hold at once: a regular file, the suffix in exact letter case, and a
    // single space as content. The rows break them one at a time.
    void isDehydratedPlaceholder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("what"); // see lay()
        QTest::addColumn<bool>("dehydrated");

        QTest::newRow("a one-byte file with the suffix is a placeholder") << "a.tessarine" << "file: " << true;
        QTest::newRow("a single byte other than the placeholder's is the user's") << "a.tessarine" << "file:x" << false;
        QTest::newRow("an empty file with the suffix is not") << "a.tessarine" << "file:" << false;
        QTest::newRow("a two-byte file with the suffix is not") << "a.tessarine" << "file:  " << false;
        QTest::newRow("the suffix in other letter case is not the suffix") << "a.TESSARINE" << "file: " << false;
        QTest::newRow("a one-byte file without the suffix is not") << "a.txt" << "file: " << false;
        QTest::newRow("a missing file is not") << "a.tessarine" << "" << false;
        QTest::newRow("a folder of the name is not") << "D.tessarine" << "folder" << false;
        // This word isn't one of lay()'s; the test builds the link itself.
        QTest::newRow("a link whose own size is one byte is not") << "l.tessarine" << "short link" << false;
    }

    void isDehydratedPlaceholder()
    {
        QFETCH(QString, path);
        QFETCH(QString, what);
        QFETCH(bool, dehydrated);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        if (what == QLatin1String("short link")) {
            // A link's own size is the length of what it points to.
            QVERIFY(writeFile(folder.local(QStringLiteral("t")), " "));
            // The target's name "t" has one character, which gives the link a size of 1. Behind it
            // lies a file with a single space, so a check that followed the link would find a
            // perfect placeholder but for the name.
            QVERIFY(QFile::link(QStringLiteral("t"), folder.local(path)));
            // Makes sure that the trap is set as intended, as the row would prove little with a
            // link of another size.
            QCOMPARE(statusOf(folder.local(path)).size, qint64(1));
        } else {
            QVERIFY(lay(folder, path, what, itemTime));
        }

        QCOMPARE(folder.vfs->isDehydratedPlaceholder(folder.local(path)), dehydrated);
    }

    // Local directory reading asks the backend first; only a regular file
    // carrying the suffix is a virtual file, whatever its size.
    void classificationOfDirectoryEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what"); // see lay()
        QTest::addColumn<int>("type");

        QTest::newRow("a placeholder file is a virtual file") << "a.txt.tessarine" << "file: " << int(ItemTypeVirtualFile);
        // Differs from isDehydratedPlaceholder(), which wants exactly one space: the directory
        // reader goes by name and kind alone.
        QTest::newRow("a file with the suffix is a virtual file whatever its size")
            << "a.txt.tessarine" << "file:full content" << int(ItemTypeVirtualFile);
        QTest::newRow("an empty file with the suffix is a virtual file") << "a.txt.tessarine" << "file:" << int(ItemTypeVirtualFile);
        QTest::newRow("a folder with the suffix stays a folder") << "D.tessarine" << "folder" << int(ItemTypeDirectory);
        QTest::newRow("a link with the suffix stays a link") << "l.tessarine" << "link" << int(ItemTypeSoftLink);
        // The entry is still returned by the reader, only with the type for skipping.
        QTest::newRow("a named pipe with the suffix is skipped") << "p.tessarine" << "fifo" << int(ItemTypeSkip);
        QTest::newRow("a plain file is a file") << "a.txt" << "file:x" << int(ItemTypeFile);
        QTest::newRow("the suffix in other letter case makes no virtual file") << "a.Tessarine" << "file: " << int(ItemTypeFile);
        QTest::newRow("the suffix inside the name makes no virtual file") << "a.tessarine.txt" << "file: " << int(ItemTypeFile);
    }

    void classificationOfDirectoryEntries()
    {
        QFETCH(QString, name);
        QFETCH(QString, what);
        QFETCH(int, type);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        QVERIFY(writeFile(folder.outside(QStringLiteral("precious.txt")), "precious"));
        QVERIFY(lay(folder, name, what, itemTime));

        auto *handle = rezir_vio_local_opendir(folder.localRoot);
        QVERIFY(handle);
        QStringList seen;
        // Stays at -1, which no row expects, if the entry is not found by its name.
        int foundType = -1;
        while (auto entry = rezir_vio_local_readdir(handle, folder.vfs.get(), false)) {
            seen.append(QString::fromUtf8(entry->path));
            if (entry->path == name.toUtf8()) {
                foundType = entry->type;
            }
        }
        QCOMPARE(rezir_vio_local_closedir(handle), 0);

        // The list must hold this one name. An entry reported twice or the file inside the folder
        // of the folder row would make it longer.
        QCOMPARE(seen, QStringList(name));
        QCOMPARE(foundType, type);
    }

    // At start, records of plain files named like placeholders are dropped;
    // virtual records and the files on disk stay.
    void journalCleanUpAtStart_data()
    {
        QTest::addColumn<QString>("records");
        QTest::addColumn<QString>("remaining");

        QTest::newRow("a plain record with the suffix goes, a virtual one and a plain file stay")
            << "a.tessarine:0 b.tessarine:4 c.txt:0" << "b.tessarine:4 c.txt:0";
        QTest::newRow("a virtual file waiting for its download stays") << "d.tessarine:5" << "d.tessarine:5";
        QTest::newRow("a plain record deep in the tree goes, its folder stays")
            << "A:2 A/B:2 A/B/e.tessarine:0" << "A:2 A/B:2";
        // "f.tessarine.txt" has the suffix in the middle and "f.tessarinex" one letter more, so
        // only a comparison at the very end of the name leaves both alone.
        QTest::newRow("the suffix inside a name is no suffix") << "f.tessarine.txt:0 f.tessarinex:0"
                                                               << "f.tessarine.txt:0 f.tessarinex:0";
        QTest::newRow("the suffix in other letter case is no suffix") << "g.TESSARINE:0" << "g.TESSARINE:0";
        QTest::newRow("an empty journal stays empty") << "" << "";
    }

    void journalCleanUpAtStart()
    {
        QFETCH(QString, records);
        QFETCH(QString, remaining);

        SuffixFolder folder;
        QVERIFY(folder.isValid());
        // Entered before start(), as the clean-up runs within it.
        record(*folder.journal, records);
        // Laid out in every row, so it is there both with and without a record of its name. The
        // clean-up is about records and must leave it.
        QVERIFY(writeFile(folder.local(QStringLiteral("a.tessarine")), "plain"));

        folder.start();

        QCOMPARE(recordsOf(*folder.journal), sortedWords(remaining));
        QCOMPARE(describe(folder.local(QStringLiteral("a.tessarine"))), QStringLiteral("[plain]@") + QString::number(itemTime));
    }

    // Pin states live in the journal; availability reads the same for both
    // recursivities.
    void pinStatesAndAvailabilityComeFromTheJournal()
    {
        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        // Folder A holds a virtual file and a plain one, B a virtual file only.
        record(*folder.journal, QStringLiteral("A:2 A/a.txt.tessarine:4 A/b.txt:0 B:2 B/c.txt.tessarine:4"));

        QVERIFY(folder.vfs->setPinState(QStringLiteral("B"), PinState::OnlineOnly));
        QCOMPARE(rawPin(*folder.journal, QStringLiteral("B")), onlineOnly);
        // The file has no pin of its own, so the answer comes from its folder B.
        QCOMPARE(*folder.vfs->pinState(QStringLiteral("B/c.txt.tessarine")), PinState::OnlineOnly);

        for (const auto recursivity : {Vfs::AvailabilityRecursivity::RecursiveAvailability, Vfs::AvailabilityRecursivity::NotRecursiveAvailability}) {
            const auto a = folder.vfs->availability(QStringLiteral("A"), recursivity);
            QVERIFY(a);
            // No pin was set on A; one virtual and one plain record make it Mixed.
            QCOMPARE(*a, VfsItemAvailability::Mixed);
            const auto b = folder.vfs->availability(QStringLiteral("B"), recursivity);
            QVERIFY(b);
            // B's content is all virtual and its pin is OnlineOnly, which is more than being
            // merely dehydrated.
            QCOMPARE(*b, VfsItemAvailability::OnlineOnly);
        }
    }

    // The item is of the virtual type and carries a size, but neither leads to a change of the
    // content: only the time moves, by five seconds.
    void updateMetadataSetsOnlyTheTime()
    {
        SuffixFolder folder;
        QVERIFY(folder.isValid());
        folder.start();
        const QString path = folder.local(QStringLiteral("a.txt"));
        QVERIFY(writeFile(path, "content"));

        const auto updated = folder.vfs->updateMetadata(item(QStringLiteral("a.txt"), 7, itemTime + 5), path, QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(describe(path), QStringLiteral("[content]@") + QString::number(itemTime + 5));

        // An item time of 0 is refused before the file is touched, so the time from the first call
        // is still in place.
        const auto refused = folder.vfs->updateMetadata(item(QStringLiteral("a.txt"), 7, 0), path, QString());
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(describe(path), QStringLiteral("[content]@") + QString::number(itemTime + 5));
    }
};

// These tests need no GUI, so a core application is enough and they run without a display.
QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "tst_vfssuffix.moc"
