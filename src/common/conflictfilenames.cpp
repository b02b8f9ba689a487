// Names of conflict copies and case-clash copies: building them, recognising
// them and recovering the name a conflict copy stands for.

#include "common/utility.h"

namespace FHX {

namespace {

    const QString timeStampFormat = QStringLiteral("yyyy-MM-dd hhmmss");

    // Before the file name's extension, or at the end of the path when the file
    // name has none (no '.', a '.' only in a folder part, or a hidden file's
    // leading '.').
    qsizetype tagInsertionPoint(const QString &path)
    {
        const qsizetype lastDot = path.lastIndexOf(QLatin1Char('.'));
        const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
        return lastDot > lastSlash + 1 ? lastDot : path.size();
    }

    QStringView fileNamePart(const QString &path)
    {
        return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

} // namespace

QString Utility::makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString tag = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        // Parentheses would confuse recognising where the tag ends.
        QString cleanedUser = sanitizeForFileName(user);
        cleanedUser.replace(QLatin1Char('('), QLatin1Char('_'));
        cleanedUser.replace(QLatin1Char(')'), QLatin1Char('_'));
        tag += cleanedUser + QLatin1Char(' ');
    }
    tag += dt.toString(timeStampFormat) + QLatin1Char(')');

    QString result = fn;
    result.insert(tagInsertionPoint(fn), tag);
    return result;
}

QString Utility::makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
{
    const QString tag = QStringLiteral(" (case clash from ") + datetime.toString(timeStampFormat) + QLatin1Char(')');
    QString result = filename;
    result.insert(tagInsertionPoint(filename), tag);
    return result;
}

bool Utility::isCaseClashConflictFile(const QString &name)
{
    return fileNamePart(name).contains(QLatin1String("(case clash from"));
}

bool Utility::isConflictFile(const QString &name)
{
    const QStringView fileName = fileNamePart(name);
    if (fileName.contains(QLatin1String("_conflict-"))) {
        return true;
    }
    if (fileName.contains(QLatin1String("(conflicted copy"))) {
        return true;
    }
    return isCaseClashConflictFile(name);
}

QByteArray Utility::conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    // Older clients named conflict copies "<name>_conflict-<stamp>.<ext>".
    qsizetype tagStart = conflictName.lastIndexOf("_conflict-");
    qsizetype copyStart = conflictName.lastIndexOf("(conflicted copy");
    if (copyStart > 0 && conflictName.at(copyStart - 1) == ' ') {
        --copyStart;
    }
    tagStart = qMax(tagStart, copyStart);
    if (tagStart == -1) {
        return QByteArray();
    }

    qsizetype tagEnd = conflictName.size();
    const qsizetype lastDot = conflictName.lastIndexOf('.');
    if (lastDot > tagStart) {
        tagEnd = lastDot;
    }
    if (tagStart == copyStart) {
        // The tag ends at its closing parenthesis, even when a '.' in the user
        // name lies inside it.
        const qsizetype closing = conflictName.indexOf(')', tagStart);
        if (closing != -1) {
            tagEnd = closing + 1;
        }
    }
    return conflictName.left(tagStart) + conflictName.mid(tagEnd);
}

} // namespace FHX
