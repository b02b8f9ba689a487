#pragma once

#include "account/accountfwd.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

// The generated meta-object code of the account property needs the whole class.
Q_MOC_INCLUDE("account/account.h")

namespace FHX {

// The tags of one server file, user tags first, then system tags. At most
// `maxTags` of them are rows; the rest are summed up in one text.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(FHX::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    explicit FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QString serverRelativePath() const { return _serverRelativePath; }
    AccountPtr account() const { return _account; }
    int maxTags() const { return _maxTags; }
    int totalTags() const { return int(_tags.size()); }
    QString overflowTagsString() const { return _overflowTagsString; }

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const FHX::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

private Q_SLOTS:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    static int rowsFor(int maxTags, qsizetype tags);

    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace FHX
