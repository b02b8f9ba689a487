// Conflict copies and case clashes on the local disk.

#include "propagator/fernholdpropagator.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/namelimits.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "propagator/propagatorcompositejob.h"
#include "core/filesystem.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <sys/stat.h>
#include <time.h>

namespace FHX {

namespace {

    // A folder changed this recently may change again within the time
    // stamp's granularity without its stamps moving, so its listing is not kept.
    constexpr qint64 settledFolderAgeNs = 2'000'000'000;

    qint64 nanoseconds(const struct timespec &time)
    {
        return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

} // namespace

// The names stored on disk that equal the path's last part when letter case
// is ignored. The file system here tells case apart, so asking for the path
// itself would only ever find the same spelling; the folder must be read.
QStringList FernholdPropagator::namesEqualIgnoringCase(const QString &fullPath)
{
    const QFileInfo info(fullPath);
    const QString name = info.fileName();
    if (name.isEmpty()) {
        return {};
    }
    const QString folder = info.path();
    struct stat folderStatus {};
    const bool known = ::stat(QFile::encodeName(folder).constData(), &folderStatus) == 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = known && nanoseconds(now) - nanoseconds(folderStatus.st_ctim) > settledFolderAgeNs
        && nanoseconds(now) - nanoseconds(folderStatus.st_mtim) > settledFolderAgeNs;

    auto cached = _folderNames.find(folder);
    if (cached == _folderNames.end() || !settled || cached->inode != folderStatus.st_ino
        || cached->changeTimeNs != nanoseconds(folderStatus.st_ctim)
        || cached->modificationTimeNs != nanoseconds(folderStatus.st_mtim)) {
        FolderNames names;
        names.changeTimeNs = nanoseconds(folderStatus.st_ctim);
        names.modificationTimeNs = nanoseconds(folderStatus.st_mtim);
        names.inode = folderStatus.st_ino;
        const auto entries = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const auto &entry : entries) {
            names.byFoldedName[entry.toCaseFolded()].append(entry);
        }
        if (!settled) {
            _folderNames.remove(folder);
            return names.byFoldedName.value(name.toCaseFolded());
        }
        cached = _folderNames.insert(folder, std::move(names));
    }
    return cached->byFoldedName.value(name.toCaseFolded());
}

bool FernholdPropagator::copyNameIsTaken(const QString &copyName)
{
    const QString fullPath = fullLocalPath(copyName);
    struct stat status {};
    // A dangling symbolic link takes a name as much as a file does.
    if (::lstat(QFile::encodeName(fullPath).constData(), &status) == 0) {
        return true;
    }
    if (Utility::fsCasePreserving() && !namesEqualIgnoringCase(fullPath).isEmpty()) {
        return true;
    }
    // A name the journal knows is, or was, the name of a server file: a copy
    // given it would be uploaded over that file.
    SyncJournalFileRecord record;
    if (_journalDb->getFileRecord(copyName, &record) && record.isValid()) {
        return true;
    }
    return _journalDb->conflictRecord(copyName.toUtf8()).isValid() || _journalDb->caseConflictRecordByPath(copyName).isValid();
}

Optional<QString> FernholdPropagator::moveToFreeCopyName(const QString &source, const QString &path,
    const std::function<QString(int number, qsizetype maxNameBytes)> &copyNameFor, QString *copyName)
{
    // The copy's name fits where the path's folder lies, with the room the
    // jobs need left, or the copy itself would not be synced.
    const qsizetype folderBytes = QFile::encodeName(QFileInfo(fullLocalPath(path)).path() + QLatin1Char('/')).size();
    const qsizetype maxNameBytes = NameLimits::maxMadeNameBytesIn(folderBytes);

    // Copies of one file made within one second, or of long names that
    // share their start, would otherwise get one name: the second would
    // fail on every run, or replace the first.
    constexpr int maxNumber = 1000;
    QString renameError;
    for (int number = 1; number <= maxNumber; ++number) {
        const QString candidate = copyNameFor(number, maxNameBytes);
        if (copyNameIsTaken(candidate)) {
            continue;
        }
        const QString candidatePath = fullLocalPath(candidate);
        Q_EMIT touchedFile(candidatePath);
        if (FileSystem::rename(source, candidatePath, &renameError)) {
            *copyName = candidate;
            return {};
        }
        if (!copyNameIsTaken(candidate)) {
            return renameError;
        }
        // Taken since it was looked at: the next one.
    }
    return renameError.isEmpty() ? tr("No free name for a copy of %1").arg(path) : renameError;
}

bool FernholdPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fn = fullLocalPath(item->_file);
    const qint64 conflictModTime = FileSystem::getModTime(fn);
    if (conflictModTime <= 0) {
        if (error) {
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fn);
        }
        return false;
    }

    QString conflictUserName;
    if (account() && account()->capabilities().uploadConflictFiles()) {
        conflictUserName = account()->davDisplayName();
    }
    Q_EMIT touchedFile(fn);

    // A copy kept here alone (the journal knows it as a conflict copy, never
    // as a synced file) that makes room for a server file stays a copy of
    // the file it was made of: it takes the next free name of that file's
    // copies, and what the journal knows of it goes along.
    const ConflictRecord ownConflict = _journalDb->conflictRecord(item->_file.toUtf8());
    SyncJournalFileRecord ownRecord;
    const bool keptCopy = ownConflict.isValid() && !ownConflict.basePath.isEmpty()
        && !(_journalDb->getFileRecord(item->_file, &ownRecord) && ownRecord.isValid());
    QString copyOf = item->_file;
    if (keptCopy) {
        const QString folder = FileSystem::parentFolderPath(item->_file);
        const QString baseName = QFileInfo(QString::fromUtf8(ownConflict.basePath)).fileName();
        copyOf = folder.isEmpty() ? baseName : folder + QLatin1Char('/') + baseName;
    }

    QString conflictFileName;
    const auto moved = moveToFreeCopyName(fn, item->_file,
        [&](int number, qsizetype maxNameBytes) {
            return Utility::makeConflictFileName(
                copyOf, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName, number, maxNameBytes);
        },
        &conflictFileName);
    if (moved) {
        // A file another program holds open is tried again later.
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            Q_EMIT seenLockedFile(fn);
        }
        if (error) {
            *error = *moved;
        }
        return false;
    }
    const QString conflictFilePath = fullLocalPath(conflictFileName);
    qCInfo(lcPropagator) << "Created conflict file" << fn << "->" << conflictFileName;

    ConflictRecord conflictRecord;
    if (keptCopy) {
        conflictRecord = ownConflict;
        _journalDb->deleteConflictRecord(ownConflict.path);
    } else {
        conflictRecord.baseModtime = item->_previousModtime;
        conflictRecord.basePath = item->_file.toUtf8();
        SyncJournalFileRecord baseRecord;
        const QString basePathBeforeRename = item->_originalFile.isEmpty() ? item->_file : item->_originalFile;
        if (_journalDb->getFileRecord(basePathBeforeRename, &baseRecord) && baseRecord.isValid()) {
            conflictRecord.baseEtag = baseRecord._etag;
            conflictRecord.baseFileId = baseRecord._fileId;
        }
    }
    conflictRecord.path = conflictFileName.toUtf8();
    _journalDb->setConflictRecord(conflictRecord);

    // The server wants conflict copies: upload this one in the same run.
    if (account() && account()->capabilities().uploadConflictFiles() && composite
        && !QFileInfo(conflictFilePath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = REZIR_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        Q_EMIT newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    _needsAnotherSync = true;
    return true;
}

Optional<QString> FernholdPropagator::createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile)
{
    QString filename;
    if (item->_type == ItemTypeFile) {
        filename = fullLocalPath(item->_file);
    } else if (item->_type == ItemTypeVirtualFileDownload) {
        filename = fullLocalPath(item->_file + _options._vfs->fileSuffix());
    }

    QString clashingFile = filename;
    if (!filename.isEmpty() && !FileSystem::fileExists(filename)) {
        // On a disk that tells letter case apart, where names differing only
        // in case are merely treated as one, the item's own spelling names
        // no file: the time is that of the entry standing in its way.
        const QString name = QFileInfo(filename).fileName();
        const auto stored = namesEqualIgnoringCase(filename);
        for (const auto &storedName : stored) {
            if (storedName != name) {
                clashingFile = QFileInfo(filename).path() + QLatin1Char('/') + storedName;
                break;
            }
        }
    }
    const qint64 conflictModTime = FileSystem::getModTime(clashingFile);
    if (conflictModTime <= 0) {
        return tr("Impossible to get modification time for file in conflict %1").arg(filename);
    }

    Q_EMIT touchedFile(filename);

    QString conflictFileName;
    const auto moved = moveToFreeCopyName(temporaryDownloadedFile, item->_file,
        [&](int number, qsizetype maxNameBytes) {
            return Utility::makeCaseClashConflictFileName(
                item->_file, Utility::qDateTimeFromTime_t(conflictModTime), number, maxNameBytes);
        },
        &conflictFileName);
    if (moved) {
        if (FileSystem::isFileLocked(filename, FileSystem::LockMode::SharedRead)) {
            Q_EMIT seenLockedFile(filename);
        }
        return moved;
    }
    const QString conflictFilePath = fullLocalPath(conflictFileName);
    qCInfo(lcPropagator) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << filename << "->" << conflictFilePath;

    ConflictRecord conflictRecord;
    conflictRecord.path = conflictFileName.toUtf8();
    conflictRecord.baseModtime = item->_previousModtime;
    conflictRecord.basePath = item->destination().toUtf8();
    SyncJournalFileRecord baseRecord;
    const QString basePathBeforeRename = item->_originalFile.isEmpty() ? item->_file : item->_originalFile;
    if (_journalDb->getFileRecord(basePathBeforeRename, &baseRecord) && baseRecord.isValid()) {
        conflictRecord.baseEtag = baseRecord._etag;
        conflictRecord.baseFileId = baseRecord._fileId;
    }
    _journalDb->setCaseConflictRecord(conflictRecord);

    if (account()) {
        account()->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictCaseClash);
    }
    _needsAnotherSync = true;
    return {};
}

bool FernholdPropagator::localFileNameClash(const QString &relFile)
{
    const QString file = _localRoot + relFile;
    if (file.isEmpty() || !Utility::fsCasePreserving()) {
        return false;
    }
    const QString name = QFileInfo(file).fileName();
    const auto stored = namesEqualIgnoringCase(FileSystem::longWinPath(file));
    for (const auto &storedName : stored) {
        if (storedName != name) {
            qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << storedName;
            return true;
        }
    }
    return false;
}

bool FernholdPropagator::hasCaseClashAccessibilityProblem(const QString &relfile)
{
    // Where names differing only in case are two names, two such files are
    // two files, each reachable under its own name.
    if (!Utility::fsCasePreserving()) {
        return false;
    }
    const QString file = _localRoot + relfile;
    const auto stored = namesEqualIgnoringCase(FileSystem::longWinPath(file));
    if (stored.size() >= 2 && stored.at(0) != stored.at(1)) {
        qCWarning(lcPropagator) << "Found two filepaths that only differ in case: " << stored.at(0) << stored.at(1);
        return true;
    }
    return false;
}

} // namespace FHX
