#pragma once

#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace FHX {

// Makes a new sub-folder in a local folder of a sync connection: proposes a
// free name, warns while the typed name is taken and creates the folder on
// OK.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT

public:
    FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    QLineEdit *nameEdit() const { return _newFolderNameEdit; }
    QLabel *errorLabel() const { return _labelErrorMessage; }

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

private Q_SLOTS:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    QLineEdit *_newFolderNameEdit;
    QLabel *_labelErrorMessage;
    QDialogButtonBox *_buttonBox;
    QString _destination;
};

} // namespace FHX
