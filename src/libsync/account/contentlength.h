#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

namespace FHX {

// The body length an answer's "Content-Length" names. A header sent twice
// arrives as a list ("6, 6"); a list of equal values counts as one, as the
// protocol allows. Anything else leaves the end of the body to guesswork, and
// says what is wrong with it.
class TESSARINESYNC_EXPORT ContentLength
{
public:
    enum class Problem {
        None,
        // The answer names no length.
        Absent,
        // The header names two different lengths.
        Conflicting,
        // A value is no plain decimal number (a sign, blanks, other text).
        NotANumber,
        // A value is past what a length can be (2^63 bytes or more).
        TooLarge,
    };

    // Reads the raw header value; an empty one is Absent.
    static ContentLength read(QByteArrayView value);

    bool isValid() const { return _problem == Problem::None; }
    // The length; -1 unless valid.
    qint64 value() const { return _value; }
    Problem problem() const { return _problem; }
    // What is wrong with the header, for the user; empty when valid or absent.
    QString problemText() const;

private:
    qint64 _value = -1;
    Problem _problem = Problem::Absent;
    QByteArray _raw;
};

} // namespace FHX
