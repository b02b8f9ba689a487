#pragma once

// A sync folder with its engine: the discovery fixture's local tree, server
// tree and journal, plus a SyncEngine over them, and helpers that run one
// whole sync and read both trees back as text.
//
// Trees read back as sorted entries: "dir/" for a folder, "path=content" for
// a file.

#include "../discovery/discoveryfixture.h"

#include "common/utility.h"
#include "engine/syncengine.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

namespace EngineFixture {

using namespace FHX;

struct SyncRun
{
    bool ended = false;
    bool success = false;
    QStringList errors;
    QList<SyncFileItemPtr> completed;

    SyncFileItemPtr completedItem(const QString &file) const
    {
        for (const auto &item : completed) {
            if (item->_file == file) {
                return item;
            }
        }
        return {};
    }

    // The files of the items that did more than bring a journal row up to
    // date, separated by blanks: a run over a settled folder has none.
    QString filesActedOn() const { return filesActedOn(false); }

    // As filesActedOn(), but for the conflict copies that every run names
    // again as ignored, reminding the user of them.
    QString filesActedOnBesidesConflictCopies() const { return filesActedOn(true); }

private:
    QString filesActedOn(bool besidesConflictCopies) const
    {
        QStringList files;
        for (const auto &item : completed) {
            const bool reminder = item->_instruction == REZIR_INSTRUCTION_IGNORE && Utility::isConflictFile(item->_file);
            if (item->_instruction != REZIR_INSTRUCTION_UPDATE_METADATA && !(besidesConflictCopies && reminder)) {
                files << item->_file;
            }
        }
        return files.join(QLatin1Char(' '));
    }
};

class SyncFolder : public DiscoveryFixture::Folder
{
public:
    // Alice's folder on a server of its own.
    SyncFolder() { makeEngine(); }

    // A user's folder on a server that other folders share; see SharedServer.
    SyncFolder(Emulator::ServerEmulator &server, const QUrl &url, const QString &user)
        : DiscoveryFixture::Folder(server, url, user)
    {
        makeEngine();
    }

    // Starts a run and waits for its end; `during` may act on the engine
    // while the run is under way (connect to its signals, answer questions).
    SyncRun sync(const std::function<void(SyncEngine &)> &during = {})
    {
        SyncRun run;
        QObject scope;
        QObject::connect(engine.get(), &SyncEngine::finished, &scope, [&run](bool success) {
            run.ended = true;
            run.success = success;
        });
        QObject::connect(engine.get(), &SyncEngine::syncError, &scope,
            [&run](const QString &message) { run.errors.append(message); });
        QObject::connect(engine.get(), &SyncEngine::itemCompleted, &scope,
            [&run](const SyncFileItemPtr &item) { run.completed.append(item); });
        if (during) {
            during(*engine);
        }
        engine->startSync();
        if (!QTest::qWaitFor([&run] { return run.ended; }, 60000)) {
            qWarning("the sync run did not end");
        }
        QThreadPool::globalInstance()->waitForDone();
        return run;
    }

    QStringList localTree() const
    {
        QStringList out;
        QDirIterator it(localRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString rel = it.filePath().mid(localRoot.size());
            if (it.fileInfo().isDir()) {
                out << rel + QLatin1Char('/');
            } else {
                QFile file(it.filePath());
                file.open(QIODevice::ReadOnly);
                out << rel + QLatin1Char('=') + QString::fromUtf8(file.readAll());
            }
        }
        out.sort();
        return out;
    }

    QStringList remoteTree()
    {
        QStringList out;
        collectRemote(remote(), remote().find(QString()), QString(), out);
        out.sort();
        return out;
    }

    // Locks a server file for another user, for `timeout` seconds from now;
    // a timeout of 0 releases the lock.
    void lockRemote(const QString &path, qint64 timeout);

    // Starts one whole run over the folder in a process of its own, that a
    // test can kill at any moment: `program` is syncrun_child, which reaches
    // the folder's server on loopback and trusts the certificate in the file
    // `certificate`; its output goes to the file `output`. The journal is
    // closed first: the child's writes must not meet an open transaction
    // here. The server answers from this process, so its event loop must run
    // while the child waits.
    void startRunInProcess(QProcess &child, const QString &program, const QString &certificate, const QString &configDir,
        const QString &output, const QStringList &extraArguments = {});

    std::unique_ptr<SyncEngine> engine;

private:
    void makeEngine()
    {
        if (!isValid()) {
            return;
        }
        engine = std::make_unique<SyncEngine>(account, localRoot, SyncOptions(), QStringLiteral("/"), journal.get());
    }

    static void collectRemote(Emulator::FileTree &tree, const Emulator::FileNode *node, const QString &prefix, QStringList &out)
    {
        for (const auto &child : node->children) {
            const QString path = prefix + child.first;
            if (child.second->isDirectory) {
                out << path + QLatin1Char('/');
                collectRemote(tree, child.second.get(), path + QLatin1Char('/'), out);
            } else {
                out << path + QLatin1Char('=') + QString::fromUtf8(tree.content(child.second.get()));
            }
        }
    }
};

// What an engine test program sets up first: standard paths of its own, the
// item type for queued signals, and a configuration in `configDir` that asks
// no question before a deletion.
void prepareEngineTests(const QTemporaryDir &configDir);

// One server that several sync folders share, two devices of a user or the
// folders of two users, each folder with its own account object, local tree
// and journal. The server keeps its files in a data folder on disk, so a test
// can read everything it stored.
class SharedServer
{
public:
    explicit SharedServer(const QStringList &users = {QStringLiteral("alice")})
    {
        ServerFixture::prepareNetworkTest();
        if (!_dir.isValid()) {
            return;
        }
        _server = std::make_unique<Emulator::ServerEmulator>(dataFolder());
        for (const QString &user : users) {
            if (!_server->addUser(user, "secret")) {
                qWarning("the emulator refused the user %s", qPrintable(user));
                return;
            }
        }
        _url = _server->listen(Emulator::LoopbackServer::Scheme::Https);
    }

    bool isValid() const { return _server && _url.isValid(); }
    Emulator::ServerEmulator &server() { return *_server; }
    QUrl url() const { return _url; }
    // Everything the server keeps of its users' files, on disk.
    QString dataFolder() const { return _dir.path() + QStringLiteral("/data"); }

    // A new folder of `user`: one more device of that user.
    std::unique_ptr<SyncFolder> device(const QString &user = QStringLiteral("alice"))
    {
        auto folder = std::make_unique<SyncFolder>(*_server, _url, user);
        return folder->isValid() ? std::move(folder) : nullptr;
    }

private:
    QTemporaryDir _dir;
    std::unique_ptr<Emulator::ServerEmulator> _server;
    QUrl _url;
};

// A tree with the time stamps taken out of conflict names, so that a table
// can name the copies a run makes.
inline QStringList withPlainConflictNames(QStringList tree)
{
    static const QRegularExpression stamp(QStringLiteral(" \\((conflicted copy|case clash from)[^)]*\\)"));
    for (QString &entry : tree) {
        entry.replace(stamp, QStringLiteral(" (\\1)"));
        entry.replace(QStringLiteral("(case clash from)"), QStringLiteral("(case clash)"));
    }
    tree.sort();
    return tree;
}

// A tree description ("A/ A/a.txt=aa") as the sorted entries the trees read
// back as.
inline QStringList entries(const QString &tree)
{
    QStringList out = tree.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &entry : out) {
        entry.replace(QStringLiteral("%20"), QStringLiteral(" "));
    }
    out.sort();
    return out;
}

} // namespace EngineFixture
