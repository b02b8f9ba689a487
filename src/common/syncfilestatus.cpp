#include "common/syncfilestatus.h"

namespace FHX {

namespace {

    // The status tracker hands statuses on through queued signals, which need
    // the type by name before the first one is sent.
    void registerSyncFileStatusMetaType()
    {
        qRegisterMetaType<SyncFileStatus>();
    }

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerSyncFileStatusMetaType)

SyncFileStatus::SyncFileStatus(SyncFileStatusTag tag)
    : _tag(tag)
{
}

void SyncFileStatus::set(SyncFileStatusTag tag)
{
    _tag = tag;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatus::tag() const
{
    return _tag;
}

void SyncFileStatus::setShared(bool isShared)
{
    _shared = isShared;
}

bool SyncFileStatus::shared() const
{
    return _shared;
}

QString SyncFileStatus::toSocketAPIString() const
{
    QString statusString;
    switch (_tag) {
    case TagNone:
        // Nothing to draw: the shared mark alone would not make an icon.
        return QStringLiteral("NOP");
    case TagSyncing:
        statusString = QStringLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        statusString = QStringLiteral("IGNORE");
        break;
    case TagUpToDate:
        statusString = QStringLiteral("OK");
        break;
    case TagError:
        statusString = QStringLiteral("ERROR");
        break;
    }
    if (_shared) {
        statusString += QStringLiteral("+SWM");
    }
    return statusString;
}

} // namespace FHX
