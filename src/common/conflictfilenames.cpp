// Names of conflict copies and case-clash copies: building them, recognising
// them and recovering the name a conflict copy stands for.

#include "common/utility.h"

#include <QtCore/QCryptographicHash>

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

    qsizetype utf8Size(QStringView text)
    {
        return text.toUtf8().size();
    }

    // A short hash of what shortening cut from a name: names that share
    // their start get copies of names of their own, here and on every other
    // client that copies them.
    QString cutPartHash(const QString &cutPart)
    {
        return QString::fromLatin1(QCryptographicHash::hash(cutPart.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    }

    // The path with the tag inserted into its file name, shortened where the
    // tag would make the name longer than `maxNameBytes`: else renaming the
    // file to its copy fails on every run and the conflict never resolves.
    // Whole characters go from the end of the name's stem, and a hash of
    // what went joins the tag after the time stamp; the rest of the tag and
    // the extension stay, so the copy is still known as one, still leads
    // back to a name, and keeps its type. `user` goes inside the tag before
    // the time stamp; a user name so long that the stem would lose even its
    // start is shortened first. Only an extension too long to leave room for
    // that start is shortened, with the stem. A `number` above 1 ends the
    // tag, for a copy whose name without it is taken.
    QString insertTag(const QString &path, const QString &opening, QString user, const QString &stamp, int number,
        qsizetype maxNameBytes)
    {
        const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
        const qsizetype insertion = tagInsertionPoint(path);
        QString stem = path.mid(nameStart, insertion - nameStart);
        QString extension = path.mid(insertion);
        const QString numberPart = number > 1 ? QLatin1Char(' ') + QString::number(number) : QString();
        QString hashPart;

        const auto tagOf = [&]() -> QString {
            const QString userPart = user.isEmpty() ? QString() : QString(user + QLatin1Char(' '));
            return opening + userPart + stamp + hashPart + numberPart + QLatin1Char(')');
        };
        const auto room = [&] { return maxNameBytes - utf8Size(tagOf()) - utf8Size(extension); };
        if (utf8Size(stem) > room()) {
            // The hash's length, until what it stands for is known.
            hashPart = QLatin1Char(' ') + cutPartHash(QString());
            // Enough of the stem to tell what the copy was.
            const qsizetype keep = utf8Size(Utility::leftWholeCharacters(stem, 32));
            if (!user.isEmpty() && room() < keep) {
                user = Utility::leftWholeCharacters(user, qMax<qsizetype>(0, utf8Size(user) - (keep - room())));
            }
            if (room() < keep) {
                stem += extension;
                extension.clear();
            }
            const QString kept = Utility::leftWholeCharacters(stem, qMax<qsizetype>(0, room()));
            hashPart = QLatin1Char(' ') + cutPartHash(stem.mid(kept.size()));
            stem = kept;
        }
        return path.left(nameStart) + stem + tagOf() + extension;
    }

} // namespace

QString Utility::makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user, int number, qsizetype maxNameBytes)
{
    // Parentheses would confuse recognising where the tag ends.
    QString cleanedUser = sanitizeForFileName(user);
    cleanedUser.replace(QLatin1Char('('), QLatin1Char('_'));
    cleanedUser.replace(QLatin1Char(')'), QLatin1Char('_'));
    return insertTag(fn, QStringLiteral(" (conflicted copy "), cleanedUser, dt.toString(timeStampFormat), number, maxNameBytes);
}

QString Utility::makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime, int number, qsizetype maxNameBytes)
{
    return insertTag(filename, QStringLiteral(" (case clash from "), QString(), datetime.toString(timeStampFormat), number, maxNameBytes);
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
