/*
 * Judges a newly typed file name: gives a message to show and says whether the name may be used.
 * The constructor settles both at once, from the illegal characters found and from the hint on
 * blanks, which alone does not refuse a name.
 */
#include "dialogs/newfilenamecheck.h"

#include <algorithm>
#include <array>

namespace FHX {

namespace {

constexpr std::array<QChar, 9> illegalCharacters{QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('?'),
    QLatin1Char('*'), QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('|')};

} // namespace

QList<QChar> collectIllegalCharacters(const QString &text)
{
    QList<QChar> found;
    for (const QChar character : text) {
        if (std::find(illegalCharacters.cbegin(), illegalCharacters.cend(), character) != illegalCharacters.cend()) {
            found.append(character);
        }
    }
    return found;
}

QString joinIllegalCharacters(const QList<QChar> &characters)
{
    // Repeated characters are named once, in the order typed: "a:b?c:" gives ": ?".
    QString joined;
    for (const QChar character : characters) {
        if (joined.isEmpty()) {
            joined = character;
        } else if (!joined.contains(character)) {
            joined += QLatin1Char(' ') + character;
        }
    }
    return joined;
}

NewFilenameCheck::NewFilenameCheck(const QString &typed, const QString &currentName)
{
    const bool unchanged = typed == currentName;
    const QList<QChar> illegal = collectIllegalCharacters(typed);
    // A name ending in a dot is refused even when it holds no illegal character: "a.txt." is not
    // acceptable.
    const bool refused = !illegal.isEmpty() || typed.endsWith(QLatin1Char('.'));
    _acceptable = !unchanged && !refused;
    // A hint on blanks is shown before any refusal.
    _message = spacesHint(typed);
    if (_message.isEmpty() && !_acceptable) {
        _message = tr("Filename contains illegal characters: %1").arg(joinIllegalCharacters(illegal));
    }
}

// Looks for the blank only, not for tabs. A name of one single blank both starts and ends with it
// and gets the first text.
QString NewFilenameCheck::spacesHint(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        return tr("Filename contains leading and trailing spaces.");
    }
    if (leading) {
        return tr("Filename contains leading spaces.");
    }
    if (trailing) {
        return tr("Filename contains trailing spaces.");
    }
    return {};
}

} // namespace FHX
