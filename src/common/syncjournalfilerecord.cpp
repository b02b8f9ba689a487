/*
 * Cuts the numeric part out of a file id and compares two records field by field.
 */
#include "common/syncjournalfilerecord.h"

#include "common/utility.h"

namespace FHX {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    qsizetype digits = 0;
    // Stops at the first non-digit: "00012abc" gives "00012", and an id that starts with a letter
    // gives an empty result.
    while (digits < _fileId.size() && _fileId.at(digits) >= '0' && _fileId.at(digits) <= '9') {
        ++digits;
    }
    return _fileId.left(digits);
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    // Records that differ only in _modtimeNanoseconds or _changeTime still compare equal.
    return lhs._path == rhs._path
        && lhs._inode == rhs._inode
        && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type
        && lhs._etag == rhs._etag
        && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace FHX
