/*
 * Fills the tray's app rows from the current user of UserModel and hands them to views through
 * roles. buildAppList() takes a snapshot: nothing here listens for a change of user or of the app
 * list, so a caller has to run it again after either. data() then reads name, address and icon
 * from the live records.
 */
#include "tray/userappsmodel.h"

#include "accounts/accountapp.h"
#include "widgets/guiutility.h"
#include "tray/usermodel.h"

namespace FHX {

UserAppsModel *UserAppsModel::instance()
{
    static auto *model = new UserAppsModel();
    return model;
}

UserAppsModel::UserAppsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

UserAppsModel::~UserAppsModel() = default;

void UserAppsModel::buildAppList()
{
    // beginRemoveRows() needs a last row that is not below the first, so an empty model skips this
    // step: with 0 rows the range would run from 0 to -1.
    if (rowCount() > 0) {
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        _apps.clear();
        endRemoveRows();
    }
    const QList<AccountApp *> apps = UserModel::instance()->appList();
    if (apps.isEmpty()) {
        return;
    }
    const User *user = UserModel::instance()->currentUser();
    const AccountApp *parlo = user ? user->parloApp() : nullptr;
    const bool assistantEnabled = user && user->isAssistantEnabled();
    for (AccountApp *app : apps) {
        if (parlo && app->id() == parlo->id() && !assistantEnabled) {
            continue;
        }
        const int row = rowCount();
        beginInsertRows(QModelIndex(), row, row);
        _apps.append(app);
        endInsertRows();
    }
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= _apps.size()) {
        return {};
    }
    const AccountApp *app = _apps.at(index.row());
    // The QPointer turns null once its record is destroyed, so such a row gives empty values.
    if (!app) {
        return {};
    }
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {
        {NameRole, "appName"},
        {UrlRole, "appUrl"},
        {IconUrlRole, "appIconUrl"},
    };
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace FHX
