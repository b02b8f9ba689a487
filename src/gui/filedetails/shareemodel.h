/*
 * Declares a flat list model whose inputs (account state, search string, lookup mode, item kind
 * and block list) are all properties, so a view can bind to them and hear of each change through
 * its notify signal. Results and blocked sharees are held in two separate lists of shared
 * pointers. Replies come in through a private slot as JSON, while errors leave as a signal with a
 * code and a text.
 */
#pragma once

#include "filedetails/sharee.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>

namespace FHX {

class AccountState;

// The suggestions of the sharee search field: the server's answer to what the
// user typed, less the sharees that already have a share, and one last row
// that searches the global lookup directory.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHX::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum class LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        // Custom roles start above Qt::UserRole so that they can't collide with Qt's own roles
        // such as Qt::DisplayRole.
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    explicit ShareeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Hands out a plain pointer without ownership; it is null when no account is set or the
    // account state has been destroyed.
    AccountState *accountState() const { return _accountState; }
    bool shareItemIsFolder() const { return _shareItemIsFolder; }
    QString searchString() const { return _searchString; }
    bool fetchOngoing() const { return _fetchOngoing; }
    LookupMode lookupMode() const { return _lookupMode; }
    // Not inline like its neighbours, because the stored list holds ShareePtr values and has to be
    // converted to variants first.
    QVariantList shareeBlocklist() const;

public Q_SLOTS:
    void setAccountState(FHX::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(FHX::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    void searchGlobally();
    void fetch();

Q_SIGNALS:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private Q_SLOTS:
    void shareesFetched(const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<FHX::ShareePtr> &newSharees);
    void filterSharees();
    void slotDarkModeChanged();

private:
    // Takes a reference, so a null ShareePtr has to be sorted out before the call.
    bool blocked(const Sharee &sharee) const;
    void setFetchOngoing(bool fetchOngoing);

    QTimer _userStoppedTypingTimer;
    // Doesn't own the account state: the QPointer turns null when that object is destroyed, so
    // test it before each use.
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyPlaceholder;
    // The search an answer belongs to: answers of an older search are dropped,
    // so a slow reply never replaces the results of what the user typed since.
    quint64 _searchGeneration = 0;
};

} // namespace FHX
