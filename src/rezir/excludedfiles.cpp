#include "rezir/excludedfiles.h"

#include "common/filesystembase.h"
#include "common/utility.h"

#include <QtCore/QDebug>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <array>

using namespace FHX;

namespace {

const QLatin1String nestedListName(".sync-exclude.lst");

// Group numbers of the combined expressions: their templates name exactly these
// groups in this order, and no translated pattern captures anything itself.
constexpr int excludeGroup = 1;
constexpr int excludeRemoveGroup = 2;

// An expression that matches no text: stands in for an empty alternation.
const QLatin1String matchesNothing("a^");

// One piece of a wildcard pattern.
struct GlobToken
{
    enum Kind { Literal, Star, Question, Class };
    Kind kind;
    QString text; // Literal: the characters; Class: the finished character class
};

// A code point as a character-class member. Only ASCII letters, digits and '_'
// stand for themselves; everything else is escaped, so that nothing between
// '[' and ']' can act as regular-expression syntax.
QString classMember(char32_t cp)
{
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_') {
        return QString(QChar(char16_t(cp)));
    }
    if (cp > 0x20 && cp < 0x7f) {
        return QStringLiteral("\\") + QChar(char16_t(cp));
    }
    return QStringLiteral("\\x{%1}").arg(quint32(cp), 0, 16);
}

// The text between '[' and ']' as a character class. A leading '!' or '^'
// negates it, an unescaped '-' between two members makes a range, a backslash
// makes the next character a plain member.
QString bracketToClass(QStringView inner)
{
    qsizetype i = 0;
    bool negate = false;
    if (!inner.isEmpty() && (inner[0] == u'!' || inner[0] == u'^')) {
        negate = true;
        i = 1;
    }

    struct Member
    {
        char32_t cp;
        bool bareDash;
    };
    QVarLengthArray<Member, 32> members;
    while (i < inner.size()) {
        bool escaped = false;
        if (inner[i] == u'\\' && i + 1 < inner.size()) {
            escaped = true;
            ++i;
        }
        char32_t cp = inner[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < inner.size() && inner[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(inner[i], inner[i + 1]);
            ++i;
        }
        ++i;
        members.append({cp, !escaped && cp == u'-'});
    }

    if (members.isEmpty()) {
        // "[]" can hold no character; "[!]" holds every one.
        return negate ? QStringLiteral("[\\s\\S]") : QStringLiteral("(?!)");
    }

    QString result = negate ? QStringLiteral("[^") : QStringLiteral("[");
    for (qsizetype k = 0; k < members.size();) {
        if (k + 2 < members.size() && members[k + 1].bareDash) {
            result += classMember(members[k].cp) + QLatin1Char('-') + classMember(members[k + 2].cp);
            k += 3;
        } else {
            result += classMember(members[k].cp);
            ++k;
        }
    }
    result += QLatin1Char(']');
    return result;
}

// Splits a wildcard pattern into its pieces. '*' and '?' are wildcards; '['
// up to the next ']' (a "\]" inside does not end it) is a bracket expression,
// an unclosed '[' is literal; a backslash makes a following '*', '?', '[' or
// backslash literal and is itself literal before any other character.
QList<GlobToken> tokenize(QStringView pattern)
{
    QList<GlobToken> tokens;
    QString pending;
    const auto flush = [&] {
        if (!pending.isEmpty()) {
            tokens.append(GlobToken{GlobToken::Literal, pending});
            pending.clear();
        }
    };

    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern[i];
        if (c == u'*') {
            flush();
            tokens.append(GlobToken{GlobToken::Star, {}});
            ++i;
        } else if (c == u'?') {
            flush();
            tokens.append(GlobToken{GlobToken::Question, {}});
            ++i;
        } else if (c == u'[') {
            qsizetype end = i + 1;
            while (end < n && pattern[end] != u']') {
                end += (pattern[end] == u'\\' && end + 1 < n && pattern[end + 1] == u']') ? 2 : 1;
            }
            if (end >= n) {
                pending += c;
                ++i;
            } else {
                flush();
                tokens.append(GlobToken{GlobToken::Class, bracketToClass(pattern.mid(i + 1, end - i - 1))});
                i = end + 1;
            }
        } else if (c == u'\\') {
            if (i + 1 >= n) {
                pending += c;
                ++i;
            } else {
                const QChar next = pattern[i + 1];
                if (next == u'*' || next == u'?' || next == u'[' || next == u'\\') {
                    pending += next;
                } else {
                    pending += c;
                    pending += next;
                }
                i += 2;
            }
        } else {
            pending += c;
            ++i;
        }
    }
    flush();
    return tokens;
}

// One unit of a wildcard pattern as tokenize() reads it: a character, an
// escape pair or a whole bracket expression.
struct PatternUnit
{
    enum Kind { Plain, Slash, Wildcard, Class, SlashClass };
    Kind kind;
    qsizetype begin;
};

// Whether the bracket expression with this inner text can match '/'.
bool classMatchesSlash(QStringView inner)
{
    const QRegularExpression expr(QStringLiteral("^") + bracketToClass(inner) + QStringLiteral("$"));
    return expr.isValid() && expr.match(QStringLiteral("/")).hasMatch();
}

// Splits a pattern by the same rules as tokenize(), keeping where each unit
// starts in the text.
QList<PatternUnit> patternUnits(QStringView pattern)
{
    QList<PatternUnit> units;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern[i];
        if (c == u'*' || c == u'?') {
            units.append({PatternUnit::Wildcard, i});
            ++i;
        } else if (c == u'[') {
            qsizetype end = i + 1;
            while (end < n && pattern[end] != u']') {
                end += (pattern[end] == u'\\' && end + 1 < n && pattern[end + 1] == u']') ? 2 : 1;
            }
            if (end >= n) {
                units.append({PatternUnit::Plain, i});
                ++i;
            } else {
                const bool slash = classMatchesSlash(pattern.mid(i + 1, end - i - 1));
                units.append({slash ? PatternUnit::SlashClass : PatternUnit::Class, i});
                i = end + 1;
            }
        } else if (c == u'\\' && i + 1 < n
            && (pattern[i + 1] == u'*' || pattern[i + 1] == u'?' || pattern[i + 1] == u'[' || pattern[i + 1] == u'\\')) {
            units.append({PatternUnit::Plain, i});
            i += 2;
        } else {
            // A backslash before any other character is literal itself, and the
            // character after it is read on its own.
            units.append({c == u'/' ? PatternUnit::Slash : PatternUnit::Plain, i});
            ++i;
        }
    }
    return units;
}

// How far a translated pattern may reach across '/'.
enum class SlashReach {
    Wildcards, // '*', '?' and bracket expressions may match '/'
    Classes, // only bracket expressions may match '/'
    None, // nothing matches '/': the pattern stays within one path component
};

QString tokensToRegexp(const QList<GlobToken> &tokens, SlashReach reach)
{
    const bool wildcardsMatchSlash = reach == SlashReach::Wildcards;
    QString result;
    for (const auto &token : tokens) {
        switch (token.kind) {
        case GlobToken::Literal:
            result += QRegularExpression::escape(token.text);
            break;
        case GlobToken::Star:
            result += wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
            break;
        case GlobToken::Question:
            result += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
            break;
        case GlobToken::Class:
            if (reach == SlashReach::None) {
                result += QLatin1String("(?!/)");
            }
            result += token.text;
            break;
        }
    }
    return result;
}

QString tokensToRegexp(const QList<GlobToken> &tokens, bool wildcardsMatchSlash)
{
    return tokensToRegexp(tokens, wildcardsMatchSlash ? SlashReach::Wildcards : SlashReach::Classes);
}

// A folder path made literal for the pattern translator, so that a folder
// named "photos [2020]" or "a*b" stands for itself in front of a pattern.
QString globEscaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u'\\') {
            result += QLatin1Char('\\');
        }
        result += c;
    }
    return result;
}

// Everything up to and including the last '/' before the final character.
QString upToLastSlash(const QString &path)
{
    if (path.size() < 2) {
        return {};
    }
    const auto slash = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    return slash < 0 ? QString() : path.left(slash + 1);
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

REZIR_EXCLUDE_TYPE verdictOf(const QRegularExpressionMatch &match)
{
    if (!match.hasMatch()) {
        return REZIR_EXCLUDE_NONE;
    }
    if (match.capturedStart(excludeGroup) >= 0) {
        return REZIR_EXCLUDE_LIST;
    }
    if (match.capturedStart(excludeRemoveGroup) >= 0) {
        return REZIR_EXCLUDE_LIST_REMOVABLE;
    }
    return REZIR_EXCLUDE_NONE;
}

// The rules that hold whatever the lists say. `path` is relative to the sync
// folder, '/'-separated, without a trailing '/'. `windowsNames`: the folder's
// file system cannot store the characters Windows refuses, nor a name that
// ends with a period; other file systems store both.
REZIR_EXCLUDE_TYPE rezir_check_builtin_excludes(const QString &path, bool excludeConflictFiles, bool windowsNames)
{
    const QStringView bname = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    // The client's own journal and log files.
    if (bname.size() >= 9 && bname.startsWith(u'.')) {
        if (bname.contains(QLatin1String(".db"))
            && (bname.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || bname.startsWith(QLatin1String(".rezir_journal.db"), Qt::CaseInsensitive))) {
            return REZIR_EXCLUDE_SILENT;
        }
        if (bname.startsWith(QLatin1String(".fernholdsync.log"), Qt::CaseInsensitive)
            || bname.startsWith(QLatin1String(".stratovelsync.log"), Qt::CaseInsensitive)
            || bname.startsWith(QLatin1String(".stratovelpermissions.log"), Qt::CaseInsensitive)) {
            return REZIR_EXCLUDE_SILENT;
        }
    }

    // The client's own download in progress, or waiting to be resumed:
    // "." + name + ".~" + one to four lower-case hexadecimal digits.
    if (bname.startsWith(u'.')) {
        const qsizetype mark = bname.lastIndexOf(QLatin1String(".~"));
        const qsizetype digits = bname.size() - mark - 2;
        if (mark > 1 && digits >= 1 && digits <= 4
            && std::all_of(bname.begin() + mark + 2, bname.end(),
                [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); })) {
            return REZIR_EXCLUDE_SILENT;
        }
    }

    if (bname.size() > 254) {
        return REZIR_EXCLUDE_NAME_TOO_LONG;
    }
    if (windowsNames && bname.size() > 1 && bname.back() == u'.') {
        return REZIR_EXCLUDE_INVALID_NAME;
    }
    if (rezir_is_windows_reserved_word(bname)) {
        return REZIR_EXCLUDE_SILENT;
    }

    // Control characters stay invalid everywhere: the server's listings, XML
    // documents, cannot carry them.
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20
            || (windowsNames
                && (u == u'"' || u == u'*' || u == u':' || u == u'<' || u == u'>' || u == u'?' || u == u'\\' || u == u'|'))) {
            return REZIR_EXCLUDE_INVALID_NAME;
        }
    }

    if (bname.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0) {
        return REZIR_EXCLUDE_SILENT;
    }

    if (excludeConflictFiles) {
        if (Utility::isCaseClashConflictFile(path)) {
            return REZIR_EXCLUDE_CASE_CLASH_COPY;
        }
        if (Utility::isConflictFile(path)) {
            return REZIR_EXCLUDE_CONFLICT_COPY;
        }
    }
    return REZIR_EXCLUDE_NONE;
}

std::tuple<int, int, int> ownVersion()
{
    const auto parts = QByteArray(TESSARINE_VERSION_STRING).split('.');
    return {parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt()};
}

} // namespace

// Cheap literal checks in front of a base-name expression. Each alternative of
// the expression must match a whole name, so a name it can match begins with
// the pattern's literal head, ends with its literal tail and is at least as
// long as its fixed part. The checks are indexed by the character a name must
// end (or, lacking a tail, begin) with, so a name usually meets none or one.
// A "no" here is exact; a "maybe" is settled by the expression.
struct ExcludedFiles::NameScreen
{
    struct Check
    {
        QString head;
        QString tail;
        qsizetype minLength = 0;
        bool exact = false;
    };

    static constexpr int otherBucket = 128;

    bool caseInsensitive = false;
    bool always = false; // some alternative has neither head nor tail to check
    bool matchesEmpty = false;
    std::vector<Check> checks;
    std::array<std::vector<int>, otherBucket + 1> byTailEnd;
    std::array<std::vector<int>, otherBucket + 1> byHeadStart;

    int bucket(QChar c) const
    {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            return otherBucket;
        }
        return caseInsensitive && u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u;
    }

    void add(const QList<GlobToken> &tokens)
    {
        Check check;
        const bool allLiteral = tokens.isEmpty() || (tokens.size() == 1 && tokens[0].kind == GlobToken::Literal);
        for (const auto &token : tokens) {
            check.minLength += token.kind == GlobToken::Literal ? token.text.size() : token.kind == GlobToken::Star ? 0 : 1;
        }
        if (allLiteral) {
            if (tokens.isEmpty()) {
                matchesEmpty = true;
                return;
            }
            check.head = check.tail = tokens[0].text;
            check.exact = true;
        } else {
            if (tokens.first().kind == GlobToken::Literal) {
                check.head = tokens.first().text;
            }
            if (tokens.last().kind == GlobToken::Literal) {
                check.tail = tokens.last().text;
            }
        }
        if (caseInsensitive) {
            // Letter case beyond ASCII is left to the expression: the checks
            // keep only the ASCII ends, and names that are not pure ASCII
            // always go on to the expression.
            if (check.exact && !isAscii(check.head)) {
                check.exact = false;
            }
            qsizetype h = 0;
            while (h < check.head.size() && check.head[h].unicode() < 0x80) {
                ++h;
            }
            check.head.truncate(h);
            qsizetype t = check.tail.size();
            while (t > 0 && check.tail[t - 1].unicode() < 0x80) {
                --t;
            }
            check.tail.remove(0, t);
        }
        if (check.minLength == 0) {
            matchesEmpty = true;
        }
        const int index = int(checks.size());
        if (!check.tail.isEmpty()) {
            byTailEnd[bucket(check.tail.back())].push_back(index);
        } else if (!check.head.isEmpty()) {
            byHeadStart[bucket(check.head.front())].push_back(index);
        } else {
            always = true;
        }
        checks.push_back(std::move(check));
    }

    bool passes(const Check &check, QStringView name) const
    {
        const auto cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (name.size() < check.minLength || (check.exact && name.size() != check.minLength)) {
            return false;
        }
        return name.startsWith(check.head, cs) && name.endsWith(check.tail, cs);
    }

    bool mayMatch(QStringView name) const
    {
        if (always || (caseInsensitive && !isAscii(name))) {
            return true;
        }
        if (name.isEmpty()) {
            return matchesEmpty;
        }
        for (const int index : byTailEnd[bucket(name.back())]) {
            if (passes(checks[index], name)) {
                return true;
            }
        }
        for (const int index : byHeadStart[bucket(name.front())]) {
            if (passes(checks[index], name)) {
                return true;
            }
        }
        return false;
    }
};

struct ExcludedFiles::WalkLevel
{
    QRegularExpression nameFile;
    QRegularExpression nameDir;
    QRegularExpression pathFile;
    QRegularExpression pathDir;
    std::shared_ptr<const NameScreen> fileScreen;
    std::shared_ptr<const NameScreen> dirScreen;
};

void rezir_exclude_expand_escapes(QByteArray &line)
{
    char *data = line.data();
    const qsizetype size = line.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '\\' || i + 1 >= size) {
            data[out++] = data[i];
            continue;
        }
        char replacement = 0;
        switch (data[i + 1]) {
        case '"':
        case '#':
        case '\'':
        case '?':
            replacement = data[i + 1];
            break;
        case 'a':
            replacement = '\a';
            break;
        case 'b':
            replacement = '\b';
            break;
        case 'f':
            replacement = '\f';
            break;
        case 'n':
            replacement = '\n';
            break;
        case 'r':
            replacement = '\r';
            break;
        case 't':
            replacement = '\t';
            break;
        case 'v':
            replacement = '\v';
            break;
        default:
            data[out++] = data[i];
            data[out++] = data[i + 1];
            ++i;
            continue;
        }
        data[out++] = replacement;
        ++i;
    }
    line.truncate(out);
}

bool rezir_is_windows_reserved_word(const QStringView &word)
{
    const auto size = word.size();
    if (size == 2) {
        const char16_t first = word[0].unicode();
        if (word[1] == u':' && ((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z'))) {
            return true;
        }
    } else {
        if (size == 3 || (size > 3 && word[3] == u'.')) {
            const auto head = word.left(3);
            for (const char *device : {"CON", "PRN", "AUX", "NUL"}) {
                if (head.compare(QLatin1String(device), Qt::CaseInsensitive) == 0) {
                    return true;
                }
            }
        }
        if (size == 4 || (size > 4 && word[4] == u'.')) {
            const auto head = word.left(4);
            const auto digit = head[3].unicode();
            if (digit >= u'1' && digit <= u'9'
                && (head.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
                    || head.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)) {
                return true;
            }
        }
    }
    return word.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersion(ownVersion())
{
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView fileName = QStringView(path).mid(slash + 1);
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;

    // The system list and the user's list apply to the whole sync folder
    // wherever they lie; the user's older "exclude.lst" from the configuration
    // folder is such a list too.
    BasePathString basePath;
    if (fileName.compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || (fileName.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0 && !path.startsWith(_localPath, cs))) {
        basePath = _localPath;
    } else {
        basePath = path.left(slash + 1);
    }

    auto &files = _listFilesByBase[basePath];
    if (!files.contains(path)) {
        files.append(path);
    }
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _patternsByBase.clear();
    // With no patterns left, this only drops every compiled expression.
    prepare();

    bool success = true;
    const auto basePaths = _listFilesByBase.keys();
    for (const auto &basePath : basePaths) {
        auto &files = _listFilesByBase[basePath];
        for (auto it = files.begin(); it != files.end();) {
            if (!QFileInfo::exists(*it)) {
                it = files.erase(it);
                continue;
            }
            QFile file(*it);
            if (file.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(basePath, file);
            } else {
                success = false;
                qWarning() << "System exclude list file could not be opened:" << *it;
            }
            ++it;
        }
    }

    for (auto it = _manualPatterns.cbegin(); it != _manualPatterns.cend(); ++it) {
        _patternsByBase[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line) && !file.atEnd()) {
            file.readLine();
        }
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // A lone star would exclude everything.
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*")) {
            continue;
        }
        rezir_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }

    auto &active = _patternsByBase[basePath];
    active.append(patterns);
    if (!active.isEmpty()) {
        prepare(basePath);
    }
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &line) const
{
    if (!line.startsWith("#!version")) {
        return true;
    }
    const auto parts = line.split(' ');
    if (parts.size() != 3) {
        return true;
    }
    const auto pieces = parts[2].split('.');
    if (pieces.size() != 3) {
        return true;
    }
    const std::tuple<int, int, int> version(pieces[0].toInt(), pieces[1].toInt(), pieces[2].toInt());
    const auto &op = parts[1];
    if (op == "<=") {
        return _clientVersion <= version;
    }
    if (op == "<") {
        return _clientVersion < version;
    }
    if (op == ">") {
        return _clientVersion > version;
    }
    if (op == ">=") {
        return _clientVersion >= version;
    }
    if (op == "==") {
        return _clientVersion == version;
    }
    return true;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    if (expr.trimmed() == QLatin1String("*")) {
        return;
    }
    _manualPatterns[basePath].append(expr);
    _patternsByBase[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatterns.clear();
    reloadExcludeFiles();
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const auto &list : _patternsByBase) {
        for (const auto &pattern : list) {
            patterns.insert(pattern);
        }
    }
    return patterns.values();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::setWindowsNameRules(bool onoff)
{
    _windowsNameRules = onoff;
}

bool ExcludedFiles::windowsNameRules() const
{
    return _windowsNameRules;
}

void ExcludedFiles::setClientVersion(std::tuple<int, int, int> version)
{
    _clientVersion = version;
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    return tokensToRegexp(tokenize(exclude), wildcardsMatchSlash);
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    // The pattern read in the units the translator reads it in, so that a '/',
    // '*' or '?' inside a bracket expression or after a backslash is not taken
    // for a separator or a wildcard.
    const auto units = patternUnits(exclude);

    // The base name is what follows the last '/' of the path. In a match that
    // '/' is met by a literal '/' of the pattern or, further right, by a bracket
    // expression that holds '/'. Only the units after it can be required of the
    // base name; when a bracket expression may have been the separator, it may
    // as well have met a character of the base name, so anything may come first.
    qsizetype first = 0;
    bool anyHead = false;
    for (qsizetype k = units.size() - 1; k >= 0; --k) {
        if (units[k].kind == PatternUnit::Slash) {
            first = k + 1;
            break;
        }
        if (units[k].kind == PatternUnit::SlashClass) {
            first = k + 1;
            anyHead = true;
            break;
        }
    }

    // A wildcard that matches '/' may swallow folder names, so then only the
    // tail after the last wildcard of that part can be required.
    qsizetype start = first;
    if (wildcardsMatchSlash) {
        qsizetype k = units.size() - 1;
        bool trailingQuestionMark = false;
        while (k >= first && units[k].kind == PatternUnit::Wildcard) {
            trailingQuestionMark = trailingQuestionMark || exclude[units[k].begin] == u'?';
            --k;
        }
        // Trailing stars that swallow the last '/' match the parent folder as
        // well, which the walk meets first. A '?' among them takes exactly one
        // character, which may be that '/', so the name can be anything.
        if (trailingQuestionMark) {
            return QStringLiteral("*");
        }
        while (k >= first && units[k].kind != PatternUnit::Wildcard) {
            --k;
        }
        start = k + 1;
        if (k >= first) {
            anyHead = true;
        }
    }

    QString trigger = start < units.size() ? exclude.mid(units[start].begin) : QString();
    if (anyHead) {
        trigger.prepend(QLatin1Char('*'));
    }
    return trigger;
}

void ExcludedFiles::prepare()
{
    _nameTraversalFileExpr.clear();
    _nameTraversalDirExpr.clear();
    _pathTraversalFileExpr.clear();
    _pathTraversalDirExpr.clear();
    _pathMatchFileExpr.clear();
    _pathMatchDirExpr.clear();
    _nameTraversalFileScreen.clear();
    _nameTraversalDirScreen.clear();
    forgetWalk();

    const auto basePaths = _patternsByBase.keys();
    for (const auto &basePath : basePaths) {
        prepare(basePath);
    }
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    forgetWalk();

    const bool caseInsensitive = Utility::fsCasePreserving();
    const auto options = caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;

    QString fullKeep, fullKeepDir, fullRemove, fullRemoveDir;
    QString nameKeep, nameKeepDir, nameRemove, nameRemoveDir;
    QString trigger, triggerDir;
    const auto append = [](QString &list, const QString &alternative) {
        if (!list.isEmpty()) {
            list += QLatin1Char('|');
        }
        list += alternative;
    };

    auto fileScreen = std::make_shared<NameScreen>();
    auto dirScreen = std::make_shared<NameScreen>();
    fileScreen->caseInsensitive = dirScreen->caseInsensitive = caseInsensitive;

    // Each pattern is compiled on its own first: one that the regular-expression
    // engine still refuses must not take the rest of the list down with it.
    const auto usable = [&](const QString &regexp, const QString &pattern) {
        const QRegularExpression check(regexp, options);
        if (!check.isValid()) {
            qWarning() << "Exclude pattern" << pattern << "for" << basePath << "cannot be used:" << check.errorString();
            return false;
        }
        return true;
    };

    const QString relativeBase =
        globEscaped(basePath.startsWith(_localPath) ? basePath.mid(_localPath.size()) : basePath);

    const auto patterns = _patternsByBase.value(basePath);
    for (QString exclude : patterns) {
        if (!exclude.isEmpty() && (exclude[0] == u'\n' || exclude[0] == u'\r')) {
            continue;
        }
        const bool dirOnly = exclude.endsWith(QLatin1Char('/'));
        if (dirOnly) {
            exclude.chop(1);
        }
        const bool removable = exclude.startsWith(QLatin1Char(']'));
        if (removable) {
            exclude.remove(0, 1);
        }
        // Left empty by its marks ("/", "]"), a pattern could only match an
        // empty name, which no item has; in the one-shot expressions its empty
        // alternative would match at every '/' instead.
        if (exclude.isEmpty()) {
            continue;
        }
        const bool fullPath = exclude.contains(QLatin1Char('/'));
        if (fullPath) {
            exclude.prepend(relativeBase);
        }

        // A base-name pattern stands for one path component. In the traversal
        // it only ever meets names, but the one-shot test matches it anywhere
        // in a path, where a wildcard or a class that took a '/' would let it
        // span several components that the walk judges one by one.
        const auto tokens = tokenize(exclude);
        const QString regexp = fullPath ? tokensToRegexp(tokens, _wildcardsMatchSlash) : tokensToRegexp(tokens, SlashReach::None);
        if (!usable(regexp, exclude)) {
            continue;
        }

        if (fullPath) {
            const auto triggerTokens = tokenize(extractBnameTrigger(exclude, _wildcardsMatchSlash));
            const QString triggerRegexp = tokensToRegexp(triggerTokens, true);
            if (!usable(triggerRegexp, exclude)) {
                continue;
            }
            if (dirOnly) {
                append(removable ? fullRemoveDir : fullKeepDir, regexp);
                append(triggerDir, triggerRegexp);
            } else {
                append(removable ? fullRemove : fullKeep, regexp);
                append(trigger, triggerRegexp);
                fileScreen->add(triggerTokens);
            }
            dirScreen->add(triggerTokens);
        } else {
            if (dirOnly) {
                append(removable ? nameRemoveDir : nameKeepDir, regexp);
            } else {
                append(removable ? nameRemove : nameKeep, regexp);
                fileScreen->add(tokens);
            }
            dirScreen->add(tokens);
        }
    }

    for (QString *list : {&fullKeep, &fullKeepDir, &fullRemove, &fullRemoveDir, &nameKeep, &nameKeepDir, &nameRemove,
             &nameRemoveDir, &trigger, &triggerDir}) {
        if (list->isEmpty()) {
            *list = matchesNothing;
        }
    }

    const auto store = [&](QMap<BasePathString, QRegularExpression> &map, const QString &pattern) {
        QRegularExpression expr(pattern, options);
        if (!expr.isValid()) {
            qWarning() << "Exclude patterns for" << basePath << "cannot be combined:" << expr.errorString();
            expr = QRegularExpression(matchesNothing);
        }
        expr.optimize();
        map[basePath] = expr;
    };

    store(_nameTraversalFileExpr,
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$").arg(nameKeep, nameRemove, trigger));
    store(_nameTraversalDirExpr,
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(nameKeep, nameKeepDir, nameRemove, nameRemoveDir, trigger, triggerDir));
    store(_pathTraversalFileExpr, QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)").arg(fullKeep, fullRemove));
    store(_pathTraversalDirExpr,
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(fullKeep, fullKeepDir, fullRemove, fullRemoveDir));
    // A file inside a folder that a directory-only full-path pattern excludes
    // is excluded as well, as the walk never reaches it.
    store(_pathMatchFileExpr,
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|^(?:%2)/|(?:^|/)(?:%3)(?:$|/)|(?:^|/)(?:%4)/)"
                       "|(?P<excluderemove>^(?:%5)(?:$|/)|^(?:%6)/|(?:^|/)(?:%7)(?:$|/)|(?:^|/)(?:%8)/)")
            .arg(fullKeep, fullKeepDir, nameKeep, nameKeepDir, fullRemove, fullRemoveDir, nameRemove, nameRemoveDir));
    store(_pathMatchDirExpr,
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(fullKeep, fullKeepDir, nameKeep, nameKeepDir, fullRemove, fullRemoveDir, nameRemove, nameRemoveDir));

    _nameTraversalFileScreen[basePath] = std::move(fileScreen);
    _nameTraversalDirScreen[basePath] = std::move(dirScreen);
}

void ExcludedFiles::forgetWalk()
{
    _walkValid = false;
    _walkParent.clear();
    _walkLevels.clear();
}

const std::vector<ExcludedFiles::WalkLevel> &ExcludedFiles::walkLevels(QStringView parentPath)
{
    if (_walkValid && _walkParent == parentPath) {
        return _walkLevels;
    }
    _walkLevels.clear();
    _walkParent = parentPath.toString();
    _walkValid = true;

    // From the item's folder up to the sync folder itself.
    QString folder = parentPath.isEmpty() ? _localPath : _localPath + parentPath + QLatin1Char('/');
    while (true) {
        const auto it = _nameTraversalFileExpr.constFind(folder);
        if (it != _nameTraversalFileExpr.constEnd()) {
            _walkLevels.push_back({it.value(), _nameTraversalDirExpr.value(folder), _pathTraversalFileExpr.value(folder),
                _pathTraversalDirExpr.value(folder), _nameTraversalFileScreen[folder], _nameTraversalDirScreen[folder]});
        }
        if (folder.size() <= _localPath.size()) {
            break;
        }
        folder = upToLastSlash(folder);
    }
    return _walkLevels;
}

REZIR_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    const auto builtin = rezir_check_builtin_excludes(path, _excludeConflictFiles, _windowsNameRules);
    if (builtin != REZIR_EXCLUDE_NONE) {
        return builtin;
    }
    if (_patternsByBase.isEmpty()) {
        return REZIR_EXCLUDE_NONE;
    }

    if (filetype == ItemTypeDirectory) {
        const QString listFile = _localPath + path + QLatin1Char('/') + nestedListName;
        if (FileSystem::isReadable(listFile, QFileInfo())) {
            addExcludeFilePath(listFile);
            reloadExcludeFiles();
        }
    }

    if ((filetype != ItemTypeFile && filetype != ItemTypeDirectory) || path.isEmpty()) {
        return REZIR_EXCLUDE_NONE;
    }
    const bool isDir = filetype == ItemTypeDirectory;

    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView baseName = QStringView(path).mid(slash + 1);
    const auto &levels = walkLevels(slash < 0 ? QStringView() : QStringView(path).left(slash));

    // Base-name stage. A folder whose patterns say nothing about the name hands
    // the question on to the folders above it: a nested list adds to the lists
    // further up, it never switches them off.
    QVarLengthArray<const WalkLevel *, 8> triggered;
    for (const auto &level : levels) {
        const auto &screen = isDir ? level.dirScreen : level.fileScreen;
        if (screen && !screen->mayMatch(baseName)) {
            continue;
        }
        const auto match = (isDir ? level.nameDir : level.nameFile).match(baseName);
        if (!match.hasMatch()) {
            continue;
        }
        const auto verdict = verdictOf(match);
        if (verdict != REZIR_EXCLUDE_NONE) {
            return verdict;
        }
        // Only the trigger matched: a full-path pattern of this folder may apply.
        triggered.append(&level);
    }

    // Full-path stage, for the folders whose triggers matched.
    for (const auto *level : triggered) {
        const auto verdict = verdictOf((isDir ? level->pathDir : level->pathFile).match(path));
        if (verdict != REZIR_EXCLUDE_NONE) {
            return verdict;
        }
    }
    return REZIR_EXCLUDE_NONE;
}

REZIR_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ItemType filetype) const
{
    const auto builtin = rezir_check_builtin_excludes(path, _excludeConflictFiles, _windowsNameRules);
    if (builtin != REZIR_EXCLUDE_NONE) {
        return builtin;
    }
    if (_patternsByBase.isEmpty()) {
        return REZIR_EXCLUDE_NONE;
    }

    const QMap<BasePathString, QRegularExpression> *exprs = nullptr;
    if (filetype == ItemTypeDirectory) {
        exprs = &_pathMatchDirExpr;
    } else if (filetype == ItemTypeFile) {
        exprs = &_pathMatchFileExpr;
    } else {
        return REZIR_EXCLUDE_NONE;
    }

    const QString relative = path.startsWith(_localPath) ? path.mid(_localPath.size()) : path;
    QString folder = _localPath + relative;
    while (folder.size() > _localPath.size()) {
        folder = upToLastSlash(folder);
        const auto it = exprs->constFind(folder);
        if (it == exprs->constEnd()) {
            continue;
        }
        const auto verdict = verdictOf(it->match(path));
        if (verdict != REZIR_EXCLUDE_NONE) {
            return verdict;
        }
    }
    return REZIR_EXCLUDE_NONE;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs)) {
        return true;
    }

    if (excludeHidden) {
        QString path = filePath;
        while (path.size() > basePath.size()) {
            const QFileInfo info(path);
            const QString name = info.fileName();
            if (name != nestedListName && (FileSystem::isFileHidden(path) || name.startsWith(QLatin1Char('.')))) {
                return true;
            }
            const QString upper = info.absolutePath();
            if (upper == path) {
                break;
            }
            path = upper;
        }
    }

    return exclusionOf(filePath, basePath) != REZIR_EXCLUDE_NONE;
}

REZIR_EXCLUDE_TYPE ExcludedFiles::exclusionOf(const QString &filePath, const QString &basePath) const
{
    const bool isDir = FileSystem::isDir(filePath, QFileInfo());
    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    return fullPatternMatch(relative, isDir ? ItemTypeDirectory : ItemTypeFile);
}

REZIR_EXCLUDE_TYPE ExcludedFiles::exclusionOfEntryItself(const QString &filePath, const QString &basePath) const
{
    const bool isDir = FileSystem::isDir(filePath, QFileInfo());
    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    const auto builtin = rezir_check_builtin_excludes(relative, _excludeConflictFiles, _windowsNameRules);
    if (builtin != REZIR_EXCLUDE_NONE || _patternsByBase.isEmpty()) {
        return builtin;
    }
    const auto &nameExprs = isDir ? _nameTraversalDirExpr : _nameTraversalFileExpr;
    const auto &pathExprs = isDir ? _pathTraversalDirExpr : _pathTraversalFileExpr;
    const QStringView baseName = QStringView(relative).mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    QString folder = _localPath + relative;
    while (folder.size() > _localPath.size()) {
        folder = upToLastSlash(folder);
        const auto names = nameExprs.constFind(folder);
        if (names == nameExprs.constEnd()) {
            continue;
        }
        const auto nameMatch = names->match(baseName);
        const auto verdict = verdictOf(nameMatch);
        if (verdict != REZIR_EXCLUDE_NONE) {
            return verdict;
        }
        if (!nameMatch.hasMatch()) {
            continue;
        }
        // Only the trigger matched: a full-path pattern of this folder may
        // apply, if it matches the whole path; one that stops at a '/'
        // matched a folder above the entry. Rarely asked: the expression
        // that must reach the end is made here.
        const auto paths = pathExprs.constFind(folder);
        if (paths == pathExprs.constEnd()) {
            continue;
        }
        const QRegularExpression wholePath(QString(paths->pattern()).replace(QStringLiteral("(?:$|/)"), QStringLiteral("$")),
            paths->patternOptions());
        const auto pathVerdict = verdictOf(wholePath.match(relative));
        if (pathVerdict != REZIR_EXCLUDE_NONE) {
            return pathVerdict;
        }
    }
    return REZIR_EXCLUDE_NONE;
}

bool ExcludedFiles::goesWithItsFolder(const QString &filePath, const QString &basePath) const
{
    if (rezir_is_windows_reserved_word(QStringView(filePath).mid(filePath.lastIndexOf(QLatin1Char('/')) + 1))) {
        return false;
    }
    const auto exclusion = exclusionOfEntryItself(filePath, basePath);
    return exclusion == REZIR_EXCLUDE_SILENT || exclusion == REZIR_EXCLUDE_LIST_REMOVABLE;
}

bool ExcludedFiles::holdsOnlyWhatGoesWithIt(const QString &folderPath, const QString &basePath) const
{
    QDirIterator entries(folderPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (!goesWithItsFolder(info.filePath(), basePath)
            || (info.isDir() && !info.isSymLink() && !holdsOnlyWhatGoesWithIt(info.filePath(), basePath))) {
            return false;
        }
    }
    return true;
}
