// Path, file-name and ETag helpers of the Utility namespace.

#include "common/utility.h"

#include <QtCore/QCollator>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <utility>
#include <vector>

namespace FHX {

namespace {

    const QLatin1Char slash('/');

    // Read once while the library loads, so that every caller sees the same rule
    // for the life of the process.
    bool readCasePreservingFromEnvironment()
    {
        const QString value = qEnvironmentVariable("FERNHOLD_TEST_CASE_PRESERVING");
        if (value.isEmpty()) {
            // Linux file systems tell "A" from "a"; treating them as one name would
            // merge distinct files in exclude matching and look-ups.
            return false;
        }
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok, 10);
        return ok && number != 0;
    }

    const bool casePreserving = readCasePreservingFromEnvironment();

    bool isReservedFileNameCharacter(char32_t c)
    {
        switch (c) {
        case U'/':
        case U'?':
        case U'<':
        case U'>':
        case U'\\':
        case U':':
        case U'*':
        case U'|':
        case U'"':
            return true;
        default:
            return false;
        }
    }

} // namespace

QString Utility::trailingSlashPath(const QString &path)
{
    return path.endsWith(slash) ? path : path + slash;
}

QString Utility::noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(slash) ? path.chopped(1) : path;
}

QString Utility::leadingSlashPath(const QString &path)
{
    return path.startsWith(slash) ? path : slash + path;
}

QString Utility::noLeadingSlashPath(const QString &path)
{
    return path.size() > 1 && path.startsWith(slash) ? path.mid(1) : path;
}

bool Utility::isPathWindowsDrivePartitionRoot(const QString &path)
{
    if (path.size() != 2 && path.size() != 3) {
        return false;
    }
    if (path.at(1) != QLatin1Char(':') || !path.at(0).isLetter()) {
        return false;
    }
    return path.size() == 2 || path.at(2) == slash || path.at(2) == QLatin1Char('\\');
}

QString Utility::fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    if (prefix == slash) {
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    }
    const QString withoutLeadingSlash = noLeadingSlashPath(fullRemotePath);
    if (withoutLeadingSlash.startsWith(prefix)) {
        return noLeadingSlashPath(noTrailingSlashPath(withoutLeadingSlash.mid(prefix.size())));
    }
    return fullRemotePath;
}

QUrl Utility::concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (!concatPath.isEmpty()) {
        const bool baseHasSlash = path.endsWith(slash);
        const bool appendedHasSlash = concatPath.startsWith(slash);
        if (baseHasSlash && appendedHasSlash) {
            path.chop(1);
        } else if (!baseHasSlash && !appendedHasSlash) {
            path += slash;
        }
        path += concatPath;
    }
    QUrl result = url;
    result.setPath(path, QUrl::DecodedMode);
    result.setQuery(queryItems);
    return result;
}

bool Utility::fsCasePreserving()
{
    return casePreserving;
}

bool Utility::fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString first = QFileInfo(fn1).canonicalFilePath();
    if (first.isEmpty()) {
        return false;
    }
    const QString second = QFileInfo(fn2).canonicalFilePath();
    const auto sensitivity = fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return QString::compare(first, second, sensitivity) == 0;
}

void Utility::sortFilenames(QStringList &fileNames)
{
    QLocale locale;
    // The "C" locale collates by code point and ignores numeric mode, which
    // would put "file10" before "file2" whenever the session runs without a
    // language (LC_ALL=C, as services and containers often do). Use the
    // language-neutral English collation there instead.
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A key per name, made once and compared bytewise, gives the collator's
    // order without collating both names anew at every comparison: a folder
    // of ten thousand names sorts in a fraction of the time.
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(fileNames.size());
    for (QString &name : fileNames) {
        QCollatorSortKey key = collator.sortKey(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        fileNames[i] = std::move(keyed[static_cast<size_t>(i)].second);
    }
}

QString Utility::sanitizeForFileName(const QString &name)
{
    QString result;
    result.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = name.at(i);
        // Judge whole code points, so that a format character outside the
        // basic plane (a tag character, say) goes as well.
        char32_t codePoint = c.unicode();
        qsizetype units = 1;
        if (c.isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, name.at(i + 1));
            units = 2;
        }
        const QChar::Category category = QChar::category(codePoint);
        const bool drop = isReservedFileNameCharacter(codePoint) || category == QChar::Other_Control
            || category == QChar::Other_Format;
        if (!drop) {
            result.append(name.constData() + i, units);
        }
        i += units - 1;
    }
    return result;
}

QString Utility::leftWholeCharacters(const QString &text, qsizetype maxBytes)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = characters.toNextBoundary(); next != -1; next = characters.toNextBoundary()) {
        bytes += QStringView(text).mid(end, next - end).toUtf8().size();
        if (bytes > maxBytes) {
            break;
        }
        end = next;
    }
    return text.left(end);
}

bool Utility::hasControlCharacters(QStringView text)
{
    // Every character of category Cc lies in the basic plane.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f);
    });
}

QString Utility::fileNameForGuiUse(const QString &fName)
{
    return fName;
}

QString Utility::escape(const QString &in)
{
    return in.toHtmlEscaped();
}

QByteArray Utility::normalizeEtag(QByteArray etag)
{
    static const QByteArray gzipSuffix = QByteArrayLiteral("-gzip");
    static const QByteArray quotedGzipSuffix = QByteArrayLiteral("-gzip\"");

    if (etag.startsWith('"') && etag.endsWith(quotedGzipSuffix)) {
        etag.chop(quotedGzipSuffix.size());
        etag.remove(0, 1);
    }
    if (etag.endsWith(gzipSuffix)) {
        etag.chop(gzipSuffix.size());
    }
    if (etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    etag.squeeze();
    return etag;
}

} // namespace FHX
