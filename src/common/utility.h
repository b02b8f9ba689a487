#pragma once

#include "common/namelimits.h"
#include "common/rezirlib.h"
#include "platform/largeinteger.h"
#include "platform/registry.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtCore/QVariant>

#include <functional>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcUtility();

// String, path, time and platform helpers shared by every layer.
namespace Utility {

    // "System error <code>: <text>": the code (an errno value) in signed
    // decimal and the system's text for it, for log lines and messages.
    REZIR_EXPORT QString formatWinError(long errorCode);

    // --- paths, strings and time ---

    // Paths use '/' only. Each of the four slash helpers adds or removes at most
    // one slash, and never shortens a path that is just "/".
    REZIR_EXPORT QString trailingSlashPath(const QString &path);
    REZIR_EXPORT QString noTrailingSlashPath(const QString &path);
    REZIR_EXPORT QString leadingSlashPath(const QString &path);
    REZIR_EXPORT QString noLeadingSlashPath(const QString &path);

    // "E:", "e:/" or "D:\": a drive letter with its colon and at most one separator.
    REZIR_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

    // The full server path made relative to the sync folder's remote root
    // ("/Photos/2024/a.jpg" below "/Photos" is "2024/a.jpg"); a path outside the
    // root comes back unchanged.
    REZIR_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);

    // `url` with `concatPath` appended to its path (exactly one '/' at the seam)
    // and its query replaced by `queryItems`, even when that is empty.
    REZIR_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});

    // Whether local file names compare without regard to case. Fixed when the
    // library loads: false here (case-sensitive file systems) unless the
    // environment variable FERNHOLD_TEST_CASE_PRESERVING holds an integer
    // (non-zero: true; zero or not a number: false).
    REZIR_EXPORT bool fsCasePreserving();

    // Whether both paths name the same existing file or folder, after resolving
    // them to canonical paths; false when the first does not exist.
    REZIR_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);

    // Sorts file names the way a person expects: "file2" before "file10", case
    // ignored. Names that collate equal end up in no particular order.
    REZIR_EXPORT void sortFilenames(QStringList &fileNames);

    // The name without the characters no file system accepts in a name
    // ( / ? < > \ : * | " ) and without control and format characters.
    REZIR_EXPORT QString sanitizeForFileName(const QString &name);

    // The longest start of `text` whose UTF-8 form takes at most `maxBytes`,
    // cut between whole characters: never inside a surrogate pair, nor
    // between a letter and the marks that combine with it.
    REZIR_EXPORT QString leftWholeCharacters(const QString &text, qsizetype maxBytes);

    // Whether the text holds a control character: Unicode category Cc, that
    // is U+0000 to U+001F, DEL and U+0080 to U+009F. A name with one is
    // neither made nor changed on either side by a sync: it would break the
    // line-based places a path goes to (protocol headers, logs, the socket
    // API), and every operation must judge it alike, or an item made by one
    // fails in another on every run.
    REZIR_EXPORT bool hasControlCharacters(QStringView text);

    // The name as it should be shown to the user.
    REZIR_EXPORT QString fileNameForGuiUse(const QString &fName);

    // The text with '<', '>', '&' and '"' written as HTML entities.
    REZIR_EXPORT QString escape(const QString &in);

    // The bare value of an ETag as a server sends it: surrounding quotes and a
    // "-gzip" suffix removed. A weak validator (W/"...") keeps its quotes.
    REZIR_EXPORT QByteArray normalizeEtag(QByteArray etag);

    // Unix seconds as a local date-time; an invalid date-time when the seconds
    // are too far out to count in milliseconds.
    REZIR_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
    // Seconds since the epoch, truncated toward zero.
    REZIR_EXPORT qint64 qDateTimeToTime_t(const QDateTime &t);

    // Block the calling thread; a negative duration does not block.
    REZIR_EXPORT void sleep(int sec);
    REZIR_EXPORT void usleep(int usec);

    // Narrow a 64-bit size: a size above the target type's maximum is clamped,
    // and the clamped value is also written back into `convertVar`.
    REZIR_EXPORT int convertSizeToInt(quint64 &convertVar);
    REZIR_EXPORT unsigned int convertSizeToUint(quint64 &convertVar);
    REZIR_EXPORT quint32 convertSizeToDWORD(quint64 &convertVar);

    // A uniformly distributed number from 0 to 32766.
    REZIR_EXPORT int rand();

    // Writes `size` random 7-bit characters (a random count below 32767 when
    // `size` is -1) to the file; false when it cannot be opened. For tests.
    REZIR_EXPORT bool writeRandomFile(const QString &fname, int size = -1);

    // Bytes free for the calling user on the volume holding `path`; -1 when
    // that cannot be told (missing path, no access).
    REZIR_EXPORT qint64 freeDiskSpace(const QString &path);

    // Ends the process abnormally at once (for testing crash reporting).
    [[noreturn]] REZIR_EXPORT void crash();

    // The version an installed helper binary reports; none on this platform.
    REZIR_EXPORT QByteArray versionOfInstalledBinary(const QString &command = QString());

    // --- conflict file names ---

    // `fn` with " (conflicted copy [<user> ]yyyy-MM-dd hhmmss)" inserted before
    // the file name's extension (at the end when it has none). A name that
    // would be longer than `maxNameBytes` is shortened, and a hash of what was
    // cut goes into the tag after the time ("… hhmmss 1a2b3c4d)"). A `number`
    // above 1 ends the tag ("… hhmmss 2)"): for the copy made when the name
    // of each lower number is taken.
    REZIR_EXPORT QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user, int number = 1,
        qsizetype maxNameBytes = NameLimits::maxMadeNameBytes);

    // `fn` with " (case clash from yyyy-MM-dd hhmmss)" inserted the same way.
    REZIR_EXPORT QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime, int number = 1,
        qsizetype maxNameBytes = NameLimits::maxMadeNameBytes);

    // Whether the file name (the last path component) marks a conflict copy,
    // including the older "_conflict-" form and case-clash copies.
    REZIR_EXPORT bool isConflictFile(const QString &name);

    // Whether the file name (the last path component) marks a case-clash copy.
    REZIR_EXPORT bool isCaseClashConflictFile(const QString &name);

    // The path of the file that a conflict copy (UTF-8 path) stands for, read
    // from its name; empty when the name carries no conflict marker. Case-clash
    // names are not recognised here.
    REZIR_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

    // --- formatting and user agent ---

    // A byte count in 1024-based units ("1.5 MB", "10 KB", "1,023 B"), with the
    // default locale's separators.
    REZIR_EXPORT QString octetsToString(qint64 octets);

    // The duration in its largest fitting unit, rounded ("2 hour(s)").
    REZIR_EXPORT QString durationToDescriptiveString1(quint64 msecs);

    // The duration in whole units of its largest fitting unit, followed by the
    // rounded remainder in the next smaller one unless that is zero
    // ("1 hour(s) 30 minute(s)").
    REZIR_EXPORT QString durationToDescriptiveString2(quint64 msecs);

    // How long ago `dateTime` was, measured against `from` ("now", "5s", "3min",
    // "2h", "4d", "in the future"). An invalid `from` means the current time.
    REZIR_EXPORT QString timeAgoInWords(const QDateTime &dateTime, const QDateTime &from = QDateTime());

    // The value with at most `precision` decimals and no trailing zeros, in the
    // system locale, followed by " <unit>" when a unit is given.
    REZIR_EXPORT QString compactFormatDouble(double value, int precision, const QString &unit = QString());

    // Hexadecimal digest text split into pairs: "a1 b2 c3", or "a1:b2:c3".
    REZIR_EXPORT QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated);

    // The client's full version text, "major.minor.patch (build N)", fixed at
    // build time. Virtual-files plug-ins must carry exactly this text.
    REZIR_EXPORT QString clientVersionString();

    // The User-Agent header sent to the server (Latin-1).
    REZIR_EXPORT QByteArray userAgentString();

    // "<host name> (Desktop Client - <platform>)", UTF-8.
    REZIR_EXPORT QByteArray friendlyUserAgentString();

    // The operating system's product name with its version.
    REZIR_EXPORT QString platformName();


    // --- registry and launch on start-up ---

    // Whether the key exists below the root. Only "not found" answers false: a
    // key that exists but cannot be read counts as existing.
    REZIR_EXPORT bool registryKeyExists(const Platform::RegistryKey &hRootKey, const QString &subKey);

    // The value as a QVariant: strings (expandable ones unexpanded, one trailing
    // NUL removed) as QString, 32-bit numbers as int, binary values as their
    // byte at index 12 (signed). Invalid when the key or value is missing or
    // cannot be read, and for a binary value too short to have that byte.
    REZIR_EXPORT QVariant registryGetKeyValue(const Platform::RegistryKey &hRootKey, const QString &subKey, const QString &valueName);

    // Creates the key (with missing parents) and sets the value: the two string
    // types are written as the text with a terminating NUL; every other type
    // becomes a 32-bit number (QVariant::toInt). True on success.
    REZIR_EXPORT bool registrySetKeyValue(const Platform::RegistryKey &hRootKey, const QString &subKey, const QString &valueName,
        Platform::RegistryValueType type, const QVariant &value);

    REZIR_EXPORT bool registryDeleteKeyValue(const Platform::RegistryKey &hRootKey, const QString &subKey, const QString &valueName);

    // Deletes the key with all its subkeys and values; true when all of it went.
    REZIR_EXPORT bool registryDeleteKeyTree(const Platform::RegistryKey &hRootKey, const QString &subKey);

    // Calls back with the opened key and each subkey's name (the name alone).
    // True when the walk stopped on an error, false when it reached the end.
    REZIR_EXPORT bool registryWalkSubKeys(const Platform::RegistryKey &hRootKey, const QString &subKey,
        const std::function<void(const Platform::RegistryKey &, const QString &)> &callback);

    // Calls back with each value's name until the callback sets *done. True when
    // the walk stopped early (an error or *done), false when it reached the end.
    REZIR_EXPORT bool registryWalkValues(const Platform::RegistryKey &hRootKey, const QString &subKey,
        const std::function<void(const QString &, bool *)> &callback);

    // Starts the running executable with `arguments` when the user logs in
    // (enable), or stops doing so. The display name is what a session manager
    // shows for the entry.
    REZIR_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch, const QStringList &arguments = {});
    // Whether the user has such an entry of that name.
    REZIR_EXPORT bool hasLaunchOnStartup(const QString &appName);
    // Whether the machine starts the application for every user.
    REZIR_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
    // Always false here: no system approval is needed.
    REZIR_EXPORT bool launchOnStartupRequiresApproval();

    // --- favourite links and folder display ---

    // The folder of favourite links ('/' separators); empty when it cannot be
    // found. Looked up once per process.
    REZIR_EXPORT QString systemPathToLinks();
    // Writes the folder's "Desktop.ini" (icon, and the display name when given),
    // leaving an existing one alone unless a display name is given and the file
    // is not UTF-16.
    REZIR_EXPORT void setupDesktopIni(const QString &folder, const QString &localizedResourceName = QString());
    REZIR_EXPORT void setupFavLink(const QString &folder);
    REZIR_EXPORT void removeFavLink(const QString &folder);
    // Gives the link of a folder named after the earlier brand its new name.
    REZIR_EXPORT void migrateFavLink(const QString &folder);
    // "Stratovel…2" becomes newName + "2"; other names stay as they are.
    REZIR_EXPORT QString syncFolderDisplayName(const QString &currentName, const QString &newName);

    // --- processes, user and shell ---

    struct ProcessInfosForOpenFile
    {
        quint32 processId = 0;
        // The executable's file name without its folder.
        QString processName;
    };

    // The processes that hold the file open, by process id; empty when none
    // does or when that cannot be found out.
    REZIR_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

    // The name of the user the process runs as; empty (and a warning) when unknown.
    REZIR_EXPORT QString getCurrentUserName();

    // The taskbar's rectangle in screen coordinates; null when unknown, as it
    // always is here.
    REZIR_EXPORT QRect getTaskbarDimensions();

    // Whether the tray wants light icons: false only when the user's theme
    // setting "SystemUsesLightTheme" is 1.
    REZIR_EXPORT bool hasDarkSystray();

    // Whether a new file can be created in the folder (tried with a temporary
    // file that is removed again).
    REZIR_EXPORT bool canCreateFileInPath(const QString &path);

    // Unix seconds in 100-nanosecond intervals since 1601-01-01 UTC.
    REZIR_EXPORT void UnixTimeToLargeIntegerFiletime(qint64 t, Platform::LargeInteger *hundredNSecs);

    // Held while folder checks run, so that permission answers reflect access
    // lists on systems that have them. Permissions here are the mode bits that
    // Qt always reads, so the guard has nothing to switch.
    class NtfsPermissionLookupRAII
    {
    public:
        NtfsPermissionLookupRAII() { }
        ~NtfsPermissionLookupRAII() { }
        Q_DISABLE_COPY_MOVE(NtfsPermissionLookupRAII)
    };

} // namespace Utility
} // namespace FHX
