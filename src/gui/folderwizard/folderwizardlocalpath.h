#pragma once

#include "folderwizard/formatwarningswizardpage.h"

#include "account/accountfwd.h"

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace FHX {

// Page 0 of the folder wizard: the local folder. Its chooser opens by itself
// when the page is first shown; cancelling that first chooser cancels the
// wizard. The page is complete while the folder manager accepts the folder.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT

public:
    // Asks the user for a folder: parent, caption, start folder; empty when
    // cancelled.
    using DirectoryChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &directory)>;
    // Tests answer the chooser themselves; an empty function restores the
    // system's dialog.
    static void setDirectoryChooser(DirectoryChooser chooser);

    explicit FolderWizardLocalPath(const AccountPtr &account);
    ~FolderWizardLocalPath() override;

    bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

Q_SIGNALS:
    void initialFolderSelectionCanceled();

protected Q_SLOTS:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    void changeStyle();

    struct Form
    {
        QGroupBox *groupBox = nullptr;
        QLineEdit *localFolderLineEdit = nullptr;
        QPushButton *localFolderChooseBtn = nullptr;
        QLabel *warnLabel = nullptr;
    } _ui;
    AccountPtr _account;
    bool _firstChooserPending = true;
};

} // namespace FHX
