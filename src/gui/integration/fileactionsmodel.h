#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QMimeType>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace FHX {

// The actions that server apps declare for the type of one local file (the
// capability "client_integration"), as rows for the file actions window. A
// click runs one action as an OCS request; its answer becomes a response text
// with a link.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHX::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct QueryItem
    {
        QString name;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    struct Response
    {
        QString label;
        QString url;
    };

    explicit FileActionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    QString localPath() const { return _localPath; }
    QByteArray fileId() const { return _fileId; }
    QString remoteItemPath() const { return _remoteItemPath; }
    QString fileIcon() const { return _fileIcon; }
    QString responseLabel() const { return _response.label; }
    QString responseUrl() const { return _response.url; }

    void setAccountState(FHX::AccountState *accountState);
    void setLocalPath(const QString &localPath);
    void setFileId(const QByteArray &fileId);
    void setRemoteItemPath(const QString &remoteItemPath);
    void setResponseLabel(const QString &label) { _response.label = label; }
    void setResponseUrl(const QString &url) { _response.url = url; }

Q_SIGNALS:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

public Q_SLOTS:
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

private:
    void setupFileProperties();
    void parseEndpoints();
    void setResponse(const Response &response);
    void setFileActions(const QList<FileAction> &fileActions);
    void clearFileActions();
    QString defaultResponseUrl() const;

    Response _response;
    QList<FileAction> _fileActions;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    // Only a path inside a sync folder may be told to the server; a file
    // elsewhere would reveal the user's own folders.
    bool _filePathInSyncFolder = false;
    QString _accountUrl;
    QString _fileIcon;
    // Counts the changes of the list: an answer to a click on an earlier
    // list names a row that may now be another action, or none.
    quint64 _listGeneration = 0;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::FileActionsModel::QueryList)
