/*
 * Backs a Qt item view with a tree of nested SubFolderInfo values: the top level is kept in
 * _folders and deeper levels in each item's _subs. Expanding a row leads to fetchMore(), which
 * starts a listing job; the job's signals return to private slots that find the row again through
 * infoForJob() and fill in its children. Check states stay in memory until
 * slotApplySelectiveSync() writes them to the journals and resets the model. Note rows (an error,
 * "fetching") have no entry in _subs and follow from flags alone.
 */
#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QFileIconProvider>

class QNetworkReply;

namespace FHX {

class Folder;
class LsColJob;
class ProgressInfo;

// The tree behind one account's folder list: a row per sync folder, then the
// add-folder row; below each folder its remote sub-folders, listed from the
// server when a row is expanded, each with a check box for selective sync.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum {
        FileIdRole = Qt::UserRole + 1,
    };

    enum Roles {
        FolderAliasRole = Qt::UserRole + 100,
        FolderTitleRole,
        FolderLocalPathRole,
        FolderRemotePathRole,
        FolderConflictMessagesRole,
        FolderErrorMessagesRole,
        FolderInfoMessagesRole,
        FolderPausedRole,
        FolderStatusIconRole,
        FolderAccountConnectedRole,
        SyncProgressPercentRole,
        SyncProgressOverallTextRole,
        SyncProgressItemTextRole,
        AddButtonRole,
        FolderSyncTextRole,
        FolderGrantAccessRole,
    };

    static constexpr int ItemFileIdRole = FileIdRole;

    enum ItemType {
        RootFolder = 0,
        SubFolder = 1,
        AddButton = 2,
        FetchLabel = 3,
    };

    // A node owns its children by value, so clearing or replacing _subs destroys them. Do not keep
    // a pointer to a node across a new listing or a reset.
    struct SubFolderInfo
    {
        Folder *_folder = nullptr;
        QString _name;
        // Relative to the sync folder's remote root, which is itself "/". Prefix tests need the
        // closing slash: "Work" would also match "Work2/", "Work/" does not.
        QString _path;
        // The path as the server lists it, set when the journal's record for it is end-to-end
        // encrypted; _path then holds the readable one. fetchMore() sends this one.
        QString _encryptedPath;
        // Row numbers from the top down to this item: below a parent at {0}, the third child gets
        // {0, 2}.
        QList<int> _pathIdx;
        QList<SubFolderInfo> _subs;
        // In bytes, or -1 when the listing gave no details for the path.
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        // Also true for a folder without sub-folders and for one the server reports as not found.
        bool _fetched = false;
        // Non-null while a listing runs, which blocks a second one. The QPointer turns null by
        // itself if the job is deleted.
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _errorText;
        bool _showFetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        // A Qt::CheckState. Checked and Unchecked settle the whole subtree; PartiallyChecked means
        // the choice differs further down.
        int _checked = Qt::Checked;
        bool _cannotDecrypt = false;

        struct ProgressState
        {
            QString _itemText;
            QString _overallText;
            int _warningCount = 0;
            int _overallPercent = 0;

            bool isEmpty() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0; }
        };
        ProgressState _progress;

        // The note takes child row 0. A change of this result adds or removes a row and has to be
        // announced to the views with the begin/end calls.
        bool hasLabel() const { return _hasError || _showFetchingLabel; }
        // Back to the unlisted state; `index` is this item's index in `model`.
        void clearChildren(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    void setAccountState(const AccountState *accountState);
    const AccountState *accountState() const { return _accountState; }

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    ItemType classify(const QModelIndex &index) const;
    SubFolderInfo *itemInfo(const QModelIndex &index) const;
    bool isDirty() const { return _dirty; }
    QModelIndex indexOfPath(Folder *folder, const QString &path) const;
    void refetch(const QModelIndex &index);
    bool hasEncryptedAncestor(const QModelIndex &index) const;
    QStringList collectBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;

Q_SIGNALS:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public Q_SLOTS:
    void slotUpdateFolderState(FHX::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const FHX::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

private Q_SLOTS:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(FHX::Folder *f);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    SubFolderInfo *infoForJob(QObject *job, QModelIndex *index = nullptr) const;
    void gatherJobProperty(const char *jobProperty, const QString &key, const QString &href,
        const QMap<QString, QString> &properties);
    bool connected() const;
    int rootRowOf(const Folder *folder) const;

    QList<SubFolderInfo> _folders;
    const AccountState *_accountState = nullptr;
    bool _dirty = false;
    bool _etaShown = false;
    // Started by fetchMore() and dropped by slotShowFetchProgress() once past the label threshold.
    // Persistent keys follow their rows when siblings come or go.
    QMap<QPersistentModelIndex, QElapsedTimer> _fetchTimers;
    QFileIconProvider _iconProvider;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::FolderStatusModel::SubFolderInfo *)
