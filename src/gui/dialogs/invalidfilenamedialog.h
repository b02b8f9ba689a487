#pragma once

#include "account/accountfwd.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;

namespace FHX {

class Folder;

// Gives a new name to a file whose name cannot be synced: on the server when
// it is there, else locally.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    enum class FileLocation {
        Default = 0,
        NewLocalFile = 1,
    };
    Q_ENUM(FileLocation)

    enum class InvalidMode {
        SystemInvalid = 0,
        ServerInvalid = 1,
    };
    Q_ENUM(InvalidMode)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
        FileLocation fileLocation = FileLocation::Default, InvalidMode invalidMode = InvalidMode::SystemInvalid,
        QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

Q_SIGNALS:
    void acceptedInvalidName(const QString &filePath);

private Q_SLOTS:
    void useInvalidName();

private:
    void validateFilename(const QString &text);
    void checkIfAllowedToRename();
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void allowRenaming();
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();
    void showConnectionError();
    void folderGone();

    QString remotePathOf(const QString &relativePath) const;
    QString localPathOf(const QString &relativePath) const;

    AccountPtr _account;
    // The user may remove the folder while the dialog is open; what the
    // dialog needs of it is taken at construction.
    QPointer<Folder> _folder;
    QString _folderRemotePath;
    QString _folderLocalPath;
    QString _filePath;
    QString _relativeDirectory;
    QString _relativeFilePath;
    QString _newFilename;
    FileLocation _fileLocation;

    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHX
