/*
 * Has the VFS refresh the in-sync mark of one item's placeholder, then ends the item's job.
 */
#include "propagator/propagatevfsupdatemetadatajob.h"

#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

void PropagateVfsUpdateMetadataJob::start()
{
    auto *p = propagator();
    const QString fsPath = p->fullLocalPath(_item->_file);
    const auto result = p->syncOptions()._vfs->updatePlaceholderMarkInSync(fsPath, *_item);
    Q_EMIT p->touchedFile(fsPath);
    // A failure is only logged: the item still ends as Success, without an error string.
    if (!result) {
        qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::Unspecified);
}

} // namespace FHX
