#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>

namespace FHX::TokenModule {

// A PKCS#11 module is code that runs inside the client. It is only loaded
// from an absolute path: a bare or relative name would let the library search
// path or the working folder decide which code that is.
inline bool isLoadablePath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

} // namespace FHX::TokenModule
