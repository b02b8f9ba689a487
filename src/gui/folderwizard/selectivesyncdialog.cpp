/*
 * Wraps the selective-sync tree in a dialog with OK and Cancel and, when a sync folder is given,
 * carries the choice from its journal into the tree and back. Both constructors build the layout
 * first, because filling the tree and disabling OK need the widgets made there. Accepting stores
 * the new list, stops a running sync, marks the changed paths for discovery and then schedules the
 * folder. Without a folder, accepting only closes the dialog and the choice is read through the
 * getters.
 */
#include "folderwizard/selectivesyncdialog.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "folderwizard/selectivesyncwidget.h"

#include "common/syncjournaldb.h"

#include <QtCore/QSet>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
    QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    buildLayout(account);
    _selectiveSync->setFolderAndBlackList(folder, folder, blacklist);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folder(folder)
{
    buildLayout(account);
    bool ok = false;
    const QStringList blackList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok) {
        _selectiveSync->setFolderAndBlackList(_folder->remotePath(), _folder->alias(), blackList);
    } else {
        // The widget is never given a folder here, so nothing is listed, and with OK disabled no
        // choice can be stored over a list that could not be read.
        _okButton->setEnabled(false);
    }
    // A dialog left open on a removed folder goes with it.
    connect(folder, &QObject::destroyed, this, &QObject::deleteLater);
}

void SelectiveSyncDialog::buildLayout(AccountPtr account)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

void SelectiveSyncDialog::accept()
{
    // The pointer is null in the account form and turns null by itself when the folder is
    // destroyed.
    if (_folder) {
        bool ok = false;
        // Read afresh, so that the changes are worked out against what the journal holds now. If
        // the read fails, the dialog stays open and nothing is written.
        const QStringList oldBlackListList =
            _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            return;
        }
        // Before the first listing the tree is empty, and an empty tree says
        // nothing about what the user wants: the stored choice stays.
        if (_selectiveSync->findChild<QTreeWidget *>()->topLevelItemCount() == 0) {
            QDialog::accept();
            return;
        }

        const QStringList blackList = _selectiveSync->collectBlackList();
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        FolderMan *folderMan = FolderMan::instance();
        // The new list is already stored at this point, so the sync scheduled below starts after
        // it.
        if (_folder->isBusy()) {
            _folder->slotTerminateSync();
        }

        // What left or joined the list is listed again on both sides rather
        // than trusted from the journal.
        const auto blackListSet = QSet<QString>(blackList.cbegin(), blackList.cend());
        const auto oldBlackListSet = QSet<QString>(oldBlackListList.cbegin(), oldBlackListList.cend());
        // The two differences together hold what is in just one list: old {A/, B/} and new {B/,
        // C/} give {A/, C/}, and B/ is left alone.
        const auto changes = (oldBlackListSet - blackListSet) + (blackListSet - oldBlackListSet);
        for (const QString &it : changes) {
            _folder->journalDb().schedulePathForRemoteDiscovery(it);
            _folder->schedulePathForLocalDiscovery(it);
        }
        folderMan->scheduleFolderNow(_folder);
    }
    QDialog::accept();
}

QStringList SelectiveSyncDialog::chosenBlackList() const
{
    return _selectiveSync->collectBlackList();
}

QStringList SelectiveSyncDialog::previousBlackList() const
{
    return _selectiveSync->previousBlackList();
}

qint64 SelectiveSyncDialog::estimateSelectedSize() const
{
    return _selectiveSync->estimateSelectedSize();
}

} // namespace FHX
