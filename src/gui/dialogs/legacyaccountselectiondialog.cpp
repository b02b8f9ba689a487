/*
 * Builds a list of account check boxes and reads back the ids left checked. checkedAccountIds()
 * reads the boxes as they stand, also after Cancel, so the caller has to look at the dialog's
 * result first.
 */
#include "dialogs/legacyaccountselectiondialog.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));
    for (const auto &[id, label] : accounts) {
        auto *checkBox = new QCheckBox(label, this);
        checkBox->setChecked(true);
        layout->addWidget(checkBox);
        // Ids must be unique: a second account with the same id would take the first one's place
        // in the map, and the first box would no longer count.
        _checkBoxes.insert(id, checkBox);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList LegacyAccountSelectionDialog::checkedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked()) {
            ids.append(it.key());
        }
    }
    return ids;
}

} // namespace FHX
