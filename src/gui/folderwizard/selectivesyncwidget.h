#pragma once

#include "account/accountfwd.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <memory>

class QLabel;
class QNetworkReply;
class QTreeWidget;
class QTreeWidgetItem;
class ExcludedFiles;

namespace FHX {

// A checkable tree of the remote folders below one folder of an account, with
// their sizes. The shown folder is listed when it is set, each deeper level
// when its item is expanded. Unticked folders make up the selective-sync
// black list: folder-relative paths ending in "/", where "/" alone stands for
// the whole folder.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);
    ~SelectiveSyncWidget() override;

    // `folderPath` is relative to the account's WebDAV root (a leading "/" is
    // dropped); `rootName` labels the top item. Lists the folder anew.
    void setFolderAndBlackList(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});

    // The black list below `root`; without an item, of the whole tree.
    QStringList collectBlackList(QTreeWidgetItem *root = nullptr) const;
    // The list the tree started from; a stored "/" becomes one entry per
    // top-level folder once the first listing arrived.
    QStringList previousBlackList() const { return _oldBlackList; }
    // Bytes that stay selected below `root`; -1 when that cannot be told
    // because a partly ticked folder was never listed.
    qint64 estimateSelectedSize(QTreeWidgetItem *root = nullptr) const;

    QSize sizeHint() const override;

private Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void reloadTree();
    void insertPathTrail(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size);
    // The listed path's start that makes it relative to the shown folder.
    QString prefixToRemove() const;
    QTreeWidgetItem *childByName(QTreeWidgetItem *parent, const QString &name);
    qint64 estimateSelectedSize(QTreeWidgetItem *item, bool atRoot) const;

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFolderFilesSize = 0;
    QIcon _folderIcon;
    // Children by name, so that a listing of thousands of folders finds each
    // item at once; rebuilt with the tree.
    QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childrenByName;
};

} // namespace FHX
