#pragma once

#include <QtWidgets/QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace FHX {

class IgnoreListTableWidget;

// The dialog in which the user edits the global list of ignore patterns (the
// user's exclude list) and whether hidden files are synced. Nothing is
// written before OK.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT

public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    IgnoreListTableWidget *ignoreTableWidget() const { return _ignoreTableWidget; }

private Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    bool ignoreHiddenFiles() const;
    // The journal files of every sync folder: never synced, never written
    // into the list.
    void setupInitialItems();

    QString _readOnlyTooltip;
    QCheckBox *_syncHiddenFilesCheckBox;
    IgnoreListTableWidget *_ignoreTableWidget;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHX
