// Which local directories a run reads from disk, the one-file run, and the
// files the run itself has just written.

#include "engine/syncengine.h"

#include <QtCore/QDir>

namespace FHX {

// Narrows a run's local discovery to chosen paths and remembers files written a short while ago.
// setLocalDiscoveryOptions stores a pruned path set, and shouldDiscoverLocally relies on that
// pruning, since it looks only at the entries next to the requested path. Touched files sit in
// time order, so adding one also expires the oldest.
Q_LOGGING_CATEGORY(lcEngineLocal, "stratovel.sync.engine.local", QtInfoMsg)

namespace {
    constexpr qint64 touchedFileMaxAge = 3000;

    // Whether `path` lies at or below `prefix`, judged coarsely: every
    // character up to '/' after the prefix counts as a separator.
    bool isAtSeparator(const QString &path, const QString &prefix)
    {
        return prefix.endsWith(QLatin1Char('/')) || path.size() == prefix.size()
            || path.at(prefix.size()).unicode() <= '/';
    }
}

// A target directory other than "/" needs an item with a non-empty file path; only the root passes
// without one.
bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    if (targetFile.isEmpty() || targetDirectory.isEmpty()) {
        return false;
    }
    if (targetDirectoryItem && !targetDirectoryItem->_file.isEmpty()) {
        return true;
    }
    return targetDirectory == QLatin1String("/");
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &options)
{
    _singleItemDiscoveryOptions = options;
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngineLocal().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        QStringList list(_localDiscoveryPaths.begin(), _localDiscoveryPaths.end());
        qCDebug(lcEngineLocal) << "paths to discover locally" << list;
    }

    // Erases entries covered by an earlier one. In "a", "a b", "a/c" the space sorts before '/',
    // so "a b" stands between the others; dropping both leaves "a" as the direct predecessor that
    // shouldDiscoverLocally tests.
    QString prev;
    auto it = _localDiscoveryPaths.begin();
    while (it != _localDiscoveryPaths.end()) {
        if (!prev.isNull() && it->startsWith(prev) && isAtSeparator(*it, prev)) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            prev = *it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::FilesystemOnly) {
        return true;
    }

    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        if (it->size() == path.size() || path.isEmpty()) {
            return true;
        }
        // Entries sharing the prefix are adjacent, but "a-b" sorts before "a/c", so the scan goes
        // on until a real '/' follows.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/')) {
                return true;
            }
        }
        // The predecessor needs no look: an entry covering this path would also have covered, and
        // so erased, the longer entry found here.
        qCDebug(lcEngineLocal) << path << "no local discovery needed";
        return false;
    }

    if (it != _localDiscoveryPaths.begin()) {
        const QString &q = *std::prev(it);
        if (path.startsWith(q)) {
            if (q.endsWith(QLatin1Char('/'))) {
                return true;
            }
            if (path.size() > q.size() && path.at(q.size()).unicode() <= '/') {
                return true;
            }
        }
    }
    qCDebug(lcEngineLocal) << path << "no local discovery needed";
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    const qint64 now = _touchedFilesClock.elapsed();
    const QString file = QDir::cleanPath(fn);
    auto it = _touchedFiles.begin();
    while (it != _touchedFiles.end() && now - it->first > touchedFileMaxAge) {
        it = _touchedFiles.erase(it);
    }
    _touchedFiles.emplace_hint(_touchedFiles.end(), now, file);
}

// Walks from the newest entry, so the latest touch decides. The age is checked again because
// expired entries stay until the next add or clear. `fn` is compared as given, against cleaned
// paths.
bool SyncEngine::wasFileTouched(const QString &fn) const
{
    const qint64 now = _touchedFilesClock.elapsed();
    for (auto it = _touchedFiles.rbegin(); it != _touchedFiles.rend(); ++it) {
        if (it->second == fn) {
            return now - it->first <= touchedFileMaxAge;
        }
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

} // namespace FHX
