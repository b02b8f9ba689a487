#pragma once

// A sync folder for discovery tests: a local tree on disk, a server tree in
// the emulator (over loopback HTTPS), and a journal file, each described in a
// line of text; and one discovery run over them, as the engine would start it.
//
// Trees: space-separated entries, "dir/" for a folder, "path=content" for a
// file ("path" alone for an empty one), "%20" for a space inside a name. Changes: the same entries create or
// overwrite, "-path" removes, "old>new" moves. Items print as
// "path INSTRUCTION Direction", a rename as "old>new RENAME Direction".

#include "accountfixture.h"

#include "account/accountfwd.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "core/syncfileitem.h"
#include "rezir/excludedfiles.h"
#include "rezir/rezir_file_stat.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

namespace DiscoveryFixture {

using namespace FHX;

// Every file of a tree gets this modification time unless a change says
// otherwise, so that both sides agree after a "sync".
constexpr qint64 baseTime = 1700000000;

struct Run
{
    QList<SyncFileItemPtr> items;
    bool finished = false;
    QString fatalError;
    // The ETag the root's listing gave the sync folder.
    QByteArray rootEtag;
    int propfinds = 0;
    int maxListingsInFlight = 0;
    QStringList silentlyExcluded;

    // The items that have something to do, sorted, as text.
    QStringList changes() const
    {
        QStringList out;
        const auto meta = QMetaEnum::fromType<SyncInstructions>();
        for (const auto &item : items) {
            if (item->_instruction == REZIR_INSTRUCTION_NONE) {
                continue;
            }
            QString name = QString::fromLatin1(meta.valueToKey(item->_instruction)).remove(QStringLiteral("REZIR_INSTRUCTION_"));
            QString path = item->_instruction == REZIR_INSTRUCTION_RENAME ? item->_file + QLatin1Char('>') + item->_renameTarget : item->_file;
            out << path + QLatin1Char(' ') + name + QLatin1Char(' ')
                    + QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(item->_direction));
        }
        out.sort();
        return out;
    }

    SyncFileItemPtr item(const QString &file) const
    {
        for (const auto &item : items) {
            if (item->_file == file) {
                return item;
            }
        }
        return {};
    }
};

class Folder
{
public:
    // Alice's folder on a server of its own.
    Folder()
    {
        _server = AccountFixture::startAliceServer(&_owner, &_url);
        if (_server) {
            account = AccountFixture::makeAccount(*_server, _url, _user, QStringLiteral("secret"));
        }
        setUpLocal();
    }

    // A user's folder on a server that other folders share (another device
    // of the same user, or another user's), listening at `url`; each folder
    // has its own account object, local tree and journal.
    Folder(Emulator::ServerEmulator &server, const QUrl &url, const QString &user, const QString &password = QStringLiteral("secret"))
        : _server(&server)
        , _url(url)
        , _user(user)
    {
        account = AccountFixture::makeAccount(server, url, user, password);
        setUpLocal();
    }

    bool isValid() const { return _server && account && _dir.isValid(); }
    Emulator::ServerEmulator &server() { return *_server; }
    Emulator::FileTree &remote() { return _server->user(_user)->files(); }
    QString user() const { return _user; }
    // Where the account reaches its server.
    QUrl url() const { return _url; }
    QString journalPath() const { return _dir.path() + QStringLiteral("/journal.db"); }

    // Both sides hold the tree, and the journal records it as synced.
    void synced(const QString &tree)
    {
        changeLocal(tree);
        changeRemote(tree);
        recordJournal(QString());
    }

    void changeLocal(const QString &changes, qint64 mtime = baseTime)
    {
        for (QString entry : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            entry.replace(QStringLiteral("%20"), QStringLiteral(" "));
            if (entry.startsWith(QLatin1Char('-'))) {
                const QString path = localRoot + entry.mid(1);
                if (!QDir(path).removeRecursively() || QFileInfo::exists(path)) {
                    QFile::remove(path);
                }
            } else if (entry.contains(QLatin1Char('>'))) {
                const auto parts = entry.split(QLatin1Char('>'));
                QDir().rename(localRoot + parts[0], localRoot + parts[1]);
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(localRoot + entry);
            } else {
                const auto parts = entry.split(QLatin1Char('='));
                const QString path = localRoot + parts[0];
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(parts.value(1).toUtf8());
                file.close();
                c_utimes(path, mtime);
            }
        }
    }

    void changeRemote(const QString &changes, qint64 mtime = baseTime)
    {
        auto &tree = remote();
        for (QString entry : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            entry.replace(QStringLiteral("%20"), QStringLiteral(" "));
            if (entry.startsWith(QLatin1Char('-'))) {
                tree.remove(tree.find(entry.mid(1)), true);
            } else if (entry.contains(QLatin1Char('>'))) {
                const auto parts = entry.split(QLatin1Char('>'));
                const int slash = parts[1].lastIndexOf(QLatin1Char('/'));
                tree.move(tree.find(parts[0]), tree.find(slash < 0 ? QString() : parts[1].left(slash)), parts[1].mid(slash + 1));
            } else if (entry.endsWith(QLatin1Char('/'))) {
                tree.mkdir(entry.chopped(1));
            } else {
                const auto parts = entry.split(QLatin1Char('='));
                tree.writeFile(parts[0], parts.value(1).toUtf8(), mtime);
            }
        }
    }

    // Gives a server entry other permission letters (" GWDNVCKRSMm").
    void setRemotePermissions(const QString &path, const QString &letters)
    {
        remote().find(path)->permissions = letters;
    }

    // Records every path present on both sides as the last sync left it.
    void recordJournal(const QString &folder)
    {
        auto *node = remote().find(folder);
        for (const auto &child : node->children) {
            const QString path = folder.isEmpty() ? child.first : folder + QLatin1Char('/') + child.first;
            rezir_file_stat_s st;
            if (rezir_vio_local_stat(localRoot + path, &st, false) != 0) {
                continue;
            }
            const auto *n = child.second.get();
            SyncJournalFileRecord rec;
            rec._path = path.toUtf8();
            rec._inode = st.inode;
            rec._modtime = n->isDirectory ? st.modtime : n->mtime;
            rec._modtimeNanoseconds = st.modtimeNanoseconds;
            rec._changeTime = st.changeTime;
            rec._type = n->isDirectory ? ItemTypeDirectory : ItemTypeFile;
            rec._etag = n->etag;
            rec._fileId = _server->state().longFileId(n->fileId).toUtf8();
            rec._fileSize = n->isDirectory ? 0 : n->size;
            rec._remotePerm = RemotePermissions::fromServerString(n->permissions,
                RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
            rec._checksumHeader = n->checksum;
            QVERIFY(journal->setFileRecord(rec));
            if (n->isDirectory) {
                recordJournal(path);
            }
        }
        journal->commit(QStringLiteral("test"));
    }

    // One discovery run, set up as the engine does before each sync.
    Run discover(int parallel = 6, const std::function<void(DiscoveryPhase &)> &configure = {})
    {
        Run run;
        journal->commit(QStringLiteral("before discovery"));
        _server->state().resetPropfindCount();
        DiscoveryPhase phase;
        prepare(phase, parallel);
        if (configure) {
            configure(phase);
        }
        QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&run, &phase](const SyncFileItemPtr &item) {
            run.items.append(item);
            run.maxListingsInFlight = qMax(run.maxListingsInFlight, phase._runningListingCount);
        });
        QObject::connect(&phase, &DiscoveryPhase::silentlyExcluded, &phase,
            [&run](const QString &path) { run.silentlyExcluded.append(path); });
        QObject::connect(&phase, &DiscoveryPhase::finished, &phase, [&run] { run.finished = true; });
        QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase,
            [&run](const QString &message) { run.fatalError = message; });
        auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        QObject::connect(root, &ProcessDirectoryJob::etag, &phase, [&run](const QByteArray &etag) { run.rootEtag = etag; });
        phase.startRootJob(root);
        if (!QTest::qWaitFor([&run] { return run.finished || !run.fatalError.isEmpty(); }, 60000)) {
            qWarning("discovery did not end");
        }
        run.propfinds = _server->state().propfindCount();
        lastPhaseFollowUp = phase._followUpSyncNeeded;
        // Listings still on the pool use the phase's options until they end.
        QThreadPool::globalInstance()->waitForDone();
        return run;
    }

    // Sets a phase up as the engine does before each sync.
    void prepare(DiscoveryPhase &phase, int parallel = 6);

    AccountPtr account;
    QString localRoot;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<ExcludedFiles> excludes;
    bool lastPhaseFollowUp = false;

private:
    void setUpLocal()
    {
        localRoot = _dir.path() + QStringLiteral("/local/");
        QDir().mkpath(localRoot);
        journal = std::make_unique<SyncJournalDb>(journalPath());
        excludes = std::make_unique<ExcludedFiles>(localRoot);
    }

    QObject _owner;
    QTemporaryDir _dir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    QString _user = QStringLiteral("alice");
};

} // namespace DiscoveryFixture
