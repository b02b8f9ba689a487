#pragma once

#include "filedetails/filetagmodel.h"

#include "common/syncjournalfilerecord.h"

#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <memory>

namespace FHX {

class Folder;

// What the file-details and sharing pages show of one local file: name, size,
// age, icon, a lock on it with the time left, and its tags. Watches the file
// on disk and counts the lock time down.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(FHX::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    // How often the lock text is computed anew.
    static constexpr int lockRefreshIntervalMs = 6000;

    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    QString localPath() const { return _localPath; }
    QString name() const;
    QString sizeString() const;
    QString lastChangedString() const;
    QString iconUrl() const;
    QString lockExpireString() const { return _lockExpireString; }
    bool isFolder() const;
    FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    bool sharingAvailable() const { return _sharingAvailable; }

Q_SIGNALS:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

public Q_SLOTS:
    // Looks the file up again even for the path it has.
    void setLocalPath(const QString &localPath);

private Q_SLOTS:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    Folder *_folder = nullptr;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    QTimer _lockRefreshTimer;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
    // The server's capabilities can change while the page shows: sharing
    // follows the file's account.
    QMetaObject::Connection _capabilitiesConnection;
};

} // namespace FHX
