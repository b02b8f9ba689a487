/*
 * Reduces a raw Content-Length value to one number or to the reason it cannot be used. read()
 * returns at the first problem, which leaves the value at -1; only a list that passes to its end
 * sets the value. problemText() builds its message from that reason and the raw text kept beside
 * it.
 */
#include "account/contentlength.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <limits>

namespace FHX {

ContentLength ContentLength::read(QByteArrayView value)
{
    ContentLength length;
    length._raw = value.trimmed().toByteArray();
    if (length._raw.isEmpty()) {
        return length;
    }
    qint64 found = -1;
    for (const QByteArray &item : length._raw.split(',')) {
        const QByteArray digits = item.trimmed();
        // An empty item is refused too, so "6," is not a number.
        if (digits.isEmpty() || std::any_of(digits.cbegin(), digits.cend(), [](char c) { return c < '0' || c > '9'; })) {
            length._problem = Problem::NotANumber;
            return length;
        }
        // Digit by digit, so that no value overflows on the way.
        qint64 number = 0;
        for (const char digit : digits) {
            // Tests before multiplying. For 9223372036854775808 the number so far is
            // 922337203685477580 and the limit for a last digit 8 is 922337203685477579, so it is
            // too large; with a last digit 7 the limit is 922337203685477580 and it passes.
            if (number > (std::numeric_limits<qint64>::max() - (digit - '0')) / 10) {
                length._problem = Problem::TooLarge;
                return length;
            }
            number = number * 10 + (digit - '0');
        }
        // Compares numbers, not text: "6, 06" agrees.
        if (found >= 0 && number != found) {
            length._problem = Problem::Conflicting;
            return length;
        }
        found = number;
    }
    length._value = found;
    length._problem = Problem::None;
    return length;
}

QString ContentLength::problemText() const
{
    const QString raw = QString::fromLatin1(_raw.left(64));
    switch (_problem) {
    case Problem::Conflicting:
        return QCoreApplication::translate("FHX", "The server named different lengths in its Content-Length headers (%1).").arg(raw);
    case Problem::NotANumber:
        return QCoreApplication::translate("FHX", "The server sent a Content-Length that is not a number (%1).").arg(raw);
    case Problem::TooLarge:
        return QCoreApplication::translate("FHX", "The server sent a Content-Length too large to be a length (%1).").arg(raw);
    case Problem::None:
    case Problem::Absent:
        break;
    }
    return QString();
}

} // namespace FHX
