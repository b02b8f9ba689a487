/*
 * Builds the ignore list dialog, fills its table with three fixed read-only rows followed by the
 * user's exclude list, and on acceptance writes the table back and hands the hidden files choice
 * to FolderMan. Cancel only closes the dialog, since edits live in the table until then. Restore
 * Defaults changes the table alone and still needs OK to take effect.
 */
#include "settings/ignorelisteditor.h"

#include "folders/folderman.h"
#include "settings/ignorelisttablewidget.h"

#include "config/configfile.h"

#include <QtCore/QDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>

namespace FHX {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__IgnoreListEditor"));
    }
    resize(555, 609);
    setWindowTitle(tr("Ignored Files Editor"));

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout_3"));

    auto *groupBox = new QGroupBox(tr("Global Ignore Settings"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *groupLayout = new QGridLayout(groupBox);
    groupLayout->setObjectName(QStringLiteral("gridLayout_2"));
    _syncHiddenFilesCheckBox = new QCheckBox(tr("Sync hidden files"), groupBox);
    _syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    groupLayout->addWidget(_syncHiddenFilesCheckBox, 0, 0);
    layout->addWidget(groupBox, 0, 0);

    auto *groupBox2 = new QGroupBox(tr("Files Ignored by Patterns"), this);
    groupBox2->setObjectName(QStringLiteral("groupBox_2"));
    auto *tableLayout = new QGridLayout(groupBox2);
    tableLayout->setObjectName(QStringLiteral("gridLayout"));
    _ignoreTableWidget = new IgnoreListTableWidget(groupBox2);
    _ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
    tableLayout->addWidget(_ignoreTableWidget, 0, 0);
    layout->addWidget(groupBox2, 1, 0);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox, 4, 0);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Clears one flag and keeps the rest. setWindowFlags hides a widget that is already visible,
    // so this belongs before the dialog is shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const ConfigFile cfgFile;
    _readOnlyTooltip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                           .arg(QDir::toNativeSeparators(cfgFile.excludeFile(ConfigFile::SystemListScope)));
    // Has to come before setupInitialItems, because addPattern puts the tooltip on a read-only row
    // at the moment it creates it.
    _ignoreTableWidget->setReadOnlyTooltip(_readOnlyTooltip);

    setupInitialItems();

    const QString userList = cfgFile.excludeFile(ConfigFile::UserListScope);
    // Not read-only, so the user can edit these rows and they are written back. If the file cannot
    // be opened, no rows are added.
    _ignoreTableWidget->readIgnoreFile(userList, false);

    // The path is captured by value because the constructor's local is gone when the user presses
    // OK.
    connect(this, &QDialog::accepted, this, [this, userList] {
        _ignoreTableWidget->slotWriteIgnoreFile(userList);
        if (FolderMan *folderMan = FolderMan::instance()) {
            folderMan->setIgnoreHiddenFiles(ignoreHiddenFiles());
        }
    });
    // Restore Defaults triggers neither accepted nor rejected, so the general clicked signal is
    // needed.
    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    const FolderMan *folderMan = FolderMan::instance();
    // The box says the opposite of the setting: ignoring hidden files leaves it unchecked. Without
    // a FolderMan it starts checked.
    _syncHiddenFilesCheckBox->setChecked(!(folderMan && folderMan->ignoreHiddenFiles()));
}

IgnoreListEditor::~IgnoreListEditor() = default;

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_syncHiddenFilesCheckBox->isChecked();
}

// Adds three rows, the number slotRemoveCurrentItem in the table widget compares against; change
// both together.
void IgnoreListEditor::setupInitialItems()
{
    _ignoreTableWidget->addPattern(QStringLiteral(".rezir_journal.db*"), false, true);
    _ignoreTableWidget->addPattern(QStringLiteral("._sync_*.db*"), false, true);
    _ignoreTableWidget->addPattern(QStringLiteral(".sync_*.db*"), false, true);
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // OK and Cancel arrive here too; only Restore Defaults has the reset role.
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole) {
        return;
    }
    _ignoreTableWidget->slotRemoveAllItems();
    // The table was emptied completely, fixed rows included, so they have to be added again first.
    setupInitialItems();
    // Loaded as editable rows, so OK copies the system entries into the user's own list.
    _ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemListScope), false);
}

} // namespace FHX
