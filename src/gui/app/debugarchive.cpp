#include "app/debugarchive.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "platform/userruntimedir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QMessageBox>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcDebugArchive, "stratovel.gui.debugarchive", QtInfoMsg)

namespace {

    constexpr mode_t privateMode = S_IRUSR | S_IWUSR;
    // zlib's default level, as the zip tool uses it.
    constexpr zip_uint32_t compressionLevel = 6;

    void failureBox(const QString &text)
    {
        QMessageBox::critical(nullptr, QObject::tr("Failed to create debug archive"), text);
    }

    QString zipError(zip_t *archive)
    {
        return QString::fromLocal8Bit(zip_strerror(archive));
    }

    // Makes an existing file readable by the user alone, without following a
    // link put in its place.
    bool makePrivate(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool done = ::fchmod(fd, privateMode) == 0;
        ::close(fd);
        return done;
    }

    // The temporary file anew: exclusively created, user only. Whatever had
    // its name (a file left by an interrupted run, a link) goes first; the
    // folder is the user's private one, so nobody else can put it back.
    bool createTemporaryFile(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            return false;
        }
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }

    bool fileExistsNoFollow(const QString &path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    }

} // namespace

QString DebugArchive::temporaryFilePath()
{
    const QString folder = Platform::userRuntimeDir();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/stratovel-debug-archive-temp.zip");
}

DebugArchiveEntry DebugArchive::entryFromFileInfo(const QFileInfo &info)
{
    return {info.absoluteFilePath(), info.fileName()};
}

DebugArchiveEntry DebugArchive::logEntryFromFileInfo(const QFileInfo &info)
{
    return {info.absoluteFilePath(), QStringLiteral("logs/") + info.fileName()};
}

QList<DebugArchiveEntry> DebugArchive::journalFiles(Folder *folder)
{
    QList<DebugArchiveEntry> entries;
    const QString journal = folder->journalDb().databaseFilePath();
    entries.append(entryFromFileInfo(QFileInfo(journal)));
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QFileInfo companion(journal + suffix);
        if (companion.exists()) {
            entries.append(entryFromFileInfo(companion));
        }
    }
    return entries;
}

QList<DebugArchiveEntry> DebugArchive::fileList()
{
    QList<DebugArchiveEntry> entries;
    entries.append(entryFromFileInfo(QFileInfo(ConfigFile().configFile())));

    const Logger *logger = Logger::instance();
    const QString logDir = logger->logDir();
    const QString logFile = logger->logFile();
    if (!logDir.isEmpty()) {
        const QDir dir(logDir);
        const auto infos = dir.entryInfoList(QDir::Files);
        for (const QFileInfo &info : infos) {
            entries.append(logEntryFromFileInfo(info));
        }
    } else if (!logFile.isEmpty()) {
        entries.append(entryFromFileInfo(QFileInfo(logFile)));
    }

    if (FolderMan *folderMan = FolderMan::instance()) {
        const auto folders = folderMan->map();
        for (Folder *folder : folders) {
            entries.append(journalFiles(folder));
        }
    }
    return entries;
}

QString DebugArchive::clientParameters(const QStringList &arguments)
{
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    static const QString appPasswordOption = QStringLiteral("--apppassword");
    static const QString masked = QStringLiteral("***");

    QStringList shown;
    bool maskNext = false;
    for (const QString &argument : arguments) {
        if (std::exchange(maskNext, false)) {
            shown.append(masked);
        } else if (argument == appPasswordOption) {
            shown.append(argument);
            maskNext = true;
        } else if (argument.startsWith(appPasswordOption + QLatin1Char('='))) {
            shown.append(appPasswordOption + QLatin1Char('=') + masked);
        } else {
            QString text = argument;
            text.replace(userInfo, QStringLiteral("\\1***@"));
            shown.append(text);
        }
    }
    return shown.join(QLatin1Char(' '));
}

QString DebugArchive::writeZip(const QString &zipPath, const QList<DebugArchiveEntry> &files, const QList<DebugArchiveText> &texts)
{
    int errorCode = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return QStringLiteral("open: ") + text;
    }

    const auto fail = [archive](const QString &what) {
        const QString text = what + QStringLiteral(": ") + zipError(archive);
        zip_discard(archive);
        return text;
    };

    for (const DebugArchiveEntry &entry : files) {
        // A listed file that is not there (a journal without its database)
        // is left out; the rest still helps.
        const QFileInfo info(entry.localPath);
        if (!info.isFile() || !info.isReadable()) {
            qCInfo(lcDebugArchive) << "Leaving out" << entry.localPath << "which cannot be read";
            continue;
        }
        // A length of -1: the file to its end.
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(entry.localPath).constData(), 0, -1);
        if (!source) {
            return fail(QStringLiteral("add ") + entry.localPath);
        }
        const zip_int64_t index = zip_file_add(archive, entry.archiveName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return fail(QStringLiteral("add ") + entry.localPath);
        }
        // The library's own default is zlib's strongest level, which takes
        // about twice as long for a few per cent on journals and logs.
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, compressionLevel) < 0) {
            return fail(QStringLiteral("compression of ") + entry.localPath);
        }
    }

    for (const DebugArchiveText &text : texts) {
        // The bytes stay with the caller until the archive is closed.
        zip_source_t *source = zip_source_buffer(archive, text.content.constData(), static_cast<zip_uint64_t>(text.content.size()), 0);
        if (!source) {
            return fail(QStringLiteral("add ") + text.archiveName);
        }
        const zip_int64_t index = zip_file_add(archive, text.archiveName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return fail(QStringLiteral("add ") + text.archiveName);
        }
        // A regular file, readable by all, writable by the owner.
        if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16) < 0) {
            return fail(QStringLiteral("attributes of ") + text.archiveName);
        }
    }

    // Everything is read and compressed here; a full disk or a file that
    // vanished meanwhile shows now.
    if (zip_close(archive) < 0) {
        return fail(QStringLiteral("close"));
    }
    return {};
}

bool DebugArchive::create(const QString &filename)
{
    const QList<DebugArchiveEntry> files = fileList();
    const QString tempFile = temporaryFilePath();

    if (tempFile.isEmpty() || !createTemporaryFile(tempFile)) {
        qCWarning(lcDebugArchive) << "Failed to open debug archive for writing:" << tempFile << "because of error:" << strerror(errno);
        failureBox(QObject::tr("Could not create debug archive in selected location!"));
        return false;
    }

    const QList<DebugArchiveText> texts = {
        {QStringLiteral("_client_parameters.txt"), clientParameters(QCoreApplication::arguments()).toUtf8()},
        {QStringLiteral("_client_buildinfo.txt"), (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8()},
    };
    const QString writeError = writeZip(tempFile, files, texts);
    if (!writeError.isEmpty()) {
        // An incomplete archive is no archive: the user is told, and an
        // existing file at the destination stays as it was.
        qCWarning(lcDebugArchive) << "Failed to write debug archive" << tempFile << "because of error:" << writeError;
        QFile::remove(tempFile);
        failureBox(QObject::tr("Could not create debug archive in temporary location!"));
        return false;
    }

    if (!fileExistsNoFollow(tempFile)) {
        qCWarning(lcDebugArchive) << "Temporary debug archive file does not exist:" << tempFile;
        failureBox(QObject::tr("Could not create debug archive in temporary location!"));
        return false;
    }
    // The zip library replaced the file with one of its own making.
    makePrivate(tempFile);

    if (fileExistsNoFollow(filename) && !QFile::remove(filename)) {
        qCWarning(lcDebugArchive) << "Failed to remove existing file at destination:" << filename;
        QFile::remove(tempFile);
        failureBox(QObject::tr("Could not remove existing file at destination!"));
        return false;
    }

    // Across file systems the file is copied, and the copy keeps the mode.
    if (!QFile::rename(tempFile, filename)) {
        qCWarning(lcDebugArchive) << "Failed to move debug archive from" << tempFile << "to" << filename;
        QFile::remove(tempFile);
        failureBox(QObject::tr("Could not move debug archive to selected location!"));
        return false;
    }
    makePrivate(filename);
    return true;
}

} // namespace FHX
