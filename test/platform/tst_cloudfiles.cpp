/*
 * Tests the on-demand files layer end to end, with real mounts and real programs reading through
 * them. Each test gets a freshly registered root, and most create placeholders there, connect, and
 * start cat, ls or stat, because the connected process's own accesses are not served. Such a read
 * reaches the callbacks on the layer's threads; they answer as the global provider tells them and
 * record what they were asked, which the test then compares. Content, listing and answer have to
 * be set before the read that needs them, and the key kept in _key lets cleanup disconnect.
 */
#include "platform/cloudfiles.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "platform/syncrootregistry.h"

#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using namespace FHX::Platform;

namespace {

// Chooses how fetchData behaves for the running test; reset puts it back to WholeContent.
enum class Answer {
    WholeContent, // in 4096-byte blocks, the rest last
    FailureStatus,
    HalfTheContent,
    NothingAtAll,
    WaitForCancellation,
};

// The provider's side, as the client would play it: answers from the layer's
// threads, records what it was asked.
struct Provider
{
    // Guards the plain members against the callbacks' threads. The counters and keys are atomic as
    // well, so a test can poll them without taking it.
    std::mutex mutex;
    std::condition_variable changed;
    Answer answer = Answer::WholeContent;
    QByteArray content;
    QList<PlaceholderCreateEntry> listing;

    // Written by the layer's threads, read by the test's.
    std::atomic<int> fetches = 0;
    std::atomic<int> populations = 0;
    std::atomic<qint64> lastProcess = 0;
    std::atomic<CloudTransferKey> lastKey = 0;
    QString lastPath; // read under the mutex
    std::atomic<CloudTransferKey> cancelledKey = 0;
    // Stays 0 until a transfer sent after the wait for cancellation is refused, then holds its
    // error code.
    std::atomic<int> transferAfterCancellation = 0;
    // Error code of the second answer to one population request; 0 means that none came yet or
    // that it was accepted.
    std::atomic<int> secondAnswer = 0;

    // Returns a copy made under the lock, since a callback may assign lastPath at the same time.
    QString path()
    {
        std::lock_guard lock(mutex);
        return lastPath;
    }

    // Leaves content, listing and lastPath as the previous test left them, so a test that depends
    // on one of these sets it itself.
    void reset()
    {
        std::lock_guard lock(mutex);
        answer = Answer::WholeContent;
        fetches = 0;
        populations = 0;
        lastProcess = 0;
        lastKey = 0;
        cancelledKey = 0;
        transferAfterCancellation = 0;
        secondAnswer = 0;
    }
};

// The callbacks use this object directly, not the context pointer handed to connectSyncRoot.
Provider provider;

// Copies the answer and content under the lock and transfers without it, so cancelFetchData can
// take the lock while a transfer is still running.
void fetchData(const CloudCallbackInfo *info, const CloudCallbackParameters *parameters)
{
    Answer answer;
    QByteArray content;
    {
        std::lock_guard lock(provider.mutex);
        ++provider.fetches;
        // Without process information -1 is recorded, which can never equal the pid of a reader.
        provider.lastProcess = info->processInfo ? info->processInfo->processId : -1;
        provider.lastKey = info->transferKey;
        provider.lastPath = info->normalizedPath;
        answer = provider.answer;
        content = provider.content;
    }
    provider.changed.notify_all();
    // The same offset selects the bytes in the buffer and their place in the file, so each block
    // lands where it belongs.
    const auto send = [&](qint64 offset, qint64 length) {
        return transferData(info->connectionKey, info->transferKey, CloudStatusSuccess, content.constData() + offset, offset, length);
    };
    switch (answer) {
    case Answer::WholeContent:
        // For 12305 bytes this sends 4096 at offsets 0, 4096 and 8192, then 17 at 12288. Empty
        // content sends nothing, and the test still expects the read to succeed.
        for (qint64 offset = 0; offset < content.size(); offset += 4096) {
            send(offset, std::min<qint64>(4096, content.size() - offset));
        }
        break;
    case Answer::FailureStatus:
        // A failure carries no data, so the buffer is null, and the range is the one the request
        // said it needed.
        transferData(info->connectionKey, info->transferKey, CloudStatusUnsuccessful, nullptr,
            parameters->fetchData.requiredFileOffset, parameters->fetchData.requiredLength);
        break;
    case Answer::HalfTheContent:
        send(0, content.size() / 2);
        break;
    case Answer::NothingAtAll:
        break;
    case Answer::WaitForCancellation: {
        std::unique_lock lock(provider.mutex);
        // Comparing with this transfer's own key keeps a cancellation of another transfer from
        // ending the wait. After two minutes it goes on regardless, so the layer's thread is not
        // held for good.
        provider.changed.wait_for(lock, std::chrono::minutes(2), [&] { return provider.cancelledKey.load() == info->transferKey; });
        // The late transfer runs without the lock, which is taken again only to record the result.
        lock.unlock();
        const auto late = send(0, content.size());
        lock.lock();
        provider.transferAfterCancellation = late ? 0 : late.error().code;
        break;
    }
    }
}

void cancelFetchData(const CloudCallbackInfo *info, const CloudCallbackParameters *)
{
    {
        // The key is atomic, yet it is set under the mutex: otherwise the change could fall
        // between the waiter's check and its going to sleep, and the notification would be lost.
        std::lock_guard lock(provider.mutex);
        provider.cancelledKey = info->transferKey;
    }
    provider.changed.notify_all();
}

// Gives the same listing for whichever folder is asked about, so a subfolder named in the listing
// is later filled with the same names again.
void fetchPlaceholders(const CloudCallbackInfo *info, const CloudCallbackParameters *)
{
    QList<PlaceholderCreateEntry> listing;
    {
        std::lock_guard lock(provider.mutex);
        ++provider.populations;
        provider.lastPath = info->normalizedPath;
        listing = provider.listing;
    }
    std::uint32_t processed = 0;
    // The flag marks the folder as complete; the test checks that its pending state is gone and
    // that a second listing does not ask again.
    transferPlaceholders(info->connectionKey, info->transferKey, CloudStatusSuccess, listing.data(), listing.size(),
        CloudTransferPlaceholdersDisableOnDemandPopulation, &processed);
    // Answers the same request a second time on purpose. The test expects EALREADY, and the folder
    // must keep what the first answer put there.
    const auto again = transferPlaceholders(info->connectionKey, info->transferKey, CloudStatusUnsuccessful, nullptr, 0, 0, &processed);
    std::lock_guard lock(provider.mutex);
    provider.secondAnswer = again ? 0 : again.error().code;
}

// The table is passed without a count, so the None entry has to stay last.
const CloudCallbackRegistration callbacks[] = {
    {CloudCallbackType::FetchData, fetchData},
    {CloudCallbackType::CancelFetchData, cancelFetchData},
    {CloudCallbackType::FetchPlaceholders, fetchPlaceholders},
    {CloudCallbackType::None, nullptr},
};

// The fixed modification time is compared again after hydration, to show that writing the content
// did not change it.
PlaceholderCreateEntry fileEntry(const QString &name, qint64 size)
{
    PlaceholderCreateEntry entry;
    entry.relativeName = name;
    entry.size = size;
    entry.modificationTime = 1700000000;
    entry.identity = name.toUtf8();
    entry.flags = PlaceholderCreateMarkInSync;
    return entry;
}

PlaceholderCreateEntry folderEntry(const QString &name)
{
    PlaceholderCreateEntry entry = fileEntry(name, 0);
    entry.isDirectory = true;
    return entry;
}

struct Reader
{
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

// Runs a program to its end and gathers both streams. A program ended by a signal gives -1, so a
// crash is not mistaken for a normal exit code.
Reader run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
        process.readAllStandardError()};
}

// Compares the fifth field of each mountinfo line, the mount point. The size check skips the empty
// piece after the last newline. The kernel writes a space in a path as \040, so only paths without
// spaces can match here.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == QFile::encodeName(path)) {
            return true;
        }
    }
    return false;
}

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The second term shifts the letters by one more in each block: byte 0 is 'a', byte 1 is
        // 'h', and byte 4096 is 'v' where it would otherwise be 'u'. Neighbouring blocks differ,
        // so content put at the wrong offset shows up in the comparison.
        data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return data;
}

} // namespace

class TestCloudFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _store;
    QTemporaryDir _base;
    QString _root;
    // 0 means not connected. A test that disconnects by itself sets it back to 0, or cleanup would
    // disconnect a second time.
    CloudConnectionKey _key = 0;

    QString path(const QString &name) const { return _root + QLatin1Char('/') + name; }

    // Asks for two signs that no content is left: the recorded state says dehydrated, and the file
    // occupies no disk blocks although its size is not zero. The state is tested first, because it
    // may hold an error instead of a value.
    bool dehydratedUnderneath(const QString &name)
    {
        const auto state = readPlaceholderState(path(name));
        struct stat st {};
        return state && state->dehydrated && ::stat(QFile::encodeName(path(name)).constData(), &st) == 0 && st.st_blocks == 0;
    }

private Q_SLOTS:
    // A failure here keeps Qt Test from running the other tests, so a machine without FUSE shows
    // up as one clear failure. The registry folder is redirected before the first registration,
    // which keeps the tests out of the user's own registry.
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            QFAIL("/dev/fuse is missing: on-demand files cannot be mounted on this machine");
        }
        QVERIFY(_store.isValid() && _base.isValid());
        setRegistryFolder(_store.path());
    }

    void init()
    {
        provider.reset();
        // Function name and data tag give every row a root of its own below _base. Spaces become
        // dashes, as in "less-than-a-block", which also keeps the path comparable in isMounted.
        // Without data rows the tag is null and adds nothing.
        _root = _base.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(QDir().mkpath(_root));
        QVERIFY(registerSyncRoot(_root, {QStringLiteral("Test"), QStringLiteral("1"), {}}, {}, SyncRootRegisterUpdate));
    }

    // Qt Test runs this after a failed test too, so a mount left by an early return is still
    // removed before the next test. The timeout is put back because one test shortens it for the
    // whole process.
    void cleanup()
    {
        if (_key) {
            QVERIFY(disconnectSyncRoot(_key));
            _key = 0;
        }
        QVERIFY(!isMounted(_root));
        setCloudRequestTimeout(std::chrono::seconds(60));
    }

    void thisMachineSupportsOnDemandFiles()
    {
        const auto supported = checkCloudFilesSupport(_root);
        QVERIFY2(supported, qPrintable(supported ? QString() : supported.error().text()));
        QCOMPARE(checkCloudFilesSupport(path(QStringLiteral("missing"))).error().code, ENOENT);
    }

    // Takes back the registration that init made. No key is stored, so cleanup has nothing to
    // disconnect.
    void connectingNeedsARegistration()
    {
        QVERIFY(unregisterSyncRoot(_root));
        const auto key = connectSyncRoot(_root, callbacks, nullptr, CloudConnectRequireProcessInfo);
        QVERIFY(!key);
        QCOMPARE(key.error().code, ENOENT);
        QVERIFY(!isMounted(_root));
    }

    void anotherProgramsReadFetchesTheWholeContent_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("less than a block") << qint64(10);
        QTest::newRow("several blocks and a rest") << qint64(3 * 4096 + 17);
        QTest::newRow("an empty file") << qint64(0);
        // Comes to 67113864 bytes, sent as 16385 full blocks and a last one of 904.
        QTest::newRow("a file written back to the disk while it arrives") << qint64(2 * 32 * 1024 * 1024 + 5000);
    }

    // Follows one placeholder from the first read to the hydrated file: the right bytes, one
    // single fetch however large the file, and the reader's pid and path as the provider saw them.
    void anotherProgramsReadFetchesTheWholeContent()
    {
        QFETCH(qint64, size);
        provider.content = pattern(size);
        PlaceholderCreateEntry entry = fileEntry(QStringLiteral("file"), size);
        QVERIFY(createPlaceholders(_root, &entry, 1, nullptr));
        const auto key = connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);
        QVERIFY2(key, qPrintable(key ? QString() : key.error().text()));
        _key = *key;
        QVERIFY(isMounted(_root));

        QProcess cat;
        cat.start(QStringLiteral("cat"), {path(QStringLiteral("file"))});
        QVERIFY(cat.waitForStarted());
        // Taken while cat is being waited for, since QProcess reports 0 once the process has
        // ended.
        const qint64 reader = cat.processId();
        QVERIFY(cat.waitForFinished(120000));
        QCOMPARE(cat.exitCode(), 0);
        QCOMPARE(cat.readAllStandardOutput(), provider.content);
        QCOMPARE(provider.fetches.load(), 1);
        QCOMPARE(provider.lastProcess.load(), reader);
        QVERIFY(provider.lastKey.load() != 0);
        QCOMPARE(provider.path(), path(QStringLiteral("file")));

        const auto state = readPlaceholderState(path(QStringLiteral("file")));
        QVERIFY(state && !state->dehydrated && state->inSync);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("file"))).constData(), &st), 0);
        // The owner can read the file again, whereas a placeholder still dehydrated has no
        // permission bits once unmounted.
        QVERIFY((st.st_mode & 0400) != 0);
        QCOMPARE(st.st_mtim.tv_sec, 1700000000);

        // Hydrated: read again without asking.
        const Reader again = run(QStringLiteral("cat"), {path(QStringLiteral("file"))});
        QCOMPARE(again.output, provider.content);
        QCOMPARE(provider.fetches.load(), 1);
    }

    void aFailedFetchFailsTheReadAndKeepsThePlaceholder_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("the provider reports a failure") << Answer::FailureStatus;
        QTest::newRow("the content stops half way") << Answer::HalfTheContent;
        QTest::newRow("the provider sends nothing") << Answer::NothingAtAll;
    }

    // Each kind of failure has to reach the reader as an input/output error with no output at all,
    // even where the provider had already delivered 10000 of the 20000 bytes.
    void aFailedFetchFailsTheReadAndKeepsThePlaceholder()
    {
        QFETCH(Answer, answer);
        provider.answer = answer;
        provider.content = pattern(20000);
        PlaceholderCreateEntry entry = fileEntry(QStringLiteral("file"), provider.content.size());
        QVERIFY(createPlaceholders(_root, &entry, 1, nullptr));
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        const Reader reader = run(QStringLiteral("cat"), {path(QStringLiteral("file"))});
        QVERIFY(reader.exitCode != 0);
        QVERIFY2(reader.error.contains("Input/output error"), reader.error.constData());
        QVERIFY(reader.output.isEmpty());
        QCOMPARE(provider.fetches.load(), 1);
        QVERIFY(dehydratedUnderneath(QStringLiteral("file")));

        // A later read asks again, and gets nothing of what the failed
        // attempt delivered: the content changed on the server meanwhile.
        provider.answer = Answer::WholeContent;
        // Reversing keeps the length, so the placeholder's size still fits, while any bytes kept
        // from the failed attempt would no longer match.
        std::reverse(provider.content.begin(), provider.content.end());
        QCOMPARE(run(QStringLiteral("cat"), {path(QStringLiteral("file"))}).output, provider.content);
        QCOMPARE(provider.fetches.load(), 2);
    }

    void killingTheReaderCancelsTheFetch()
    {
        provider.answer = Answer::WaitForCancellation;
        provider.content = pattern(5000);
        PlaceholderCreateEntry entry = fileEntry(QStringLiteral("file"), provider.content.size());
        QVERIFY(createPlaceholders(_root, &entry, 1, nullptr));
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        QProcess cat;
        cat.start(QStringLiteral("cat"), {path(QStringLiteral("file"))});
        QVERIFY(cat.waitForStarted());
        // Killing cat before the request has reached the provider would leave no fetch to cancel.
        QTRY_VERIFY_WITH_TIMEOUT(provider.fetches == 1, 60000);
        cat.kill();
        QVERIFY(cat.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(provider.cancelledKey.load() == provider.lastKey.load(), 60000);
        // The late transfer is made on the layer's thread after the cancellation, so its result
        // has to be polled for.
        QTRY_VERIFY_WITH_TIMEOUT(provider.transferAfterCancellation != 0, 60000);
        QCOMPARE(provider.transferAfterCancellation.load(), ECANCELED);
        QVERIFY(dehydratedUnderneath(QStringLiteral("file")));
    }

    // The provider holds its answer back until it is cancelled, so here the 300 ms limit has to
    // end the request. The reader sees an input/output error, the provider a cancellation, and the
    // placeholder stays dehydrated.
    void aSilentProviderTimesOut()
    {
        setCloudRequestTimeout(std::chrono::milliseconds(300));
        provider.answer = Answer::WaitForCancellation;
        provider.content = pattern(100);
        PlaceholderCreateEntry entry = fileEntry(QStringLiteral("file"), provider.content.size());
        QVERIFY(createPlaceholders(_root, &entry, 1, nullptr));
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        const Reader reader = run(QStringLiteral("cat"), {path(QStringLiteral("file"))});
        QVERIFY2(reader.error.contains("Input/output error"), reader.error.constData());
        QTRY_VERIFY_WITH_TIMEOUT(provider.cancelledKey.load() == provider.lastKey.load(), 60000);
        QVERIFY(dehydratedUnderneath(QStringLiteral("file")));
    }

    // The test process is itself the connected client. Its open fails and its listing comes back
    // empty without a callback, and the folder stays pending, so another program's listing can
    // still fill it.
    void theClientsOwnAccessesNeverAsk()
    {
        PlaceholderCreateEntry entries[] = {fileEntry(QStringLiteral("file"), 100), folderEntry(QStringLiteral("folder"))};
        QVERIFY(createPlaceholders(_root, entries, 2, nullptr));
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        QFile file(path(QStringLiteral("file")));
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QVERIFY(QDir(path(QStringLiteral("folder"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QCOMPARE(provider.fetches.load(), 0);
        QCOMPARE(provider.populations.load(), 0);
        QVERIFY(readPlaceholderState(path(QStringLiteral("folder")))->populationPending);
    }

    void theFirstListingPopulatesAFolderOnce()
    {
        PlaceholderCreateEntry folder = folderEntry(QStringLiteral("docs"));
        QVERIFY(createPlaceholders(_root, &folder, 1, nullptr));
        // The size of 5 matches "hello", which is served when a.txt is read further down.
        provider.listing = {fileEntry(QStringLiteral("a.txt"), 5), folderEntry(QStringLiteral("sub"))};
        provider.content = "hello";
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        const Reader listing = run(QStringLiteral("ls"), {path(QStringLiteral("docs"))});
        QCOMPARE(listing.exitCode, 0);
        // Into a pipe ls writes one name per line, in sorted order.
        QCOMPARE(listing.output, QByteArray("a.txt\nsub\n"));
        QCOMPARE(provider.populations.load(), 1);
        QCOMPARE(provider.path(), path(QStringLiteral("docs")));
        // The second answer follows the one that lets ls finish, so it may arrive after ls has
        // ended.
        QTRY_COMPARE_WITH_TIMEOUT(provider.secondAnswer.load(), EALREADY, 60000);
        QVERIFY(!readPlaceholderState(path(QStringLiteral("docs")))->populationPending);
        QVERIFY(readPlaceholderState(path(QStringLiteral("docs/sub")))->populationPending);

        QCOMPARE(run(QStringLiteral("ls"), {path(QStringLiteral("docs"))}).output, QByteArray("a.txt\nsub\n"));
        QCOMPARE(provider.populations.load(), 1);
        QCOMPARE(run(QStringLiteral("cat"), {path(QStringLiteral("docs/a.txt"))}).output, QByteArray("hello"));

        // A look-up populates as well.
        const Reader lookup = run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%s"), path(QStringLiteral("docs/sub/a.txt"))});
        QCOMPARE(lookup.output, QByteArray("5\n"));
        QCOMPARE(provider.populations.load(), 2);
    }

    void disconnectingUnmountsAndAConnectionCanFollow()
    {
        provider.content = pattern(100);
        PlaceholderCreateEntry entries[] = {fileEntry(QStringLiteral("first"), 100), fileEntry(QStringLiteral("second"), 100)};
        QVERIFY(createPlaceholders(_root, entries, 2, nullptr));
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);
        // A root takes one connection at a time, and the refused attempt must leave the first one
        // working, as the read that follows shows.
        QCOMPARE(connectSyncRoot(_root, callbacks, &provider, 0).error().code, EBUSY);
        QCOMPARE(run(QStringLiteral("cat"), {path(QStringLiteral("first"))}).output, provider.content);
        QVERIFY(disconnectSyncRoot(_key));
        _key = 0;
        QVERIFY(!isMounted(_root));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("second"))).constData(), &st), 0);
        // The file nobody read is still dehydrated, and with no permission bits it is shut to
        // ordinary readers while nothing can fetch its content.
        QCOMPARE(st.st_mode & 07777, 0u);

        const auto again = connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);
        QVERIFY(again);
        _key = *again;
        QCOMPARE(run(QStringLiteral("cat"), {path(QStringLiteral("second"))}).output, provider.content);
        // The connection is valid but no transfer has this key, so the data must be refused.
        QCOMPARE(transferData(_key, 12345, CloudStatusSuccess, "x", 0, 1).error().code, ENOENT);
    }

    // Disconnecting does not wait for the files that are open under the mount
    // to be closed, the client's own (its journal lies there) or another
    // program's: the mount is gone at once, and those files fail from then on.
    void disconnectingEndsAtOnceWhileFilesUnderTheMountAreOpen_data()
    {
        QTest::addColumn<bool>("ownFile");
        QTest::newRow("the client holds a file of its own open") << true;
        QTest::newRow("another program holds a file open") << false;
    }

    void disconnectingEndsAtOnceWhileFilesUnderTheMountAreOpen()
    {
        QFETCH(bool, ownFile);
        // An ordinary file written before the mount, not a placeholder, so reading it involves no
        // fetch.
        QFile plain(path(QStringLiteral("notes.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("some notes");
        plain.close();
        _key = *connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);

        QFile held(path(QStringLiteral("notes.txt")));
        QProcess holder;
        if (ownFile) {
            // With buffering QFile would read all ten bytes at once, and the read after the
            // disconnect would be served from memory instead of failing.
            QVERIFY(held.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            QCOMPARE(held.read(5), QByteArray("some "));
        } else {
            // The path arrives as $0 and is opened as descriptor 3. The echo completes the line
            // the test waits for, and exec turns the shell into sleep with the descriptor still
            // open, so the kill below hits the process that holds the file.
            holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; head -c 5 <&3; echo; exec sleep 600"),
                                                   path(QStringLiteral("notes.txt"))});
            QVERIFY(holder.waitForStarted());
            QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine(); }, 60000));
            QCOMPARE(holder.readLine(), QByteArray("some \n"));
        }

        QElapsedTimer disconnecting;
        disconnecting.start();
        QVERIFY(disconnectSyncRoot(_key));
        _key = 0;
        const qint64 elapsed = disconnecting.elapsed();
        qInfo() << "Disconnected in" << elapsed << "ms";
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY(!isMounted(_root));
        if (ownFile) {
            QVERIFY(held.read(5).isEmpty());
        } else {
            holder.kill();
            QVERIFY(holder.waitForFinished(60000));
        }
        // The file underneath is untouched.
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("some notes"));
    }

    // The helper gets the same registry folder through its environment, so both processes work
    // with the same registration of _root.
    void aCrashedClientsMountIsClearedAtTheNextConnect()
    {
        QProcess child;
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("TESSARINE_REGISTRY_DIR=%1").arg(_store.path());
        child.setEnvironment(environment);
        child.start(QStringLiteral(CLOUDFILES_CHILD_PATH), {QStringLiteral("serve"), _root});
        QVERIFY(child.waitForStarted());
        // Stops waiting as well when the helper exits early; the comparison below then shows the
        // message it printed.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 60000);
        QCOMPARE(child.readLine(), QByteArray("mounted\n"));
        QVERIFY(isMounted(_root));
        child.kill(); // SIGKILL: nothing is unmounted
        QVERIFY(child.waitForFinished(60000));

        struct stat st {};
        // The mount point outlives its server, so each access fails with ENOTCONN until the next
        // connect clears it away.
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("file"))).constData(), &st), -1);
        QCOMPARE(errno, ENOTCONN);

        // Has to be the helper's own text, because the helper created the placeholder with that
        // length.
        provider.content = "served by the helper process";
        const auto key = connectSyncRoot(_root, callbacks, &provider, CloudConnectRequireProcessInfo);
        QVERIFY2(key, qPrintable(key ? QString() : key.error().text()));
        _key = *key;
        QCOMPARE(run(QStringLiteral("cat"), {path(QStringLiteral("file"))}).output, provider.content);
    }

    // A user without privileges mounts through the setuid fusermount3, and
    // another program of that user hydrates a placeholder through the mount.
    // Only a machine without FUSE for users cannot run it.
    void anUnprivilegedUserMountsThroughFusermount()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            QSKIP("this machine has no /dev/fuse: nothing can be mounted through FUSE");
        }
        const QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
        struct stat helper {};
        // An ordinary user's mount relies on the helper program running as root, so it must both
        // belong to root and carry the setuid bit.
        if (fusermount.isEmpty() || ::stat(QFile::encodeName(fusermount).constData(), &helper) != 0
            || helper.st_uid != 0 || !(helper.st_mode & S_ISUID)) {
            QSKIP("fusermount3 is not installed setuid root: users cannot mount through FUSE here");
        }
        QString program = QStringLiteral(CLOUDFILES_CHILD_PATH);
        QStringList arguments = {QStringLiteral("selftest")};
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString store = scratch.filePath(QStringLiteral("store"));
        const QString root = scratch.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(store) && QDir().mkpath(root));
        if (Fixtures::isRoot()) {
            struct stat fuse {};
            QCOMPARE(::stat("/dev/fuse", &fuse), 0);
            // Bits 0006 are read and write for others; the child needs both, since it will run as
            // nobody.
            if ((fuse.st_mode & 0006) != 0006) {
                QFAIL("/dev/fuse is not open to users: run the tests through scripts/with-keyring.sh");
            }
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            // QTemporaryDir opens the folder to its owner only, so nobody could not reach the
            // store and root inside it without read and search rights for others.
            QVERIFY(QFile::setPermissions(scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                    | QFile::ReadOther | QFile::ExeOther));
            for (const QString &folder : {store, root}) {
                // The child writes its registry into one folder and its placeholder into the
                // other, so both have to belong to it.
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            }
            // Gives setpriv, the ids, --clear-groups, the helper and selftest, in that order.
            // Without clearing the groups the child would keep root's supplementary groups. When
            // the tests do not run as root, the helper is started directly.
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), program}
                + arguments;
            program = QStringLiteral("setpriv");
        }
        // Added after the wrapping, so that the root comes last in both cases, where the helper
        // expects it.
        arguments << root;
        QProcess child;
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("TESSARINE_REGISTRY_DIR=%1").arg(store);
        child.setEnvironment(environment);
        child.start(program, arguments);
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, output.constData());
        QVERIFY(output.contains("ok"));
        // The helper disconnects during its self-test, so its mount must be gone before the
        // scratch folder is removed.
        QVERIFY(!isMounted(root));
    }
};

// Runs the private slots under a QCoreApplication, which QProcess and the polling macros need,
// without a display.
QTEST_GUILESS_MAIN(TestCloudFiles)
#include "tst_cloudfiles.moc"
