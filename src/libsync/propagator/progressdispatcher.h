#pragma once

#include "core/syncfileitem.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace FHX {

class ProgressInfo;

// The one place every view of the program listens to for the progress,
// completed items and errors of all sync folders. The sync folders emit its
// signals; `folder` is always the folder's alias.
//
// Created on first use, which must be on the GUI thread; never destroyed.
class TESSARINESYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT

public:
    static ProgressDispatcher *instance();
    ~ProgressDispatcher() override;

Q_SIGNALS:
    void progressInfo(const QString &folder, const ProgressInfo &progress);
    void itemCompleted(const QString &folder, const SyncFileItemPtr &item, ErrorCategory category);
    void syncError(const QString &folder, const QString &message, ErrorCategory category);
    void addErrorToGui(const QString &folder, SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

protected:
    // A folder without an alias reports nothing.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

private:
    friend class Folder;

    explicit ProgressDispatcher(QObject *parent = nullptr);

    static ProgressDispatcher *_instance;
};

} // namespace FHX
