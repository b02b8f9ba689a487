#pragma once

#include "account/accountfwd.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace FHX {

class CaseClashConflictSolver;
class Folder;

// Renames, on the server, a file whose name differs only in letter case from
// an existing local one; the next sync brings it down under the new name.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &conflictFilePath,
        const QString &conflictTaggedPath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    void accept() override;

Q_SIGNALS:
    void successfulRename(const QString &filePath);

private Q_SLOTS:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel, QLabel *linkLabel,
        QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    QString caseClashConflictFile(const QString &filePath);
    void validateFilename(const QString &text);
    void onAllowedToRenameChanged();
    void removeNoButton();
    void folderGone();

    CaseClashConflictSolver *_solver;
    AccountPtr _account;
    // The user may remove the folder while the dialog is open.
    QPointer<Folder> _folder;
    QString _filePath;
    QString _relativeDirectory;
    QString _relativeFilePath;
    QString _remoteFolderPath;
    QString _newFilename;

    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLabel *_localVersionFilename;
    QLabel *_localVersionMtime;
    QLabel *_localVersionSize;
    QLabel *_localVersionLink;
    QToolButton *_localVersionButton;
    QLabel *_remoteVersionFilename;
    QLabel *_remoteVersionMtime;
    QLabel *_remoteVersionSize;
    QLabel *_remoteVersionLink;
    QToolButton *_remoteVersionButton;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHX
