#pragma once

#include "common/syncjournalfilerecord.h"
#include "propagator/basepropagateremotedeleteencrypted.h"
#include "tessarinesynclib.h"

#include <QtCore/QMap>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteDeleteEncryptedRootFolder();

// Deletes the top folder of an encrypted tree (its own name is plain) with its
// content: the folder's metadata is emptied and uploaded under a kept lock,
// every direct child is deleted by its encrypted name, the folder is
// unlocked, its encryption flag cleared and the folder itself deleted.
//
// Only a deletion that removed the folder itself is a success. A child whose
// DELETE failed keeps its journal record, so the next run still knows it. A
// child record without an encrypted name inside the folder gets no DELETE of
// its own (its name would address something else on the server); it goes
// with the folder.
class TESSARINESYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    PropagateRemoteDeleteEncryptedRootFolder(FernholdPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private Q_SLOTS:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
    void slotDeleteNestedRemoteItemFinished();

private:
    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &encryptedName);
    // Takes the child out of the list; its record goes only when it was
    // deleted. After the last child, decides how the deletion goes on.
    void nestedRemoteItemDone(const QString &encryptedName, bool deleted);
    void clearEncryptionFlagAndDelete();

    // Journal records of the direct children, keyed by their encrypted names.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    bool _nestedDeleteFailed = false;
};

} // namespace FHX
