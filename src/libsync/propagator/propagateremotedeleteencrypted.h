#pragma once

#include "propagator/basepropagateremotedeleteencrypted.h"
#include "tessarinesynclib.h"

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteDeleteEncrypted();

// Deletes one item whose server name is encrypted (a file, or a folder nested
// in an encrypted folder): the item's entry leaves the metadata of the folder
// that holds it, the metadata goes up with the folder kept locked, then the
// DELETE carries the lock token, and the folder is unlocked.
//
// A metadata upload that fails stops the deletion: the item stays on the
// server, still listed in the metadata, and the folder is unlocked with
// `Failure` so the server restores what it had.
class TESSARINESYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    PropagateRemoteDeleteEncrypted(FernholdPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private:
    // The "If-Match" under which the item's DELETE goes.
    QByteArray discoveredFile() const;

private Q_SLOTS:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace FHX
