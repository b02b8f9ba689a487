#pragma once

#include "accounts/accountstate.h"
#include "folders/folder.h"

#include "core/syncresult.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <map>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSyncStatusSummary)

class ProgressInfo;

// The sync state of the tray's current account in the few values the tray
// window's status row shows: a headline, a detail line, an icon, the progress
// of the running sync and its file count. It follows the account's folders
// (their states and progress) and its connection.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)
    // The account's sync is paused: what helps now is to resume it.
    Q_PROPERTY(bool syncPaused READ syncPaused NOTIFY syncPausedChanged)

public:
    // Which account is the tray's current one. The tray's account list sets
    // it to its current user's account; until one is set, the first account
    // of the account manager is taken.
    using CurrentAccountSource = std::function<AccountStatePtr()>;
    static void setCurrentAccountSource(CurrentAccountSource source);

    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _syncProgress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _syncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    qint64 totalFiles() const { return _totalFiles; }
    bool needsSandboxReapproval() const { return _needsSandboxReapproval; }
    bool syncPaused() const { return _syncPaused; }

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();
    void syncPausedChanged();

public Q_SLOTS:
    // Follows the current account anew and forgets the folder errors seen.
    void load();

private:
    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setTotalFiles(qint64 value);
    void setNeedsSandboxReapproval(bool value);
    void setSyncPaused(bool value);

    void setAccountState(const AccountStatePtr &accountState);
    void followFolderProgress(const Folder::Map &folderMap);
    void refreshFromFolders();
    void updateFromFolderState(Folder *folder);
    void applySyncStatus(SyncResult::Status status);
    void showAccountState();
    void updateFromProgress(const ProgressInfo &progress);

    double _syncProgress = 1.0;
    QUrl _syncIcon;
    bool _syncing = false;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    qint64 _totalFiles = 0;
    bool _needsSandboxReapproval = false;
    bool _syncPaused = false;

    AccountStatePtr _accountState;
    // The account's folders last seen with an error or warning, by alias,
    // with that status.
    std::map<QString, SyncResult::Status> _foldersWithErrors;
};

} // namespace FHX
