/*
 * Decides which remote folders are synced and whether virtual files are used instead.
 * initializePage reads the "targetPath" and "sourceFolder" chosen on the earlier pages, loads the
 * folder tree and resets the checkbox; validatePage writes the outcome to wizard properties for
 * the caller. The checkbox exists only where theme and platform offer virtual files, and while it
 * is ticked the tree is disabled.
 */
#include "folderwizard/folderwizardselectivesync.h"

#include "folderwizard/selectivesyncwidget.h"
#include "wizard/fernholdwizard.h"

#include "common/utility.h"
#include "common/vfs.h"
#include "common/vfspluginloader.h"
#include "config/theme.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWizard>

namespace FHX {

namespace {

// The last component of the remote folder names it; the whole account is
// named after the application.
QString aliasOf(const QString &targetPath)
{
    // "Photos/2020" gives "2020"; an empty path or "/" has no last component and gives the
    // application's name.
    QString alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty()) {
        alias = Theme::instance()->appName();
    }
    return alias;
}

} // namespace

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);

    const Theme *theme = Theme::instance();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off) {
        // Made without a parent; adding it to the layout below hands it to the page.
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText());
        _virtualFilesCheckBox->setObjectName(QStringLiteral("virtualFilesCheckBox"));
        // clicked comes from the user alone, while stateChanged also follows setChecked. Ticking
        // the box in code therefore disables the tree without asking for confirmation. Both are
        // connected before the first setChecked so that the tree starts in the matching state.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
            _selectiveSync->setEnabled(state == Qt::Unchecked);
        });
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

FolderWizardSelectiveSync::~FolderWizardSelectiveSync() = default;

QString FolderWizardSelectiveSync::virtualFilesText()
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = wizard()->property("targetPath").toString();
    // The tree widget gets the path without its leading slash: "/Photos" becomes "Photos", and the
    // whole account "/" becomes empty.
    if (targetPath.startsWith(QLatin1Char('/'))) {
        targetPath = targetPath.mid(1);
    }
    const QString alias = aliasOf(targetPath);
    QStringList initialBlacklist;
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        initialBlacklist = QStringList(QStringLiteral("/"));
    }
    _selectiveSync->setFolderAndBlackList(targetPath, alias, initialBlacklist);

    if (_virtualFilesCheckBox) {
        // The user may go back and pick another local folder, so both branches set tick, enabled
        // state and text. Otherwise the lock for a drive root such as "C:\" would outlast the
        // choice of a subfolder.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesCheckBox->setText(tr("Virtual files are not supported for Windows partition roots as local folder. "
                                              "Please choose a valid subfolder under drive letter."));
        } else {
            _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesCheckBox->setText(virtualFilesText());
            // Comes after the normal setup because it overrides it: the box is ticked and locked,
            // so the user cannot turn it off.
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setEnabled(false);
            }
        }
    }

    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    // Going back discards the picked exclusions; initializePage loads the tree again on return.
    _selectiveSync->setFolderAndBlackList(targetPath, aliasOf(targetPath), {});
    QWizardPage::cleanupPage();
}

bool FolderWizardSelectiveSync::validatePage()
{
    const bool useVirtualFiles =
        bestAvailableVfsMode() == Vfs::WindowsCfApi && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        const auto availability =
            Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), Vfs::WindowsCfApi);
        // Returning false keeps the wizard on this page with its properties unset by this call.
        // The message box does not block and deletes itself when closed.
        if (!availability) {
            auto *msg = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                availability.error(), QMessageBox::Ok, this);
            msg->setAttribute(Qt::WA_DeleteOnClose);
            msg->open();
            return false;
        }
    }
    // With virtual files there is no blacklist. Setting an invalid QVariant removes the dynamic
    // property, including a list stored by an earlier pass.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->collectBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Only ticking asks; the answer may untick the box again.
    if (_virtualFilesCheckBox->isChecked()) {
        // Unticking from the answer emits stateChanged, which enables the tree again, but not
        // clicked, so the question is not repeated.
        FernholdWizard::confirmVirtualFilesMode(this, [this](bool enable) {
            if (!enable) {
                _virtualFilesCheckBox->setChecked(false);
            }
        });
    }
}

} // namespace FHX
