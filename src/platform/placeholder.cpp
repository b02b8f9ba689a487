/*
 * Keeps the placeholder state of files and folders in one extended attribute and creates,
 * converts, updates, pins and releases such entries. A path is resolved against the connected
 * roots and opened with O_PATH; from there the work goes through that descriptor, or through its
 * /proc/self/fd path where a system call refuses O_PATH. A change of state reads the whole record,
 * alters a copy and writes the copy back. Calls that fail for want of the owner's bits run again
 * inside withOwnerAccess, which lends those bits under one process-wide mutex. Where existing
 * content is dropped, the state is written first, so that a file without content can be told from
 * one full of zeros.
 */
#include "placeholder.h"

#include "platform/connectedroots.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QtEndian>

#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FHX::Platform {

// An O_PATH descriptor names the entry without opening its content, so it can be had without
// permission on the entry, but reading, writing or truncating through it fails.
// closeCloudFileHandle closes the descriptor and frees the struct.
struct CloudFileHandle
{
    int fd = -1; // O_PATH
    std::shared_ptr<const RootFolder> root; // keeps the root's folder open
};

namespace {

    // Linux allows "user." attributes on regular files and folders, and checks the entry's own
    // read and write bits for them. A file with no bits therefore refuses even its owner, which is
    // why access goes through withOwnerAccess.
    const char stateAttribute[] = "user.tessarine.placeholder";
    // Stored in byte 0. decodeState refuses any other number, so raising it makes entries written
    // before read as no placeholder.
    constexpr unsigned char stateVersion = 1;
    // These bits are stored on the disk in byte 1; giving one a new meaning would misread existing
    // entries.
    constexpr unsigned char flagInSync = 0x1;
    constexpr unsigned char flagDehydrated = 0x2;
    constexpr unsigned char flagPopulationPending = 0x4;
    // Byte 0 is the version, 1 the flags, 2 the pin state, 3 stays zero, and 4 to 7 hold the mode
    // in little-endian order. The identity follows from byte 8 to the end.
    constexpr int stateHeaderSize = 8;

    // Temporary grants of the owner's bits must not overlap: one would take the
    // bits back while another still needs them.
    QMutex ownerAccessMutex;

    // The mode matters only when the flags create a file. On failure errno is still that of the
    // last openat, and callers read it right after.
    int retryingOpenat(int dirFd, const char *path, int flags, mode_t mode = 0)
    {
        int fd;
        do {
            fd = ::openat(dirFd, path, flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // Opens a path below a connected root without leaving it and without
    // following any symbolic link on the way.
    int openBeneath(int rootFd, const QByteArray &relative, int flags)
    {
        // Zeroed because openat2 rejects a mode that is set without a creating flag, and unknown
        // fields that are not zero.
        open_how how{};
        how.flags = static_cast<quint64>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd;
        do {
            // syscall() reports failure as the C library's own wrappers do, with -1 and errno, so
            // the result can be tested like that of openat.
            fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof(how));
        } while (fd < 0 && errno == EINTR);
        return static_cast<int>(fd);
    }

    // With a root, the relative path starts at the root's own descriptor and so reaches the
    // entries underneath the mount. Without one, the path is opened as it stands, and links on the
    // way are followed; O_NOFOLLOW in the flags covers just the last component. The caller closes
    // the descriptor.
    int openResolved(const ResolvedPath &resolved, int flags)
    {
        if (resolved.root) {
            return openBeneath(resolved.root->fd(), resolved.relative, flags);
        }
        return retryingOpenat(AT_FDCWD, resolved.relative.constData(), flags);
    }

    // Packs the state without checking the identity's length; callers do that first. A state that
    // is in sync, dehydrated and pinned with mode 0644 gives 01 03 01 00 A4 01 00 00, followed by
    // the identity.
    QByteArray encodeState(const PlaceholderState &state)
    {
        QByteArray data(stateHeaderSize, '\0');
        data[0] = static_cast<char>(stateVersion);
        unsigned char flags = 0;
        if (state.inSync) {
            flags |= flagInSync;
        }
        if (state.dehydrated) {
            flags |= flagDehydrated;
        }
        if (state.populationPending) {
            flags |= flagPopulationPending;
        }
        data[1] = static_cast<char>(flags);
        data[2] = static_cast<char>(static_cast<std::uint32_t>(state.pinState));
        // The fixed byte order makes the attribute readable on a machine of either order.
        qToLittleEndian<quint32>(state.mode & 07777, data.data() + 4);
        return data + state.identity;
    }

    // Leaves `*state` untouched when it returns false. Exactly eight bytes are valid and mean an
    // empty identity; unknown flag bits are ignored.
    bool decodeState(const QByteArray &data, PlaceholderState *state)
    {
        if (data.size() < stateHeaderSize || static_cast<unsigned char>(data[0]) != stateVersion) {
            return false;
        }
        const auto flags = static_cast<unsigned char>(data[1]);
        const auto pin = static_cast<unsigned char>(data[2]);
        // A number above Inherit has no meaning in the enum, so the whole record is refused before
        // the cast.
        if (pin > static_cast<unsigned char>(CloudPinState::Inherit)) {
            return false;
        }
        state->inSync = flags & flagInSync;
        state->dehydrated = flags & flagDehydrated;
        state->populationPending = flags & flagPopulationPending;
        state->pinState = static_cast<CloudPinState>(pin);
        state->mode = qFromLittleEndian<quint32>(data.constData() + 4) & 07777;
        state->identity = data.mid(stateHeaderSize);
        return true;
    }

    // Fills `*st` and returns 0, or returns the errno. AT_EMPTY_PATH makes the call describe the
    // descriptor itself, which works for O_PATH too; the descriptor of a symbolic link describes
    // the link.
    int fileMode(int fd, struct stat *st)
    {
        return ::fstatat(fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    // The bits a new file gets: 0666 less the process's umask, read without
    // changing it (umask() would change it for every thread for a moment).
    mode_t defaultFileMode()
    {
        // Worked out on the first call and kept, so a later change of the umask has no effect
        // here. Initialisation of a local static is thread-safe in C++.
        static const mode_t mode = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("Umask:")) {
                        bool ok = false;
                        // The field is octal: a mask of 0022 gives 0666 & ~0022 = 0644.
                        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                        if (ok) {
                            return static_cast<mode_t>(0666 & ~mask);
                        }
                    }
                }
            }
            // Used when the status file cannot be opened or has no readable Umask line.
            return static_cast<mode_t>(0644);
        }();
        return mode;
    }

    // Sets access and modification time to the same whole second. It goes by path because futimens
    // refuses an O_PATH descriptor; with flags 0 the /proc link is followed to the entry.
    int setTimes(int fd, qint64 modificationTime)
    {
        const struct timespec times[2] = {{static_cast<time_t>(modificationTime), 0}, {static_cast<time_t>(modificationTime), 0}};
        const QByteArray path = fdPath(fd);
        return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0 ? 0 : errno;
    }

    // Emptying and growing again frees every block, the partly used last one
    // too (punching a hole keeps that one).
    int punchWhole(int writableFd, off_t size)
    {
        // The second call leaves one hole that reads as zeros. `size` must be taken before the
        // first call, which sets the length to 0; if the second fails, the file stays empty.
        if (::ftruncate(writableFd, 0) != 0 || ::ftruncate(writableFd, size) != 0) {
            return errno;
        }
        return 0;
    }

    // Builds the whole entry on the descriptor and gives it its name last. Relies on
    // createPlaceholdersInFolder having checked the name, the size and the identity's length.
    int createOneFile(int dirFd, const PlaceholderCreateEntry &entry)
    {
        const QByteArray name = QFile::encodeName(entry.relativeName);
        // Made unnamed and linked in when complete: nobody ever sees a file with
        // its size set that is not yet known as dehydrated.
        int fd = retryingOpenat(dirFd, ".", O_TMPFILE | O_WRONLY, 0600);
        // Decides how the file is finished and undone: an unnamed one must be linked in and
        // vanishes on close if that does not happen, a named one must be unlinked on failure.
        const bool unnamed = fd >= 0;
        if (!unnamed) {
            // Taken when the unnamed file could not be made, for instance on a filesystem without
            // O_TMPFILE. O_EXCL gives EEXIST for a taken name, so the clean-up below can remove
            // only a file made here.
            fd = retryingOpenat(dirFd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
            if (fd < 0) {
                return errno;
            }
        }
        PlaceholderState state;
        state.dehydrated = true;
        state.inSync = entry.flags & PlaceholderCreateMarkInSync;
        // The file on the disk ends with no bits at all; this is the mode it shows while it is
        // served.
        state.mode = defaultFileMode();
        state.identity = entry.identity;
        const QByteArray encoded = encodeState(state);
        int error = 0;
        // The attribute must be set before fchmod takes the bits away, since writing a "user."
        // attribute needs write permission on the file even through an open descriptor.
        if (::ftruncate(fd, entry.size) != 0
            || ::fsetxattr(fd, stateAttribute, encoded.constData(), encoded.size(), 0) != 0
            || ::fchmod(fd, 0) != 0) {
            error = errno;
        }
        if (!error) {
            // Set after ftruncate, which would otherwise leave the current time as the
            // modification time.
            const struct timespec times[2] = {{static_cast<time_t>(entry.modificationTime), 0},
                {static_cast<time_t>(entry.modificationTime), 0}};
            if (::futimens(fd, times) != 0) {
                error = errno;
            }
        }
        if (!error && unnamed) {
            const QByteArray path = fdPath(fd);
            // Linking through the /proc path with AT_SYMLINK_FOLLOW needs no special capability,
            // unlike linking the descriptor directly. linkat does not replace an existing entry: a
            // taken name gives EEXIST.
            if (::linkat(AT_FDCWD, path.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
                error = errno;
            }
        }
        ::close(fd);
        if (error && !unnamed) {
            ::unlinkat(dirFd, name.constData(), 0);
        }
        return error;
    }

    // mkdirat fails on a taken name, so the removal at the end concerns only a folder made by this
    // call. The folder keeps its ordinary permission bits, unlike a dehydrated file.
    int createOneFolder(int dirFd, const PlaceholderCreateEntry &entry)
    {
        const QByteArray name = QFile::encodeName(entry.relativeName);
        if (::mkdirat(dirFd, name.constData(), 0777) != 0) {
            return errno;
        }
        const int fd = retryingOpenat(dirFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            return errno;
        }
        PlaceholderState state;
        state.inSync = entry.flags & PlaceholderCreateMarkInSync;
        // Population on demand is the default; the flag switches it off.
        state.populationPending = !(entry.flags & PlaceholderCreateDisableOnDemandPopulation);
        int error = 0;
        if (const auto written = writePlaceholderStateOfFd(fd, state); !written) {
            error = written.error().code;
        } else {
            error = setTimes(fd, entry.modificationTime);
        }
        ::close(fd);
        if (error) {
            ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
        }
        return error;
    }

    // A listing of the folder open at `dirFd` (O_PATH will do), or null with
    // `*error` set.
    DIR *openListing(int dirFd, int *error)
    {
        // An O_PATH descriptor cannot be listed, so the folder is opened again for reading. This
        // also gives each listing a read position of its own.
        const int listFd = retryingOpenat(dirFd, ".", O_RDONLY | O_DIRECTORY);
        if (listFd < 0) {
            *error = errno;
            return nullptr;
        }
        // On success the DIR owns `listFd` and closedir closes it; on failure it still has to be
        // closed here.
        DIR *dir = ::fdopendir(listFd);
        if (!dir) {
            *error = errno;
            ::close(listFd);
        }
        return dir;
    }

    // Handles what lies below the folder, not the folder itself. Folders that are no placeholders
    // are still descended into. An entry that cannot be opened is passed over, while a failed
    // write or listing is remembered and the walk goes on. Each level holds two descriptors open,
    // the listing and the current entry.
    int setPinRecursively(int dirFd, CloudPinState pin)
    {
        int openError = 0;
        DIR *dir = openListing(dirFd, &openError);
        if (!dir) {
            return openError;
        }
        int error = 0;
        while (dirent *entry = ::readdir(dir)) {
            // Some filesystems do not fill in d_type, so this is only an early way out; the
            // fileMode check below sorts out the rest.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0
                || entry->d_type == DT_LNK) {
                continue;
            }
            const int fd = retryingOpenat(dirFd, entry->d_name, O_PATH | O_NOFOLLOW);
            if (fd < 0) {
                continue;
            }
            struct stat st;
            if (fileMode(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                if (auto state = readPlaceholderStateOfFd(fd)) {
                    // The attribute is replaced as a whole, so the copy has to carry the other
                    // fields along.
                    PlaceholderState changed = *state;
                    changed.pinState = pin;
                    if (const auto written = writePlaceholderStateOfFd(fd, changed); !written && !error) {
                        error = written.error().code;
                    }
                }
                if (S_ISDIR(st.st_mode)) {
                    if (const int inner = setPinRecursively(fd, pin); inner && !error) {
                        error = inner;
                    }
                }
            }
            ::close(fd);
        }
        ::closedir(dir);
        return error;
    }

    // Clears the placeholder state of the entry at `fd`, when it has one.
    int clearPlaceholderState(int fd)
    {
        const QByteArray path = fdPath(fd);
        const int error = withOwnerAccess(fd, [&] {
            return ::removexattr(path.constData(), stateAttribute) == 0 ? 0 : errno;
        });
        // No attribute, or a filesystem that cannot hold one, is already the wanted result.
        return error == ENODATA || error == ENOTSUP ? 0 : error;
    }

    // Releases the placeholders in the folder open at `dirFd` (O_PATH will
    // do). `*removed` tells whether anything in it went, `*empty` whether it
    // holds nothing any more. Returns the first failure; the walk goes on.
    int releaseFolder(int dirFd, bool *removed, bool *empty)
    {
        *removed = false;
        *empty = false;
        int openError = 0;
        DIR *dir = openListing(dirFd, &openError);
        if (!dir) {
            return openError;
        }
        // Listed first: the walk removes entries.
        std::vector<QByteArray> names;
        while (dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);

        int firstError = 0;
        // Keeps the first error and ignores 0, so results can be passed in unchecked.
        const auto note = [&firstError](int error) {
            if (error && !firstError) {
                firstError = error;
            }
        };
        // Counts the entries that stay, including those that could not be opened or examined. One
        // of them is enough to keep the parent folder from counting as empty.
        std::size_t kept = 0;
        for (const QByteArray &name : names) {
            const int fd = retryingOpenat(dirFd, name.constData(), O_PATH | O_NOFOLLOW);
            if (fd < 0) {
                note(errno);
                ++kept;
                continue;
            }
            struct stat st;
            if (const int error = fileMode(fd, &st)) {
                note(error);
                ++kept;
                ::close(fd);
                continue;
            }
            // Starts as "no placeholder", so links, sockets and the like are kept and nothing is
            // cleared on them.
            Result<PlaceholderState, SystemError> state = SystemError{notAPlaceholderError};
            if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
                state = readPlaceholderStateOfFd(fd);
            }
            bool goes = false;
            if (S_ISREG(st.st_mode)) {
                // A dehydrated file holds nothing but what the provider would
                // have fetched; without its bits nobody has written to it.
                goes = state && state->dehydrated && (st.st_mode & 07777) == 0;
            } else if (S_ISDIR(st.st_mode)) {
                bool removedInside = false;
                bool emptyNow = false;
                // The inside goes first, because a folder can be removed only when empty and the
                // decision below depends on what went. If a placeholder folder holds one
                // dehydrated file, the file goes, `removedInside` and `emptyNow` become true, and
                // the folder goes too. With an ordinary file beside it, the folder stays and loses
                // its state.
                note(releaseFolder(fd, &removedInside, &emptyNow));
                *removed = *removed || removedInside;
                // A folder the provider made and that held only what went, or
                // was never listed, goes too; one that was empty on its own
                // stays.
                goes = state && emptyNow && (removedInside || state->populationPending);
            }
            if (goes) {
                if (::unlinkat(dirFd, name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) {
                    *removed = true;
                } else {
                    // An entry that could not be removed keeps its state, so a dehydrated file is
                    // still recognisable as one.
                    note(errno);
                    ++kept;
                }
            } else {
                // A state is present here only for a regular file or folder whose record could be
                // read.
                if (state) {
                    note(clearPlaceholderState(fd));
                }
                ++kept;
            }
            ::close(fd);
        }
        *empty = kept == 0;
        return firstError;
    }

} // namespace

// The path is valid in this process and only while `fd` is open. A call through it reaches the
// entry itself and has its permissions checked anew.
QByteArray fdPath(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

// `operation` may run twice, so it must be repeatable and return an errno or 0. It must not call
// withOwnerAccess itself: the second run happens with the mutex held, and the mutex is not
// recursive.
int withOwnerAccess(int fd, const std::function<int()> &operation)
{
    int error = operation();
    // For root, missing owner bits are not what caused the refusal, so lending them would not
    // help.
    if (error != EACCES || ::geteuid() == 0) {
        return error;
    }
    QMutexLocker lock(&ownerAccessMutex);
    struct stat st;
    // Only the owner may change the bits, and only files and folders can carry the attribute. The
    // original error is returned, not one of this check.
    if (fileMode(fd, &st) != 0 || st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return error;
    }
    const mode_t bits = st.st_mode & 07777;
    // With both bits present the refusal has another cause, and a second try would fail the same
    // way.
    if ((bits & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) {
        return error;
    }
    const QByteArray path = fdPath(fd);
    // Adds to the bits instead of replacing them: 0 becomes 0600 and 0444 becomes 0644 until the
    // operation is over.
    if (::chmod(path.constData(), bits | S_IRUSR | S_IWUSR) != 0) {
        return error;
    }
    // A descriptor opened by the operation keeps its access after the bits are restored;
    // dropFileContent depends on this.
    error = operation();
    ::chmod(path.constData(), bits);
    return error;
}

// Reads by path because fgetxattr refuses an O_PATH descriptor.
Result<PlaceholderState, SystemError> readPlaceholderStateOfFd(int fd)
{
    const QByteArray path = fdPath(fd);
    // Room for the longest record that writePlaceholderStateOfFd accepts, 8 + 4096 = 4104 bytes.
    QByteArray data(stateHeaderSize + maxPlaceholderIdentityLength, Qt::Uninitialized);
    ssize_t length = -1;
    const int error = withOwnerAccess(fd, [&] {
        length = ::getxattr(path.constData(), stateAttribute, data.data(), data.size());
        return length < 0 ? errno : 0;
    });
    if (error) {
        // A filesystem without such attributes holds no placeholders, so callers need to test for
        // one code only. ENODATA already is that code.
        return SystemError{error == ENOTSUP ? notAPlaceholderError : error};
    }
    // The buffer was not initialised; without the cut its unused rest would become part of the
    // identity.
    data.truncate(length);
    PlaceholderState state;
    if (!decodeState(data, &state)) {
        // Not ours to read: treated as no placeholder rather than guessed at.
        return SystemError{notAPlaceholderError};
    }
    return state;
}

Result<void, SystemError> writePlaceholderStateOfFd(int fd, const PlaceholderState &state)
{
    // Keeps the record within the buffer that readPlaceholderStateOfFd offers; a longer one could
    // be written but not read back.
    if (state.identity.size() > maxPlaceholderIdentityLength) {
        return SystemError{EINVAL};
    }
    const QByteArray path = fdPath(fd);
    const QByteArray data = encodeState(state);
    const int error = withOwnerAccess(fd, [&] {
        // Flags of 0 create the attribute or replace the existing one.
        return ::setxattr(path.constData(), stateAttribute, data.constData(), data.size(), 0) == 0 ? 0 : errno;
    });
    if (error) {
        return SystemError{error};
    }
    return {};
}

// The caller must have written the dehydrated state before this, with the mode in it, since the
// bits on the disk are lost here.
int dropFileContent(int fd)
{
    const QByteArray path = fdPath(fd);
    struct stat st;
    // Size and times are taken now because the steps below change them.
    if (const int error = fileMode(fd, &st)) {
        return error;
    }
    int writable = -1;
    const int opened = withOwnerAccess(fd, [&] {
        // Opened anew for writing, as an O_PATH descriptor cannot truncate. The descriptor stays
        // usable once the file has no bits.
        writable = retryingOpenat(AT_FDCWD, path.constData(), O_WRONLY);
        return writable < 0 ? errno : 0;
    });
    if (opened) {
        return opened;
    }
    // Bits first: from here on nobody outside the mount opens it again.
    int error = ::fchmod(writable, 0) == 0 ? 0 : errno;
    if (!error) {
        error = punchWhole(writable, st.st_size);
    }
    // Dropping the content is no change of the file: its times stay.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && ::futimens(writable, times) != 0) {
        error = errno;
    }
    ::close(writable);
    return error;
}

// The caller owns the handle and gives it back with closeCloudFileHandle.
Result<CloudFileHandle *, SystemError> openCloudFileHandle(const QString &path)
{
    if (path.isEmpty()) {
        return SystemError{ENOENT};
    }
    ResolvedPath resolved = ConnectedRoots::resolve(path);
    // Together these flags open a symbolic link itself instead of failing on it.
    const int fd = openResolved(resolved, O_PATH | O_NOFOLLOW);
    if (fd < 0) {
        return SystemError{errno};
    }
    // The handle shares the root, so the root's folder outlives this call.
    return new CloudFileHandle{fd, std::move(resolved.root)};
}

void closeCloudFileHandle(CloudFileHandle *handle)
{
    if (handle) {
        ::close(handle->fd);
        delete handle;
    }
}

CloudFileAttributes cloudFileAttributes(const QString &path)
{
    CloudFileAttributes result;
    const ResolvedPath resolved = ConnectedRoots::resolve(path);
    const int fd = openResolved(resolved, O_PATH | O_NOFOLLOW);
    if (fd < 0) {
        return result;
    }
    struct stat st;
    if (fileMode(fd, &st) != 0) {
        ::close(fd);
        return result;
    }
    std::uint32_t word = S_ISDIR(st.st_mode) ? FileAttributeDirectory : 0;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // Any failure to read the state leaves the entry reported as a plain one. A dehydrated,
        // pinned file gives 0x400 + 0x200 + 0x400000 + 0x80000 = 0x480600.
        if (const auto state = readPlaceholderStateOfFd(fd)) {
            word |= FileAttributeReparsePoint;
            result.reparseTag = CloudReparseTag;
            if (state->dehydrated && S_ISREG(st.st_mode)) {
                word |= FileAttributeSparseFile | FileAttributeRecallOnDataAccess;
            }
            // The other pin states have no bit in the word.
            if (state->pinState == CloudPinState::Pinned) {
                word |= FileAttributePinned;
            } else if (state->pinState == CloudPinState::Unpinned) {
                word |= FileAttributeUnpinned;
            }
        }
    }
    ::close(fd);
    // The normal bit stands alone: it is used only when no other bit applies.
    result.attributes = word ? word : FileAttributeNormal;
    return result;
}

Result<PlaceholderState, SystemError> readPlaceholderState(const CloudFileHandle *handle)
{
    if (!handle) {
        return SystemError{EBADF};
    }
    return readPlaceholderStateOfFd(handle->fd);
}

Result<PlaceholderState, SystemError> readPlaceholderState(const QString &path)
{
    auto handle = openCloudFileHandle(path);
    if (!handle) {
        return handle.error();
    }
    auto state = readPlaceholderState(*handle);
    // The state holds its own data, so the handle can go before it is returned.
    closeCloudFileHandle(*handle);
    return state;
}

Result<void, SystemError> readPlaceholderBasicInfo(const CloudFileHandle *handle, void *buffer, std::uint32_t length,
    std::uint32_t *returned)
{
    *returned = 0;
    const auto state = readPlaceholderState(handle);
    if (!state) {
        return state.error();
    }
    // The header ends where the identity begins, at 28 bytes, not at the padded size of the
    // struct. An identity of 10 bytes needs 38.
    const std::uint32_t needed = placeholderBasicInfoHeaderSize + static_cast<std::uint32_t>(state->identity.size());
    if (length < needed) {
        return SystemError{ERANGE};
    }
    struct stat st;
    if (const int error = fileMode(handle->fd, &st)) {
        return SystemError{error};
    }
    PlaceholderBasicInfo info{};
    info.pinState = static_cast<std::uint32_t>(state->pinState);
    info.inSyncState = static_cast<std::uint32_t>(state->inSync ? CloudInSyncState::InSync : CloudInSyncState::NotInSync);
    info.fileId = static_cast<std::int64_t>(st.st_ino);
    // If the root cannot be examined, its id stays 0, as for an entry outside any root.
    if (handle->root) {
        struct stat rootSt;
        if (fileMode(handle->root->fd(), &rootSt) == 0) {
            info.syncRootFileId = static_cast<std::int64_t>(rootSt.st_ino);
        }
    }
    info.fileIdentityLength = static_cast<std::uint32_t>(state->identity.size());
    // Copied bytewise, so the caller's buffer needs no alignment, and without the struct's tail,
    // which may lie beyond the buffer.
    std::memcpy(buffer, &info, placeholderBasicInfoHeaderSize);
    std::memcpy(static_cast<char *>(buffer) + placeholderBasicInfoHeaderSize, state->identity.constData(), state->identity.size());
    *returned = needed;
    return {};
}

Result<void, SystemError> createPlaceholders(const QString &baseFolder, PlaceholderCreateEntry *entries, std::uint32_t count,
    std::uint32_t *processed)
{
    if (processed) {
        *processed = 0;
    }
    const ResolvedPath resolved = ConnectedRoots::resolve(baseFolder);
    const int dirFd = openResolved(resolved, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (dirFd < 0) {
        const int error = errno;
        // No entry was tried, so `*processed` stays 0, yet each entry still carries the reason.
        for (std::uint32_t i = 0; i < count; ++i) {
            entries[i].result = error;
        }
        return SystemError{error};
    }
    auto result = createPlaceholdersInFolder(dirFd, entries, count, processed);
    ::close(dirFd);
    return result;
}

Result<void, SystemError> createPlaceholdersInFolder(int folderFd, PlaceholderCreateEntry *entries, std::uint32_t count,
    std::uint32_t *processed)
{
    if (processed) {
        *processed = 0;
    }
    int firstError = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        PlaceholderCreateEntry &entry = entries[i];
        // One name below the base folder, nothing that climbs out of it.
        if (entry.relativeName.isEmpty() || entry.relativeName.contains(QLatin1Char('/'))
            || entry.relativeName == QLatin1String(".") || entry.relativeName == QLatin1String("..")
            || (!entry.isDirectory && entry.size < 0) || entry.identity.size() > maxPlaceholderIdentityLength) {
            // Refused before anything touches the disk; "a/b" and ".." end here, and so does a
            // file with a negative size.
            entry.result = EINVAL;
        } else {
            entry.result = entry.isDirectory ? createOneFolder(folderFd, entry) : createOneFile(folderFd, entry);
        }
        // Remembers the first failure and carries on; callers find the others in each entry's
        // `result`.
        if (entry.result && !firstError) {
            firstError = entry.result;
        }
        if (processed) {
            ++*processed;
        }
    }
    if (firstError) {
        return SystemError{firstError};
    }
    return {};
}

Result<void, SystemError> convertToPlaceholder(const CloudFileHandle *handle, const QByteArray &identity, std::uint32_t flags)
{
    if (!handle) {
        return SystemError{EBADF};
    }
    struct stat st;
    if (const int error = fileMode(handle->fd, &st)) {
        return SystemError{error};
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return SystemError{EINVAL};
    }
    PlaceholderState state;
    // An existing placeholder keeps its pin state, mode and other flags; the identity is replaced
    // even by an empty one. An error other than "no placeholder" ends the call, so that a state
    // that could not be read is not overwritten.
    if (auto existing = readPlaceholderStateOfFd(handle->fd)) {
        state = *existing;
    } else if (existing.error().code != notAPlaceholderError) {
        return existing.error();
    } else {
        // Remembers the bits the entry has now, because dropFileContent takes them from the file.
        state.mode = st.st_mode & 07777;
    }
    state.identity = identity;
    if (flags & PlaceholderConvertMarkInSync) {
        state.inSync = true;
    }
    if (S_ISDIR(st.st_mode)) {
        if (flags & PlaceholderConvertEnableOnDemandPopulation) {
            state.populationPending = true;
        }
        // Tested second, so it wins when both flags are given.
        if (flags & PlaceholderConvertAlwaysFull) {
            state.populationPending = false;
        }
    }
    // A file that is already dehydrated has nothing to drop, and the flag has no effect on
    // folders.
    const bool dehydrate = S_ISREG(st.st_mode) && (flags & PlaceholderConvertDehydrate) && !state.dehydrated;
    if (dehydrate) {
        state.dehydrated = true;
    }
    // The state first: a dehydrated file must never be without it.
    if (auto written = writePlaceholderStateOfFd(handle->fd, state); !written) {
        return written.error();
    }
    if (dehydrate) {
        if (const int error = dropFileContent(handle->fd)) {
            return SystemError{error};
        }
    }
    return {};
}

Result<void, SystemError> updatePlaceholder(const CloudFileHandle *handle, const PlaceholderMetadata *metadata,
    const QByteArray &identity, const PlaceholderRange *dehydrateRanges, std::uint32_t rangeCount, std::uint32_t flags)
{
    if (!handle) {
        return SystemError{EBADF};
    }
    auto existing = readPlaceholderStateOfFd(handle->fd);
    if (!existing) {
        return existing.error();
    }
    PlaceholderState state = *existing;
    struct stat st;
    if (const int error = fileMode(handle->fd, &st)) {
        return SystemError{error};
    }
    const bool isFile = S_ISREG(st.st_mode);
    const bool dehydrate = isFile && (flags & PlaceholderUpdateDehydrate);
    off_t size = st.st_size;
    // A new size counts only for a file that is dehydrated or is about to be. For a file with its
    // content on the disk it is ignored, since applying it would cut or extend real data.
    if (metadata && metadata->size >= 0 && isFile && (state.dehydrated || dehydrate)) {
        size = metadata->size;
    }
    if (dehydrate) {
        // Only the whole content can go: a file is dehydrated or it is not.
        bool coversAll = st.st_size == 0;
        // One range has to cover the file by itself; ranges are not added up. For 100 bytes,
        // offset 0 with length 100 passes, while 0 to 50 and 50 to 100 together give EINVAL. An
        // empty file needs no range.
        for (std::uint32_t i = 0; i < rangeCount && dehydrateRanges; ++i) {
            if (dehydrateRanges[i].offset == 0 && dehydrateRanges[i].length >= st.st_size) {
                coversAll = true;
            }
        }
        if (!coversAll) {
            return SystemError{EINVAL};
        }
    }
    if (!identity.isEmpty()) {
        state.identity = identity;
    }
    if (flags & PlaceholderUpdateMarkInSync) {
        state.inSync = true;
    }
    // Tested after the marking flag, so clearing wins when both are given.
    if (flags & PlaceholderUpdateClearInSync) {
        state.inSync = false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (flags & PlaceholderUpdateEnableOnDemandPopulation) {
            state.populationPending = true;
        }
        // Disabling likewise wins over enabling.
        if (flags & PlaceholderUpdateDisableOnDemandPopulation) {
            state.populationPending = false;
        }
    }
    const bool wasDehydrated = state.dehydrated;
    // The mode is taken only at the change to dehydrated. A file that already is dehydrated has no
    // bits on the disk, and reading them again would replace the remembered mode with 0.
    if (dehydrate && !wasDehydrated) {
        state.mode = st.st_mode & 07777;
        state.dehydrated = true;
    }
    if (auto written = writePlaceholderStateOfFd(handle->fd, state); !written) {
        return written.error();
    }
    if (dehydrate && !wasDehydrated) {
        if (const int error = dropFileContent(handle->fd)) {
            return SystemError{error};
        }
    }
    // Runs after the content was dropped, which keeps the old size. The file has no bits by then,
    // so truncating by path needs the owner's access lent.
    if (isFile && state.dehydrated && size != st.st_size) {
        const QByteArray path = fdPath(handle->fd);
        const int error = withOwnerAccess(handle->fd, [&] {
            return ::truncate(path.constData(), size) == 0 ? 0 : errno;
        });
        if (error) {
            return SystemError{error};
        }
    }
    // Comes last because truncating sets the modification time to now.
    if (metadata && metadata->modificationTime > 0) {
        if (const int error = setTimes(handle->fd, metadata->modificationTime)) {
            return SystemError{error};
        }
    }
    return {};
}

Result<void, SystemError> setPlaceholderPinState(const CloudFileHandle *handle, CloudPinState pinState, std::uint32_t flags)
{
    if (!handle) {
        return SystemError{EBADF};
    }
    // A caller can cast any number to the enum, and decodeState would later refuse a record
    // holding one above Inherit.
    if (static_cast<std::uint32_t>(pinState) > static_cast<std::uint32_t>(CloudPinState::Inherit)) {
        return SystemError{EINVAL};
    }
    // Read even when only the descendants are to change, so an item that is no placeholder fails
    // before anything is altered.
    auto state = readPlaceholderStateOfFd(handle->fd);
    if (!state) {
        return state.error();
    }
    if (!(flags & PinStateRecurseOnly)) {
        PlaceholderState changed = *state;
        changed.pinState = pinState;
        if (auto written = writePlaceholderStateOfFd(handle->fd, changed); !written) {
            return written.error();
        }
    }
    if (flags & (PinStateRecurse | PinStateRecurseOnly)) {
        struct stat st;
        // For a file the recursion flags do nothing and are no error.
        if (fileMode(handle->fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (const int error = setPinRecursively(handle->fd, pinState)) {
                return SystemError{error};
            }
        }
    }
    return {};
}

Result<void, SystemError> releasePlaceholders(const QString &root)
{
    // The resolved path lives until the end of this statement, which keeps the root's folder open
    // for the call; afterwards `rootFd` stands on its own.
    const int rootFd = openResolved(ConnectedRoots::resolve(root), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (rootFd < 0) {
        return SystemError{errno};
    }
    bool removed = false;
    bool empty = false;
    int error = releaseFolder(rootFd, &removed, &empty);
    // The root's state is cleared even when the walk reported a failure, but the walk's error is
    // the one returned. The root folder itself stays, whatever `empty` says.
    if (const int cleared = clearPlaceholderState(rootFd); cleared && !error) {
        error = cleared;
    }
    ::close(rootFd);
    if (error) {
        return SystemError{error};
    }
    return {};
}

} // namespace FHX::Platform
