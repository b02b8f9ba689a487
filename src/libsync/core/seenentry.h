#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace FHX::FileSystem {

// What was seen of a local entry: by discovery, for a job that acts on it
// later, or by the last run, as its journal record keeps it. With a change
// time the figures are exact (nanoseconds, inode); without one (a record of
// an older journal) only whole seconds are known: a time of 0 or less was not
// known and is not compared. An inode of 0 was not known either. A folder's
// size and times never are compared, they change with what it holds.
struct SeenEntry
{
    bool isDirectory = false;
    qint64 size = 0;
    qint64 modtime = 0;
    qint32 modtimeNanoseconds = 0;
    // Nanoseconds since the Unix epoch; 0 when not known.
    qint64 changeTime = 0;
    qint64 birthTime = 0;
    quint64 inode = 0;
    // A virtual file's placeholder: whether it still is one is the
    // virtual-files backend's to tell, its size is not the file's.
    bool placeholder = false;
    // The checksum of the content last synced (type name, ':' and checksum);
    // empty when none is known.
    QByteArray checksumHeader;
};

// What became of a local entry since it was seen.
enum class LocalChange {
    // Nothing that tells a change.
    None,
    // Its content is still the one synced, but figures that tell a change
    // moved on (a change time, the fraction of a second, an inode), or the
    // record lacks them: the record is to be written again.
    MetadataOnly,
    // Another kind of entry, other content, or nothing tells that the
    // content is the same: what the user made here is to be kept.
    Content,
};

} // namespace FHX::FileSystem
