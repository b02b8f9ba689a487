/*
 * Identifies the user by effective id, taking the login name from the password database and
 * building the identifier from the number alone, without a lookup.
 */
#include "currentuser.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <cerrno>

#include <pwd.h>
#include <unistd.h>

namespace FHX::Platform {

Result<QString, SystemError> currentUserName()
{
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        size = 1024;
    }
    QByteArray buffer(size, Qt::Uninitialized);
    for (;;) {
        struct passwd entry;
        struct passwd *found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // The entry's strings did not fit: double the buffer and ask again, 1024 to 2048 and so
        // on. From 1 MiB up, ERANGE goes to the caller.
        if (error == ERANGE && buffer.size() < (1 << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) {
            return SystemError{error};
        }
        if (!found || !found->pw_name || !*found->pw_name) {
            // No entry for the id (a container without one, say).
            return SystemError{ENOENT};
        }
        return QFile::decodeName(found->pw_name);
    }
}

QString currentUserSid()
{
    return QStringLiteral("S-1-22-1-%1").arg(::geteuid());
}

} // namespace FHX::Platform
