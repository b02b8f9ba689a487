#pragma once

#include "account/accountfwd.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QPushButton;

namespace FHX {

class Folder;
class SelectiveSyncWidget;

// "Choose What to Sync" around one selective-sync tree.
//
// The account form only collects a choice: the caller reads the black lists
// and the size estimate after the dialog finished. The folder form reads a
// sync folder's black list from its journal and, on OK, writes the new one
// back and has the folder sync the changed paths at once.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT

public:
    // Account form: `folder` is the remote folder, relative to the WebDAV
    // root; it also labels the top item, exactly as given.
    SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist, QWidget *parent = nullptr,
        Qt::WindowFlags flags = {});
    // Folder form.
    SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    void accept() override;

    QStringList chosenBlackList() const;
    QStringList previousBlackList() const;
    // -1 when it cannot be told.
    qint64 estimateSelectedSize() const;

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }

private:
    void buildLayout(AccountPtr account);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    QPointer<Folder> _folder;
    QPushButton *_okButton = nullptr;
};

} // namespace FHX
