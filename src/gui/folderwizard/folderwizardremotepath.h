#pragma once

#include "folderwizard/formatwarningswizardpage.h"

#include "account/accountfwd.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace FHX {

class LsColJob;

// Page 1 of the folder wizard: the folder on the server. The account's
// folders fill a tree one listing at a time; a typed path is looked up after
// a pause; a folder can be made on the server. The choice becomes the
// wizard's property "targetPath", always beginning with "/".
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT

public:
    explicit FolderWizardRemotePath(const AccountPtr &account);
    ~FolderWizardRemotePath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

protected Q_SLOTS:
    void showWarn(const QString &msg = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

protected:
    void changeEvent(QEvent *event) override;

private:
    LsColJob *runLsColJob(const QString &path);
    bool selectByPath(QString path);
    void changeStyle();
    void insertFolderPath(QTreeWidgetItem *parent, QStringList pathTrail);
    static QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text);
    // Shows the notice about a sub-folder of a synced folder.
    void showInfo(const QString &msg) const;

    struct Form
    {
        QGroupBox *groupBox = nullptr;
        QTreeWidget *folderTreeWidget = nullptr;
        QPushButton *addFolderButton = nullptr;
        QPushButton *refreshButton = nullptr;
        QLineEdit *folderEntry = nullptr;
        QFrame *warnFrame = nullptr;
        QLabel *infoLabel = nullptr;
        QLabel *warnLabel = nullptr;
    } _ui;
    AccountPtr _account;
    QTimer _typedPathTimer;
    QStringList _encryptedPaths;
};

} // namespace FHX
