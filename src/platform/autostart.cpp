/*
 * Keeps a program's entry in the user's XDG autostart folder and tells whether such an entry is
 * active, for the user or for the whole machine. The entry's path is built from the application
 * name by userAutostartEntryFile, whose empty result makes the write, remove and query functions
 * return false. Writing passes the command through desktopEntryExecValue and the text through
 * escapeStringValue; the queries read a file back with isActiveEntry. Nothing is cached, so each
 * call sees the environment and the files as they are then.
 */
#include "autostart.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace FHX::Platform {

namespace {

    QString configHome()
    {
        // An unset variable gives an empty string and takes the same path as a relative value,
        // down to the default below the home folder.
        const QString value = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values are invalid by the XDG rules and are ignored.
        if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
            return value;
        }
        return QDir::homePath() + QStringLiteral("/.config");
    }

    bool isUsableName(const QString &appName)
    {
        // A zero character is refused as well, since the system would take it as the end of the
        // file's path.
        return !appName.isEmpty() && appName != QLatin1String(".") && appName != QLatin1String("..")
            && !appName.contains(QLatin1Char('/')) && !appName.contains(QChar(0));
    }

    // The escapes of a desktop entry's string values, applied last.
    QString escapeStringValue(const QString &text)
    {
        QString escaped;
        escaped.reserve(text.size() + 8);
        for (const QChar c : text) {
            switch (c.unicode()) {
            case '\\':
                escaped += QLatin1String("\\\\");
                break;
            case '\n':
                escaped += QLatin1String("\\n");
                break;
            case '\t':
                escaped += QLatin1String("\\t");
                break;
            case '\r':
                escaped += QLatin1String("\\r");
                break;
            default:
                escaped += c;
            }
        }
        // A leading blank would be trimmed by readers.
        if (escaped.startsWith(QLatin1Char(' '))) {
            // Only the first blank needs this: two leading blanks become \s followed by a plain
            // blank, which is no longer at the start.
            escaped.replace(0, 1, QLatin1String("\\s"));
        }
        return escaped;
    }

    // Whether the entry file exists and is not switched off with Hidden=true.
    bool isActiveEntry(const QString &file)
    {
        QFile entry(file);
        if (!entry.open(QIODevice::ReadOnly)) {
            return false;
        }
        // Keys count just inside the main group, so a Hidden line in a group such as an action's
        // is passed over.
        bool inMainGroup = false;
        while (!entry.atEnd()) {
            const QByteArray line = entry.readLine().trimmed();
            if (line.startsWith('[')) {
                inMainGroup = line == "[Desktop Entry]";
                continue;
            }
            const int equals = line.indexOf('=');
            if (inMainGroup && equals > 0 && line.left(equals).trimmed() == "Hidden") {
                // The first Hidden line of the main group decides and the rest is not read. The
                // comparison is exact: "Hidden = true" switches the entry off, while "Hidden=True"
                // leaves it active.
                return line.mid(equals + 1).trimmed() != "true";
            }
        }
        return true;
    }

} // namespace

QString userAutostartFolder()
{
    return configHome() + QStringLiteral("/autostart");
}

QStringList systemAutostartFolders()
{
    QStringList folders;
    const QStringList configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const auto &folder : configDirs) {
        if (QDir::isAbsolutePath(folder)) {
            // Cleaned so that "/etc/xdg/" gives "/etc/xdg/autostart" without a doubled slash. The
            // order of the variable is kept, as hasSystemAutostartEntry lets the first match
            // decide.
            folders.append(QDir::cleanPath(folder) + QStringLiteral("/autostart"));
        }
    }
    // Reached for an unset variable and also when it held nothing but relative paths.
    if (folders.isEmpty()) {
        folders.append(QStringLiteral("/etc/xdg/autostart"));
    }
    return folders;
}

QString userAutostartEntryFile(const QString &appName)
{
    if (!isUsableName(appName)) {
        return {};
    }
    return userAutostartFolder() + QLatin1Char('/') + appName + QStringLiteral(".desktop");
}

QString desktopEntryExecValue(const QString &executable, const QStringList &arguments)
{
    // Each word quoted as a whole, with the characters that stay special
    // inside quotes escaped; then '%' (field codes) doubled; then the
    // string-value escapes, which readers of desktop entries undo before
    // unquoting.
    QStringList words;
    // For the word a$b the quoting gives "a\$b", and escapeStringValue then doubles the backslash
    // to "a\\$b". A word 50% becomes "50%%".
    for (const QString &word : QStringList{executable} + arguments) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : word) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
                quoted += QLatin1Char('\\');
            }
            quoted += c;
        }
        quoted += QLatin1Char('"');
        quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
        words.append(quoted);
    }
    return escapeStringValue(words.join(QLatin1Char(' ')));
}

bool writeAutostartEntry(const QString &appName, const QString &displayName, const QString &executable, const QStringList &arguments)
{
    const QString file = userAutostartEntryFile(appName);
    if (file.isEmpty() || !QDir().mkpath(userAutostartFolder())) {
        return false;
    }
    const QString name = displayName.isEmpty() ? appName : displayName;
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the name or
    // the command stays as it is. Line breaks have been escaped by then, so neither value can
    // begin a line of its own.
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=%1\n"
                                           "Exec=%2\n")
                                .arg(escapeStringValue(name), desktopEntryExecValue(executable, arguments));
    // Written aside and renamed into place: a failed write leaves the earlier
    // entry as it was.
    QSaveFile entry(file);
    if (!entry.open(QIODevice::WriteOnly)) {
        return false;
    }
    entry.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    entry.write(content.toUtf8());
    // The result of write needs no test of its own: QSaveFile remembers a failed write, and commit
    // then returns false.
    return entry.commit();
}

bool removeAutostartEntry(const QString &appName)
{
    const QString file = userAutostartEntryFile(appName);
    if (file.isEmpty()) {
        return false;
    }
    const QFileInfo info(file);
    // exists() follows links and is false for a link whose target is gone; isSymLink catches that
    // case, so the dangling link is removed too.
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    return QFile::remove(file);
}

bool hasUserAutostartEntry(const QString &appName)
{
    const QString file = userAutostartEntryFile(appName);
    return !file.isEmpty() && isActiveEntry(file);
}

bool hasSystemAutostartEntry(const QString &appName)
{
    if (!isUsableName(appName)) {
        return false;
    }
    // Of several entries with the name, the one in the most important folder
    // (the first) decides.
    for (const auto &folder : systemAutostartFolders()) {
        const QString file = folder + QLatin1Char('/') + appName + QStringLiteral(".desktop");
        if (QFileInfo::exists(file)) {
            // An entry switched off here ends the search, even if a later folder holds an active
            // one with the same name.
            return isActiveEntry(file);
        }
    }
    return false;
}

} // namespace FHX::Platform
