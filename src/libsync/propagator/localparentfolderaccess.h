#pragma once

#include <QtCore/QString>

namespace FHX {

class FernholdPropagator;

// A local job that changes the contents of a read-only folder makes it
// writable for the change and read-only again afterwards. This holds the
// folder that contains one path: when it is read-only it is made writable at
// construction, and it is made read-only again by restore() or, at the
// latest, on destruction. Both changes are announced through the
// propagator's touchedFile, so the file watcher does not take them for the
// user's.
class LocalParentFolderAccess
{
public:
    LocalParentFolderAccess(FernholdPropagator *propagator, const QString &fullPath);
    ~LocalParentFolderAccess();
    LocalParentFolderAccess(const LocalParentFolderAccess &) = delete;
    LocalParentFolderAccess &operator=(const LocalParentFolderAccess &) = delete;

    // Makes the folder read-only again when this made it writable; once.
    void restore();

private:
    FernholdPropagator *_propagator;
    QString _parentPath;
    bool _restoreReadOnly = false;
};

} // namespace FHX
