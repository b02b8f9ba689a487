#pragma once

#include <QtCore/QString>

#include <functional>

namespace FHX {

// Makes the passwords the share model proposes: 24 printable ASCII characters
// from a cryptographic source, then one digit, upper-case letter, lower-case
// letter and special character each inserted where that class is missing.
class PasswordGenerator
{
public:
    // Fills `count` bytes; false when the source failed.
    using RandomSource = std::function<bool(unsigned char *bytes, int count)>;

    // Empty when the random source fails: a password must never come from
    // unset bytes, and the callers then create no share with it.
    static QString generate();
    static QString generate(const RandomSource &source);

    // The characters of the special class, each once per occurrence in the set.
    static QString specialCharacters();
};

} // namespace FHX
