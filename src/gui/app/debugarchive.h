#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QFileInfo;

namespace FHX {

class Folder;

// One file on disk that goes into the archive.
struct DebugArchiveEntry
{
    QString localPath;
    // A bare file name, or "logs/" and a file name.
    QString archiveName;

    bool operator==(const DebugArchiveEntry &other) const = default;
};

// One text written into the archive from memory.
struct DebugArchiveText
{
    QString archiveName;
    QByteArray content;
};

// The debug archive: one zip file with what is needed to analyse a problem
// (the settings file, the logs, every sync folder's journal, the command line
// and the build information). It is written to a private temporary file and
// only then moved to the destination, which so only ever receives a complete
// archive.
class DebugArchive
{
public:
    // Writes the archive to `filename`; on failure the user has been told why.
    static bool create(const QString &filename);

    // The files of the archive, in order: the settings file, the logs, the
    // journals.
    static QList<DebugArchiveEntry> fileList();
    static DebugArchiveEntry entryFromFileInfo(const QFileInfo &info);
    static DebugArchiveEntry logEntryFromFileInfo(const QFileInfo &info);
    // The folder's journal database, then its "-wal" and "-shm" files that exist.
    static QList<DebugArchiveEntry> journalFiles(Folder *folder);

    // The command line joined with blanks, with the app password and the user
    // information of addresses shown as "***": the user is told to share the
    // archive.
    static QString clientParameters(const QStringList &arguments);

    // The private temporary file the archive is written to before the move.
    static QString temporaryFilePath();

    // Writes a zip at `zipPath` (which must exist, empty) with the files and
    // then the texts. Empty on success, else what failed.
    static QString writeZip(const QString &zipPath, const QList<DebugArchiveEntry> &files, const QList<DebugArchiveText> &texts);
};

} // namespace FHX
