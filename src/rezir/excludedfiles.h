#pragma once

#include "common/itemtype.h"
#include "common/rezirlib.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

class QFile;

// The verdict of every exclude test. Only NONE, SILENT, LIST_REMOVABLE, LIST,
// INVALID_NAME, NAME_TOO_LONG, CONFLICT_COPY and CASE_CLASH_COPY come out of the
// exclude code; the discovery assigns the others for reasons it finds itself, so
// that one type describes every exclusion. The numbers are stable.
enum REZIR_EXCLUDE_TYPE {
    REZIR_EXCLUDE_NONE = 0,
    REZIR_EXCLUDE_SILENT,
    REZIR_EXCLUDE_LIST_REMOVABLE,
    REZIR_EXCLUDE_LIST,
    REZIR_EXCLUDE_INVALID_NAME,
    REZIR_EXCLUDE_TRAILING_SPACES,
    REZIR_EXCLUDE_NAME_TOO_LONG,
    REZIR_EXCLUDE_HIDDEN_ITEM,
    REZIR_EXCLUDE_STAT_ERROR,
    REZIR_EXCLUDE_CONFLICT_COPY,
    REZIR_EXCLUDE_CASE_CLASH_COPY,
    REZIR_EXCLUDE_UNENCODABLE,
    REZIR_EXCLUDE_SERVER_FORBIDDEN,
    REZIR_EXCLUDE_LEADING_SPACES,
    REZIR_EXCLUDE_LEADING_TRAILING_SPACES,
};

// Rewrites the backslash escapes of one exclude-list line in place: \" \# \' \?
// become the character itself, \a \b \f \n \r \t \v the control byte; any other
// backslash stays for the pattern translator.
REZIR_EXPORT void rezir_exclude_expand_escapes(QByteArray &line);

// Whether `word`, a single name, is reserved on Windows: a drive name ("C:"), a
// device name alone or with an extension ("CON", "com1.txt"), "CLOCK$" or
// "$Recycle.Bin". Such names would leave the server tree unusable there.
REZIR_EXPORT bool rezir_is_windows_reserved_word(const QStringView &word);

// The exclude lists, patterns and matchers of one sync folder.
//
// Patterns come from list files (the system list and the user's list apply to
// the whole sync folder, a ".sync-exclude.lst" to the folder that holds it) and
// from code (manual patterns). Each pattern belongs to a base path, an absolute
// folder path ending with '/', and only applies below it. Per base path the
// patterns are compiled into a few combined regular expressions whenever they
// change, so that testing an item costs at most one match per folder and stage.
//
// Not thread-safe: every call, matching included, belongs to the owner's thread.
class REZIR_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    using BasePathString = QString;

    // `localPath` is the sync folder, ending with '/'. Nothing is loaded yet.
    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    // Registers a list file; it is read at the next reload. A file named
    // "sync-exclude.lst" (and the user's older "exclude.lst" from outside the
    // sync folder) applies to the whole sync folder, any other to its own folder.
    void addExcludeFilePath(const QString &path);

    // Adds a pattern that survives reloads and applies at once; a lone "*" is
    // ignored. Without a base path it applies to the whole sync folder.
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Every distinct active pattern, in no particular order.
    QStringList activeExcludePatterns() const;

    // Whether '*' and '?' also match '/' (the default). Rebuilds every matcher.
    void setWildcardsMatchSlash(bool onoff);
    // Whether conflict and case-clash copies are excluded (the default).
    void setExcludeConflictFiles(bool onoff);
    // Whether names that a Windows file system cannot store are invalid:
    // those with a character Windows refuses (backslash, ':', '?', '*', '"',
    // '<', '>', '|') or ending with a period. On by default; the sync engine
    // turns it off for a folder on a file system that stores such names.
    void setWindowsNameRules(bool onoff);
    bool windowsNameRules() const;
    // The version that "#!version" directives compare with; effective at the
    // next load.
    void setClientVersion(std::tuple<int, int, int> version);

    // The verdict for an item met while walking the tree, parent before child.
    // `path` is relative to the sync folder, without leading or trailing '/'.
    // Ancestors are not tested again. Asking about a directory picks up its
    // ".sync-exclude.lst", which reloads all lists.
    REZIR_EXCLUDE_TYPE traversalPatternMatch(const QString &path, FHX::ItemType filetype);

    // Whether the absolute `filePath` must not be synced: outside `basePath`,
    // hidden (when asked), or matched anywhere in its path relative to `basePath`.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;
    // Why the lists and the built-in rules exclude the absolute `filePath`
    // below `basePath` (hidden files are not looked at); NONE when they do not.
    REZIR_EXCLUDE_TYPE exclusionOf(const QString &filePath, const QString &basePath) const;
    // Why the lists and the built-in rules exclude the entry itself: as
    // exclusionOf, but a folder above it that they exclude passes nothing on.
    REZIR_EXCLUDE_TYPE exclusionOfEntryItself(const QString &filePath, const QString &basePath) const;
    // Whether the entry may go with the folder that holds it although it was
    // never synced: its own name is left out silently or marked removable, and
    // is no name Windows reserves (never synced either, but here the user's).
    bool goesWithItsFolder(const QString &filePath, const QString &basePath) const;
    // Whether everything inside the folder, all the way down, goes with it so.
    bool holdsOnlyWhatGoesWithIt(const QString &folderPath, const QString &basePath) const;

public Q_SLOTS:
    // Reads all registered lists again and rebuilds every matcher. False when a
    // registered list exists but could not be opened. Lists that have vanished
    // are forgotten.
    bool reloadExcludeFiles();

    // Adds the patterns of an opened list file to `basePath` and rebuilds that
    // base path's matchers. The file is neither opened nor closed here.
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    friend class TestExcludedFiles;

    struct NameScreen;
    struct WalkLevel;

    REZIR_EXCLUDE_TYPE fullPatternMatch(const QString &path, FHX::ItemType filetype) const;
    bool versionDirectiveKeepNextLine(const QByteArray &line) const;

    void prepare();
    void prepare(const BasePathString &basePath);

    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

    // The folders whose matchers apply to an item in `parentPath` (relative,
    // without trailing '/'), deepest first.
    const std::vector<WalkLevel> &walkLevels(QStringView parentPath);
    void forgetWalk();

    QString _localPath;

    QMap<BasePathString, QStringList> _listFilesByBase;
    QMap<BasePathString, QStringList> _manualPatterns;
    QMap<BasePathString, QStringList> _patternsByBase;

    QMap<BasePathString, QRegularExpression> _nameTraversalFileExpr;
    QMap<BasePathString, QRegularExpression> _nameTraversalDirExpr;
    QMap<BasePathString, QRegularExpression> _pathTraversalFileExpr;
    QMap<BasePathString, QRegularExpression> _pathTraversalDirExpr;
    QMap<BasePathString, QRegularExpression> _pathMatchFileExpr;
    QMap<BasePathString, QRegularExpression> _pathMatchDirExpr;

    // Cheap literal checks in front of the two base-name expressions, built with
    // them: most names cannot match any pattern, and telling so costs far less
    // than running the expression.
    std::map<BasePathString, std::shared_ptr<const NameScreen>> _nameTraversalFileScreen;
    std::map<BasePathString, std::shared_ptr<const NameScreen>> _nameTraversalDirScreen;

    // The traversal asks about siblings one after another, so the folders that
    // apply to the last parent folder are kept until a matcher changes.
    bool _walkValid = false;
    QString _walkParent;
    std::vector<WalkLevel> _walkLevels;

    bool _excludeConflictFiles = true;
    bool _windowsNameRules = true;
    bool _wildcardsMatchSlash = true;
    std::tuple<int, int, int> _clientVersion;
};
