// Excluded, blacklisted and incompatible names.

#include "discovery/processdirectoryjob.h"

#include "common/filesystembase.h"
#include "common/namelimits.h"
#include "discovery/discoveryphase.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace FHX {

namespace {

    // Control characters make a name invalid on Windows; they are no
    // reserved name.
    bool containsControlCharacter(const QString &path)
    {
        return std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x20; });
    }

} // namespace

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const EntryTable &allEntries,
    bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;
    auto excluded = phase->_excludedFiles
        ? phase->_excludedFiles->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
        : REZIR_EXCLUDE_NONE;

    const QStringView fileName = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == REZIR_EXCLUDE_NONE && fileName.endsWith(QLatin1Char(' '))) {
        excluded = REZIR_EXCLUDE_TRAILING_SPACES;
    }

    const bool wasSyncedAlready = entries.serverEntry.isValid() || entries.dbEntry.isValid();

    // A name that marks a conflict copy keeps the copies made here to this
    // folder; a file of the server's under such a name (another client's
    // copy) is a file like any other, and comes down. A copy here under the
    // same name then makes room for it, as any new file meeting a new
    // server file does.
    if (excluded == REZIR_EXCLUDE_CONFLICT_COPY && wasSyncedAlready) {
        excluded = REZIR_EXCLUDE_NONE;
    }

    if ((excluded == REZIR_EXCLUDE_TRAILING_SPACES || excluded == REZIR_EXCLUDE_LEADING_SPACES
            || excluded == REZIR_EXCLUDE_LEADING_TRAILING_SPACES)
        && (!phase->_enforceWindowsNames || phase->_acceptedInvalidNames.contains(phase->_localRootPath + path))) {
        excluded = REZIR_EXCLUDE_NONE;
    }

    // The server's pattern judges the entry's own name: a folder that was
    // synced before with such a name must not block every new file inside it.
    bool isInvalidPattern = false;
    if (excluded == REZIR_EXCLUDE_NONE && !wasSyncedAlready && !phase->_invalidNamePattern.pattern().isEmpty()
        && phase->_invalidNamePattern.match(fileName).hasMatch()) {
        excluded = REZIR_EXCLUDE_INVALID_NAME;
        isInvalidPattern = true;
    }

    if (excluded == REZIR_EXCLUDE_NONE && !entries.dbEntry.isValid() && phase->_ignoreHiddenFiles && isHidden) {
        excluded = REZIR_EXCLUDE_HIDDEN_ITEM;
    }

    const QString &localName = entries.localEntry.name;
    // The server's name rules only matter for a name that is still free to be
    // refused, or to explain a refusal; an entry synced before skips them.
    const bool judgeServerNames = excluded == REZIR_EXCLUDE_SERVER_FORBIDDEN
        || (excluded == REZIR_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready);
    // The base name ends at the first dot, the extension starts after the
    // last one (none without a dot).
    QString extension;
    bool forbiddenName = false;
    bool forbiddenBaseName = false;
    bool forbiddenExtension = false;
    QString forbiddenCharMatch;
    if (judgeServerNames) {
        const qsizetype firstDot = localName.indexOf(QLatin1Char('.'));
        const QString baseName = firstDot < 0 ? localName : localName.left(firstDot);
        extension = firstDot < 0 ? QString() : localName.mid(localName.lastIndexOf(QLatin1Char('.')) + 1);
        forbiddenName = phase->_forbiddenNames.contains(localName);
        forbiddenBaseName = phase->_forbiddenBaseNames.contains(baseName);
        forbiddenExtension = phase->_forbiddenExtensions.contains(extension);
        for (const auto &c : std::as_const(phase->_forbiddenCharacters)) {
            if (localName.contains(c)) {
                forbiddenCharMatch = c;
                break;
            }
        }
    }
    const bool forbiddenChar = !forbiddenCharMatch.isEmpty();

    if (excluded == REZIR_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready
        && (phase->_serverBlacklistedNames.contains(localName) || forbiddenName || forbiddenBaseName || forbiddenExtension
            || forbiddenChar)) {
        excluded = REZIR_EXCLUDE_SERVER_FORBIDDEN;
    }

    if (excluded == REZIR_EXCLUDE_NONE && !entries.localEntry.isSymLink) {
        return false;
    }
    if (excluded == REZIR_EXCLUDE_SILENT || excluded == REZIR_EXCLUDE_LIST_REMOVABLE) {
        // A name Windows reserves is never synced, but here it can hold the
        // user's work: like any entry left out, it keeps a folder that the
        // server deleted. So does a folder left out by its name that holds
        // an entry whose own name is not: its name says nothing of what the
        // user put in it.
        if (entries.localEntry.isValid()
            && (rezir_is_windows_reserved_word(fileName)
                || (insideDeletedTree && entries.localEntry.isDirectory && !entries.localEntry.isSymLink
                    && !phase->_excludedFiles->holdsOnlyWhatGoesWithIt(phase->_localRootPath + path, phase->_localRootPath)))) {
            anyChildIgnored = true;
        }
        Q_EMIT phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = REZIR_INSTRUCTION_IGNORE;

    if (entries.localEntry.isSymLink && excluded != REZIR_EXCLUDE_CASE_CLASH_COPY) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case REZIR_EXCLUDE_NONE:
        case REZIR_EXCLUDE_SILENT:
        case REZIR_EXCLUDE_LIST_REMOVABLE:
            break;
        case REZIR_EXCLUDE_LIST:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case REZIR_EXCLUDE_INVALID_NAME: {
            // The texts that blame the file system only where its rules
            // refused the name; on one that stores these names only the
            // server's pattern or a control character refuses it.
            const bool windowsNames = !phase->_excludedFiles || phase->_excludedFiles->windowsNameRules();
            if (windowsNames && item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalid;
                if (windowsNames) {
                    for (const QChar c : {u'\\', u':', u'?', u'*', u'"', u'<', u'>', u'|'}) {
                        if (item->_file.contains(c)) {
                            invalid = c;
                            break;
                        }
                    }
                }
                if (!invalid.isNull()) {
                    //: %1: the invalid character
                    item->_errorString = isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.").arg(invalid)
                        : tr("File names containing the character \"%1\" are not supported on this file system.").arg(invalid);
                } else if (isInvalidPattern || containsControlCharacter(item->_file)) {
                    item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                     : tr("File name contains at least one invalid character");
                } else {
                    item->_errorString = isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                     : tr("File name is a reserved name on this file system.");
                }
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        }
        case REZIR_EXCLUDE_TRAILING_SPACES:
        case REZIR_EXCLUDE_LEADING_SPACES:
        case REZIR_EXCLUDE_LEADING_TRAILING_SPACES:
            item->_errorString = excluded == REZIR_EXCLUDE_TRAILING_SPACES ? tr("Filename contains trailing spaces.")
                : excluded == REZIR_EXCLUDE_LEADING_SPACES                 ? tr("Filename contains leading spaces.")
                                                                           : tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            if (entries.localEntry.isValid()) {
                QString renamedTo;
                if (!maybeRenameForWindowsCompatibility(phase->_localRootPath + item->_file, excluded, &renamedTo)) {
                    item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
                } else if (!renamedTo.isEmpty()) {
                    // The user finds the file under another name: say which.
                    // Under it the file syncs with the next run, so it waits
                    // for nothing of the user's.
                    item->_errorString += QStringLiteral(" %1").arg(tr("It was renamed to \"%1\".").arg(renamedTo));
                    item->_status = SyncFileItem::SoftError;
                    const qsizetype slash = item->_file.lastIndexOf(QLatin1Char('/'));
                    item->_renamedLocallyTo = item->_file.left(slash + 1) + renamedTo;
                }
            }
            break;
        case REZIR_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case REZIR_EXCLUDE_HIDDEN_ITEM:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case REZIR_EXCLUDE_STAT_ERROR:
            item->_errorString = tr("Stat failed.");
            break;
        case REZIR_EXCLUDE_CONFLICT_COPY:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case REZIR_EXCLUDE_CASE_CLASH_COPY:
            if (canRemoveCaseClashConflictedCopy(path, allEntries)) {
                item->_instruction = REZIR_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
                // The removal goes only while the copy is what was seen here.
                const LocalInfo &copy = entries.localEntry;
                item->_type = copy.isDirectory ? ItemTypeDirectory : ItemTypeFile;
                item->_size = copy.size;
                item->_modtime = copy.modtime;
                copy.noteIdentityOn(*item);
                Q_EMIT phase->itemDiscovered(item);
                return true;
            }
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case REZIR_EXCLUDE_UNENCODABLE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case REZIR_EXCLUDE_SERVER_FORBIDDEN: {
            QString reason;
            if (forbiddenName) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (forbiddenBaseName) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (forbiddenExtension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            }
            if (forbiddenChar) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharMatch);
            }
            item->_errorString = reason.isEmpty() ? tr("The filename is blacklisted on the server.")
                                                  : QStringLiteral("%1 %2").arg(tr("The filename is blacklisted on the server."), reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }

    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid) {
            _dirItem->_hasChildWithInvalidName = true;
        }
        if (item->_status == SyncFileItem::FileNameClash) {
            _dirItem->_hasChildWithCaseClash = true;
        }
    }
    anyChildIgnored = true;
    if (isBlacklisted) {
        Q_EMIT phase->silentlyExcluded(path);
    } else {
        Q_EMIT phase->itemDiscovered(item);
    }
    return true;
}

void ProcessDirectoryJob::reportRefusedServerEntries()
{
    // Something of the server's is not here: a folder deleted here must not
    // take it along there.
    anyChildIgnored |= !refusedServerEntries.isEmpty();
    for (const auto &refused : std::as_const(refusedServerEntries)) {
        auto item = SyncFileItemPtr::create();
        item->_file = PathTuple::joinPath(folderPaths.targetPath, refused.name);
        item->_originalFile = item->_file;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = refused.reason;
        Q_EMIT phase->itemDiscovered(item);
    }
    refusedServerEntries.clear();
}

QString ProcessDirectoryJob::localPathLimitError(const QString &targetPath) const
{
    // The limits of the Linux file systems, in bytes of the UTF-8 name.
    using namespace NameLimits;
    const QStringView name = QStringView(targetPath).mid(targetPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString &root = phase->_localRootPath;
    // A UTF-16 unit takes at most three bytes of UTF-8, so almost every name
    // and path is judged without encoding it: by what it takes at most.
    const qsizetype folderUnits = root.size() + targetPath.size() - name.size();
    if (name.size() * 3 <= maxNameBytes && folderUnits * 3 + jobNamesFootprint(name.size() * 3) <= maxPathBytes) {
        return {};
    }
    const qsizetype nameBytes = name.toUtf8().size();
    if (nameBytes > maxNameBytes) {
        return tr("The name is longer than the local file system allows (%1 bytes).").arg(maxNameBytes);
    }
    const qsizetype pathBytes = root.toUtf8().size() + targetPath.toUtf8().size();
    if (pathBytes > maxPathBytes) {
        return tr("The path is longer than the local file system allows (%1 bytes).").arg(maxPathBytes);
    }
    // The jobs give the file longer names while they work on it (the
    // download's temporary file, a conflict copy): at the very limit every
    // run would fail on them.
    const qsizetype room = roomForJobNames(nameBytes);
    if (pathBytes + room > maxPathBytes) {
        return tr("The path is too long to be synced: it must leave %1 bytes free below the local file system's limit "
                  "(%2 bytes) for the names the sync gives a file while it works on it.")
            .arg(room)
            .arg(maxPathBytes);
    }
    return {};
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFileName, REZIR_EXCLUDE_TYPE excludeReason, QString *renamedTo)
{
    if (!phase->_enforceWindowsNames || phase->_acceptedInvalidNames.contains(absoluteFileName)) {
        return true;
    }
    switch (excludeReason) {
    case REZIR_EXCLUDE_TRAILING_SPACES:
    case REZIR_EXCLUDE_LEADING_SPACES:
    case REZIR_EXCLUDE_LEADING_TRAILING_SPACES: {
        const QFileInfo info(absoluteFileName);
        const QString fileName = info.fileName();
        qsizetype end = fileName.size();
        while (end > 0 && fileName.at(end - 1).isSpace()) {
            --end;
        }
        const QString trimmed = end == 0 ? fileName : fileName.left(end);
        const QString target = info.absolutePath() + QLatin1Char('/') + trimmed;
        qCDebug(lcDiscovery) << fileName << trimmed << target;
        if (!FileSystem::rename(absoluteFileName, target)) {
            return false;
        }
        *renamedTo = trimmed;
        return true;
    }
    default:
        return true;
    }
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid()) {
        return;
    }
    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path.targetPath;
    item->_originalFile = path.dbPath;
    localEntry.noteIdentityOn(*item);
    item->_isSelectiveSync = true;
    if (dbEntry.isValid()
        && ((!localEntry.isDirectory && !dbEntry.isDirectory()
                && localFileChangeSinceRecord(path, localEntry, dbEntry) != FileSystem::LocalChange::Content)
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        item->_instruction = REZIR_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = REZIR_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction" << item->_direction;
        anyChildIgnored = true;
    }
    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction << item->isDirectory();

    if (!item->isDirectory() || item->_instruction == REZIR_INSTRUCTION_IGNORE) {
        Q_EMIT phase->itemDiscovered(item);
        return;
    }
    auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, lastSyncTime, this);
    connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
    queuedSubJobs.push_back(job);
}

} // namespace FHX
