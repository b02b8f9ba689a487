#pragma once

#include "rezirlib.h"

#include <QtCore/QObject>

struct rezir_file_stat_s;

namespace FHX {

// The backend of virtual files for one sync folder: the layer that lets the
// folder hold placeholders for remote files. Every virtual-files mode, "off"
// included, derives from this class.
class REZIR_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    // Classifies an entry found by local directory reading. When the entry is
    // one of this backend's placeholders, sets its type (and possibly
    // isMetadataMissing) and returns true; the reader then skips its own type
    // detection. The entry's path holds its bare name and its type is still
    // ItemTypeSkip. platformData is the directory-reading handle, which begins
    // with the FHX::Platform::DirectoryEntry of that same entry (its name and
    // its own metadata, links not followed).
    virtual bool statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData) = 0;
};

} // namespace FHX
