#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

namespace FHX {

// Asks the server for the private link of a file and calls `targetFun` with
// it, on `target`'s thread, at most once and not at all once `target` is gone.
// Without an answer the link is built from the numeric file id, or empty when
// that is empty too.
TESSARINESYNC_EXPORT void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace FHX
