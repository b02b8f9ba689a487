#include "filedetails/passwordgenerator.h"

#include <QtCore/QList>
#include <QtCore/QRegularExpression>

#include <openssl/rand.h>

#include <random>

namespace FHX {

namespace {
    constexpr int passwordLength = 24;

    struct CharacterClass
    {
        QString characters;
        QRegularExpression expression;
    };

    const QList<CharacterClass> &characterClasses()
    {
        // Visited in the order of the sets' bytes: digits, upper-case letters,
        // lower-case letters, special characters.
        static const QList<CharacterClass> classes = [] {
            const QString special = PasswordGenerator::specialCharacters();
            return QList<CharacterClass>{
                {QStringLiteral("0123456789"), QRegularExpression(QStringLiteral("[0-9]"))},
                {QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QRegularExpression(QStringLiteral("[A-Z]"))},
                {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), QRegularExpression(QStringLiteral("[a-z]"))},
                // Every character escaped, so that "+-_" is three characters
                // and not the range from "+" to "_" (which would hold all
                // digits and upper-case letters).
                {special, QRegularExpression(QLatin1Char('[') + QRegularExpression::escape(special) + QLatin1Char(']'))},
            };
        }();
        return classes;
    }
}

QString PasswordGenerator::specialCharacters()
{
    return QString::fromUtf8("\u00aa\u00ba\\\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~");
}

QString PasswordGenerator::generate()
{
    return generate([](unsigned char *bytes, int count) { return RAND_bytes(bytes, count) == 1; });
}

QString PasswordGenerator::generate(const RandomSource &source)
{
    unsigned char bytes[passwordLength];
    if (!source || !source(bytes, passwordLength)) {
        return {};
    }
    QString password;
    password.reserve(passwordLength + 4);
    for (const unsigned char byte : bytes) {
        password.append(QChar(char16_t((byte % 94) + 33)));
    }

    // The Mersenne Twister only chooses positions and characters to insert.
    std::mt19937 positions{std::random_device{}()};
    for (const CharacterClass &characterClass : characterClasses()) {
        if (characterClass.expression.match(password).hasMatch()) {
            continue;
        }
        std::uniform_int_distribution<qsizetype> where(0, password.size() - 1);
        std::uniform_int_distribution<qsizetype> which(0, characterClass.characters.size() - 1);
        const qsizetype position = where(positions);
        password.insert(position, characterClass.characters.at(which(positions)));
    }
    return password;
}

} // namespace FHX
