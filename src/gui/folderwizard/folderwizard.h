#pragma once

#include "account/accountfwd.h"

#include <QtWidgets/QWizard>

namespace FHX {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

// "Add Folder Sync Connection": the local folder, the remote folder (unless
// the theme allows a single sync folder only) and what to sync. The caller
// reads the result after acceptance: the field "sourceFolder" and the
// properties "targetPath", "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        Page_Source = 0,
        Page_Target = 1,
        Page_SelectiveSync = 2,
    };

    explicit FolderWizard(AccountPtr account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace FHX
