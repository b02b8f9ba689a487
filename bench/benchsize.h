#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

// The size a benchmark's environment variable asks for: bytes, or with a K, M
// or G (binary units) after the number. 1 GiB when the variable is unset or
// empty; -1 when it holds no positive size.
inline qint64 sizeFromEnvironment(const char *variable)
{
    QByteArray text = qgetenv(variable).trimmed().toUpper();
    if (text.isEmpty()) {
        return qint64(1) << 30;
    }
    qint64 factor = 1;
    if (text.endsWith('K') || text.endsWith('M') || text.endsWith('G')) {
        factor = text.endsWith('K') ? 1024 : text.endsWith('M') ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? value * factor : -1;
}

// A count (of files, say) that a benchmark's environment variable asks for:
// `fallback` when the variable is unset or empty; -1 when it holds no
// positive number.
inline qint64 countFromEnvironment(const char *variable, qint64 fallback)
{
    const QByteArray text = qgetenv(variable).trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? value : -1;
}
