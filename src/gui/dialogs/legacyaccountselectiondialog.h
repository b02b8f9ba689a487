#pragma once

#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QCheckBox;

namespace FHX {

// Lets the user choose which accounts of a legacy client's configuration are
// imported: one check box per account, all checked at first.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    // Pairs of account id and the label shown for it, in the order shown.
    explicit LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent = nullptr);

    // The ids whose box is checked, in ascending id order.
    QStringList checkedAccountIds() const;

private:
    QMap<QString, QCheckBox *> _checkBoxes;
};

} // namespace FHX
