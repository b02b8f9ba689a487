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

// What a copy's tag gains where the name had to be cut: a blank and eight
// hex digits of a hash of what was cut.
inline constexpr qsizetype cutNameHashRoom = 9;

// The shortest name a copy is ever fitted to: its whole tag with a number
// and the hash, and 40 bytes for the extension and the start of the name it
// was made of. A copy of a name up to 49 bytes long fits whole.
inline constexpr qsizetype shortestCopyNameBytes = copyNameRoom + cutNameHashRoom + 40;

// The bytes below its folder that the jobs may take for an entry whose name
// takes `nameBytes`: its temporary download name, and a copy of it, fitted
// to the folder, that leaves the same room for its own jobs. As every copy
// is fitted to what its folder leaves, the room is the same for every short
// name: a copy taken in the deepest folder a name is taken in is taken there
// too, and so is a copy of that copy. Never more than maxMadeNameBytes, to
// which the jobs cut the names they make.
constexpr qsizetype jobNamesFootprint(qsizetype nameBytes)
{
    return qMax(nameBytes, qMin(qMax(nameBytes, shortestCopyNameBytes) + temporaryNameRoom, maxMadeNameBytes));
}

// The bytes the jobs' names may add to the path of an entry whose name takes
// `nameBytes`: discovery leaves them free below maxPathBytes.
constexpr qsizetype roomForJobNames(qsizetype nameBytes)
{
    return jobNamesFootprint(nameBytes) - nameBytes;
}

// The longest name the sync may make (for a copy) in a folder whose path,
// with its closing "/", takes `folderBytes`: one that leaves the jobs their
// room as well, so that discovery takes the copy as it takes any entry.
constexpr qsizetype maxMadeNameBytesIn(qsizetype folderBytes)
{
    return qMin(maxMadeNameBytes, maxPathBytes - folderBytes - temporaryNameRoom);
}

} // namespace FHX::NameLimits
