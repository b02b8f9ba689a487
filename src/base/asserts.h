#pragma once

#include <QtCore/QLoggingCategory>

// Soft assertions: a broken invariant of our own code is logged as a critical
// message and execution goes on. A sync client that stops dead in the middle of
// a run can leave more damage behind than one that reports and carries on.
#define FHX_ASSERT(cond)                                                                   \
    do {                                                                                   \
        if (Q_UNLIKELY(!(cond))) {                                                         \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);    \
        }                                                                                  \
    } while (false)

// Same as FHX_ASSERT, but with an extra explanation appended to the message.
#define FHX_ASSERT_X(cond, message)                                                        \
    do {                                                                                   \
        if (Q_UNLIKELY(!(cond))) {                                                         \
            qCritical("ASSERT: \"%s\" in file %s, line %d %s", #cond, __FILE__, __LINE__,  \
                qUtf8Printable(QString(message)));                                         \
        }                                                                                  \
    } while (false)

// Hard check for programming errors that no input can reach: logs the fatal
// message "ENFORCE: ..." and stops the program.
#define FHX_ENFORCE(cond, message)                                                                       \
    do {                                                                                                 \
        if (Q_UNLIKELY(!(cond))) {                                                                       \
            qFatal("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__, __LINE__,    \
                qUtf8Printable(QString(message)));                                                       \
        }                                                                                                \
    } while (false)
