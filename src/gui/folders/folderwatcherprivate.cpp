#include "folders/folderwatcherprivate.h"

#include "folders/folderwatcher.h"
#include "folders/watcherthread.h"

namespace FHX {

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _thread(std::make_unique<WatcherThread>(path))
{
    // The thread emits from its own side, so all of these arrive queued on
    // the GUI thread, in the order they were sent.
    connect(_thread.get(), &WatcherThread::changed, _parent, qOverload<const QString &>(&FolderWatcher::changeDetected));
    connect(_thread.get(), &WatcherThread::lostChanges, _parent, &FolderWatcher::lostChanges);
    connect(_thread.get(), &WatcherThread::watchLimitReached, _parent, &FolderWatcher::watchLimitReached);
    connect(_thread.get(), &WatcherThread::ready, this, [this]() { _ready.storeRelease(1); });
    _thread->start(QThread::InheritPriority);
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _thread->stop();
    _thread->wait();
}

bool FolderWatcherPrivate::isReady() const
{
    return _ready.loadAcquire() != 0;
}

} // namespace FHX
