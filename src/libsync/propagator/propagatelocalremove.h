#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QSet>
#include <QtCore/QString>

namespace FHX {

// Removes a local file or directory that discovery decided to remove locally,
// as a rule because it is gone from the server. Moves it to the trash where
// that is wanted and possible, else deletes it; removes a directory tree
// entry by entry and keeps the journal in step with what was really removed.
// Finishes inside start.
class TESSARINESYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Full local paths of entries inside the removed tree that go to the
    // trash instead: discovery marked them to be kept. Filled while the job
    // tree is built.
    QSet<QString> trashBinPaths;

public Q_SLOTS:
    void start() override;

private:
    // Removes the tree at the item's path followed by `path`; true when
    // every entry went.
    bool removeRecursively(const QString &path);

    bool trashRequested = false;
};

} // namespace FHX
