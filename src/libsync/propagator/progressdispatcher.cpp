/*
 * Hands out one lazily created object whose signals carry sync progress to the listeners, and
 * drops a progress report before it is emitted when the folder name is empty.
 */
#include "propagator/progressdispatcher.h"

#include "propagator/progressinfo.h"

namespace FHX {

ProgressDispatcher *ProgressDispatcher::_instance = nullptr;

ProgressDispatcher *ProgressDispatcher::instance()
{
    if (!_instance) {
        _instance = new ProgressDispatcher();
    }
    return _instance;
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher::~ProgressDispatcher() = default;

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty()) {
        return;
    }
    Q_EMIT progressInfo(folder, progress);
}

} // namespace FHX
