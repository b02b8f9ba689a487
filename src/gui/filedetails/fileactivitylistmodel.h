#pragma once

#include "tray/activitylistmodel.h"

namespace FHX {

// The server's activities of one local file: the tray's activity list
// narrowed to the file's server id, one page, oldest first.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString localPath() const { return _localPath; }
    qint64 fileId() const { return _fileId; }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void load();

Q_SIGNALS:
    void localPathChanged();

protected Q_SLOTS:
    void startFetchJob() override;

private:
    QString _localPath;
    // 64-bit: server file ids outgrow an int.
    qint64 _fileId = -1;
};

} // namespace FHX
