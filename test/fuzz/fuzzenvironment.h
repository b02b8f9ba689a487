#pragma once

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>

namespace FHX::Fuzz {

// The application object the parsers' Qt classes need, made once per process,
// with every log line switched off: writing them would cost more than the
// parsing under test.
void setUpEnvironment();

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Stops the process the way a failed sanitizer check does, so the fuzzing
// engine keeps the input: for answers that contradict each other.
[[noreturn]] void fail(const char *what);

} // namespace FHX::Fuzz
