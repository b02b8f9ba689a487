#pragma once

// The limits the local file systems set on names and paths, and the room the
// sync's jobs need below them. Counted in bytes of UTF-8, the encoding of
// names on disk here: a name of many-byte characters reaches a limit long
// before its count of characters does.
//
// The jobs give a file names of their own while they work on it: a download
// is written to a hidden temporary file beside its target, a file changed on
// both sides is moved aside to a conflict copy. Those names are longer than
// the file's own, so a path that only just fits would fail on every run with
// "File name too long"; discovery keeps that room free instead (see
// roomForJobNames).

#include <QtCore/QtGlobal>

#include <climits>

namespace FHX::NameLimits {

// The longest name a local file system takes.
inline constexpr qsizetype maxNameBytes = NAME_MAX;

// The longest path the system calls take: PATH_MAX counts the terminating NUL.
inline constexpr qsizetype maxPathBytes = PATH_MAX - 1;

// The longest name the sync makes up itself (copies, temporary files): one
// byte below the file systems' limit keeps it within the sync's own limit of
// names in UTF-16 units as well, since UTF-8 never needs fewer bytes than
// UTF-16 needs units.
inline constexpr qsizetype maxMadeNameBytes = maxNameBytes - 1;

// What a temporary download name adds: "." before the name and ".~" with up
// to four hex digits after it.
inline constexpr qsizetype temporaryNameRoom = 7;

// What a conflict or case-clash copy's name adds: the tag
// " (conflicted copy yyyy-MM-dd hhmmss)" of 36 bytes, and a number of up to
// three digits that tells it from other copies of the same second. A user's
// name in the tag, or a larger number, is fitted into the room by cutting the
// name (see Utility::makeConflictFileName).
inline constexpr qsizetype copyNameRoom = 36 + 4;

// The bytes the jobs' names may add to the path of an entry whose name takes
// `nameBytes`: discovery leaves them free below maxPathBytes. Never more than
// up to maxMadeNameBytes, to which the jobs cut the names they make.
constexpr qsizetype roomForJobNames(qsizetype nameBytes)
{
    return qBound(qsizetype(0), maxMadeNameBytes - nameBytes, qMax(temporaryNameRoom, copyNameRoom));
}

// The longest name the sync may make (for a copy) in a folder whose path,
// with its closing "/", takes `folderBytes`: one that leaves the jobs their
// room as well, so that discovery takes the copy as it takes any entry.
constexpr qsizetype maxMadeNameBytesIn(qsizetype folderBytes)
{
    return maxPathBytes - folderBytes >= maxMadeNameBytes ? maxMadeNameBytes : maxPathBytes - folderBytes - roomForJobNames(0);
}

} // namespace FHX::NameLimits
