/*
 * The constructor builds the widgets and fills in the first free default name, each edit of the
 * name updates the warning, and accept() checks again before it creates the folder. The
 * destination folder must exist, as only one level is created. The signal folderCreated tells the
 * caller the full path of a folder that was really made.
 */
#include "folderwizard/foldercreationdialog.h"

#include "widgets/guiutility.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "stratovel.gui.foldercreationdialog", QtInfoMsg)

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _newFolderNameEdit(new QLineEdit(this))
    , _labelErrorMessage(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(this))
    , _destination(destination)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__FolderCreationDialog"));
    }
    // The widgets sit at fixed coordinates, without a layout, so a new size or an added widget
    // means adjusting the geometries by hand.
    resize(355, 138);
    _newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
    _newFolderNameEdit->setGeometry(20, 30, 321, 22);
    _newFolderNameEdit->setPlaceholderText(tr("Enter folder name"));
    _labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    _labelErrorMessage->setGeometry(20, 60, 321, 16);
    _labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    _labelErrorMessage->setText(tr("Folder already exists"));
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    _buttonBox->setGeometry(0, 90, 341, 32);
    _buttonBox->setOrientation(Qt::Horizontal);
    _buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    setWindowTitle(tr("Create new folder"));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Connected before the name is proposed below, so the proposal passes through the same check
    // as typed text.
    connect(_newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString baseName = QObject::tr("New folder");
    const QString prefix = _destination + QLatin1Char('/');
    if (!QDir(prefix + baseName).exists()) {
        _newFolderNameEdit->setText(baseName);
    } else {
        // Counting starts at 2, as the plain name is the first: with "New folder" and "New folder
        // (2)" present, the proposal is "New folder (3)".
        for (quint64 i = 2; i < 4294967295ULL; ++i) {
            const QString candidate = baseName + QStringLiteral(" (%1)").arg(i);
            if (!QDir(prefix + candidate).exists()) {
                _newFolderNameEdit->setText(candidate);
                break;
            }
        }
    }
    _newFolderNameEdit->setFocus();
    // With the proposal selected, the first key typed replaces it.
    _newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog() = default;

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _newFolderNameEdit->text();
    _labelErrorMessage->setText(tr("Folder already exists"));
    // This only warns and leaves the OK button enabled; accept() is what refuses the name. An
    // empty field shows no warning, although its path would be that of the existing destination.
    _labelErrorMessage->setVisible(!name.isEmpty() && QDir(_destination + QLatin1Char('/') + name).exists());
}

void FolderCreationDialog::accept()
{
    const QString name = _newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    // Tested again because the folder may have appeared since the last edit. QDir::exists() is
    // true only for directories, so a file of the same name passes here and makes mkdir() fail
    // below. On refusal the dialog stays open for another name.
    if (QDir(fullPath).exists()) {
        _labelErrorMessage->setText(tr("Folder already exists"));
        _labelErrorMessage->setVisible(true);
        return;
    }
    if (!Utility::isPlainFolderName(name)) {
        // A name with a separator would make the folder elsewhere.
        _labelErrorMessage->setText(tr("Invalid folder name"));
        _labelErrorMessage->setVisible(true);
        return;
    }
    if (QDir(_destination).mkdir(name)) {
        // Sent before the dialog closes, and only once the folder exists on disk.
        Q_EMIT folderCreated(fullPath);
    } else {
        QMessageBox::critical(this, tr("Error"), tr("Could not create a folder! Check your write permissions."));
    }
    QDialog::accept();
}

} // namespace FHX
