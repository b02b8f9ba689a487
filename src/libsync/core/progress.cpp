/*
 * Chooses the translated wording for an item, once for work in progress and once for work that has
 * ended, and sorts statuses into two classes. The wording follows the instruction first; direction
 * and type refine it only for transfers. The functions keep no state and only read the item, so
 * they can be called in any order. Neither switch has a default label: a value without a case
 * reaches the return behind the switch.
 */
#include "core/progress.h"

#include <QtCore/QCoreApplication>

namespace FHX {

// New, changed, retyped and both kinds of conflicting items share one wording here, told apart
// only by direction. Anything but Up counts as a download, so an item whose direction is still
// None reads "Downloading".
QString Progress::asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case REZIR_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleting");
    case REZIR_INSTRUCTION_RENAME:
    case REZIR_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moving");
    case REZIR_INSTRUCTION_NEW:
    case REZIR_INSTRUCTION_SYNC:
    case REZIR_INSTRUCTION_TYPE_CHANGE:
    case REZIR_INSTRUCTION_CONFLICT:
    case REZIR_INSTRUCTION_CASE_CLASH_CONFLICT:
        return item._direction == SyncFileItem::Up ? QCoreApplication::translate("progress", "Uploading")
                                                   : QCoreApplication::translate("progress", "Downloading");
    case REZIR_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignoring");
    case REZIR_INSTRUCTION_STAT_ERROR:
    case REZIR_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case REZIR_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updating local metadata");
    case REZIR_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updating local virtual files metadata");
    case REZIR_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
    case REZIR_INSTRUCTION_NONE:
    case REZIR_INSTRUCTION_EVAL:
        break;
    }
    return QString();
}

QString Progress::asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case REZIR_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case REZIR_INSTRUCTION_RENAME:
    case REZIR_INSTRUCTION_EVAL_RENAME:
        // The new path comes from _renameTarget, since _file still holds the old one for a rename.
        return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
    case REZIR_INSTRUCTION_NEW:
    case REZIR_INSTRUCTION_SYNC:
    case REZIR_INSTRUCTION_TYPE_CHANGE:
        // Direction is tested before the type, so an upload reads "Uploaded" whatever its type.
        // The virtual-file texts below are reached by the other directions only.
        if (item._direction == SyncFileItem::Up) {
            return QCoreApplication::translate("progress", "Uploaded");
        }
        if (item._type == ItemTypeVirtualFile) {
            return QCoreApplication::translate("progress", "Virtual file created");
        }
        // ItemTypeVirtualFileDownload has no test of its own: fetching the content of a
        // placeholder ends as a plain "Downloaded".
        if (item._type == ItemTypeVirtualFileDehydration) {
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        }
        return QCoreApplication::translate("progress", "Downloaded");
    case REZIR_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate("progress", "Server version downloaded, copied changed local file into conflict file");
    case REZIR_INSTRUCTION_CASE_CLASH_CONFLICT:
        return QCoreApplication::translate("progress", "Server version downloaded, copied changed local file into case conflict conflict file");
    case REZIR_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case REZIR_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case REZIR_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case REZIR_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    case REZIR_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updated local virtual files metadata");
    case REZIR_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
    case REZIR_INSTRUCTION_NONE:
    case REZIR_INSTRUCTION_EVAL:
        break;
    }
    // Unlike asActionString, which returns an empty string for the same instructions, a result
    // always has some text.
    return QCoreApplication::translate("progress", "Unknown");
}

bool Progress::isWarningKind(SyncFileItem::Status kind)
{
    // Relies on the numeric order of Status: 1 (FatalError) to 12 (BlacklistedError) match, while
    // 0 (NoStatus) and 13 (Success) fall outside. A status numbered between these bounds becomes a
    // warning without any change here.
    return kind >= SyncFileItem::FatalError && kind <= SyncFileItem::BlacklistedError;
}

bool Progress::isIgnoredKind(SyncFileItem::Status kind)
{
    // FileIgnored is 5 and so lies in the warning range too; a caller that treats ignored files
    // differently has to ask this as well.
    return kind == SyncFileItem::FileIgnored;
}

} // namespace FHX
