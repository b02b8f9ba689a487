#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

struct stat;

namespace FHX::Platform {

// Linux has neither a read-only attribute nor access lists that deny writing to
// a group of users; both are kept in the mode bits here. "Read-only" means the
// owner has no write bit. Making an entry read-only takes every write bit away
// (owner, group, others); making it writable gives back only the owner's, the
// one bit the client itself takes, so nobody else gains access that someone
// else had withheld. Execute bits are never touched: a folder without them
// could no longer be entered.
//
// Symbolic links are never followed: a link's own mode bits mean nothing on
// Linux, so asking to change one succeeds without changing anything.

// Whether the owner may not write the entry itself.
REZIR_EXPORT Result<bool, SystemError> isReadOnly(const QString &path);

// Takes every write bit away, or gives the owner's back.
REZIR_EXPORT Result<void, SystemError> setReadOnly(const QString &path, bool readOnly);

// Linux shows an entry as hidden when its name begins with a dot; there is no
// attribute to write, so nothing is changed. Answers whether the entry already
// shows as asked.
REZIR_EXPORT bool setHidden(const QString &path, bool hidden);

// lstat(2) of an encoded path, asked again when a signal interrupts it.
int lstatRetrying(const QByteArray &path, struct stat *info);

} // namespace FHX::Platform
