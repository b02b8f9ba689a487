#pragma once

#include "account/accountfwd.h"

#include <QtWidgets/QWizardPage>

class QCheckBox;

namespace FHX {

class SelectiveSyncWidget;

// Page 2 of the folder wizard: which sub-folders of the chosen remote folder
// stay on the server, or virtual files instead. Finish writes the wizard's
// properties "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT

public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);
    ~FolderWizardSelectiveSync() override;

    bool validatePage() override;
    void initializePage() override;
    void cleanupPage() override;

private Q_SLOTS:
    void virtualFilesCheckboxClicked();

private:
    static QString virtualFilesText();

    SelectiveSyncWidget *_selectiveSync;
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

} // namespace FHX
