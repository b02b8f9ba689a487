#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

namespace FHX {

class AccountApp;

// The apps menu of the tray window: the navigation apps of the current
// account's server. The chat app is left out while the account's assistant
// is off. The rows point into the account state's list, which owns them.
//
// One per process, on the GUI thread.
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(UserAppsRoles)

    static UserAppsModel *instance();
    ~UserAppsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rebuilds the rows from the current account's apps.
    void buildAppList();

public Q_SLOTS:
    void openAppUrl(const QUrl &url);

private:
    explicit UserAppsModel(QObject *parent = nullptr);

    // The account owns the records and replaces them when it fetches the
    // list again, or goes: a row may outlive its record until the next build.
    QList<QPointer<AccountApp>> _apps;
};

} // namespace FHX
