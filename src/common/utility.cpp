/*
 * Formats a system error code as text, filling in a fallback when the platform gives none and
 * dropping one trailing line break.
 */
#include "common/utility.h"

#include "platform/errortext.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcUtility, "stratovel.sync.utility", QtInfoMsg)

QString Utility::formatWinError(long errorCode)
{
    const auto code = static_cast<qint32>(errorCode);
    QString text = Platform::systemErrorText(errorCode);
    if (text.isEmpty()) {
        const auto unsignedCode = static_cast<quint32>(errorCode);
        // 0x80040201 gives "IDispatch error #1", while 0x80040200 is just outside the range and
        // gives "Unknown error 0x80040200".
        if (unsignedCode >= 0x80040201u && unsignedCode <= 0x8004FFFFu) {
            text = QString::asprintf("IDispatch error #%d", static_cast<int>(unsignedCode - 0x80040200u));
        } else {
            text = QString::asprintf("Unknown error 0x%0lX", static_cast<unsigned long>(unsignedCode)).left(31);
        }
    } else if (text.size() > 1 && text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
        }
    }
    // The platform layer reports errno values, known by their decimal numbers.
    return QStringLiteral("System error %1: %2").arg(QString::number(code), text);
}

} // namespace FHX
