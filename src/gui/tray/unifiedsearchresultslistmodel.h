#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <limits>

namespace FHX {

class AccountState;

// One row of the search results: a result, or the row that loads a provider's
// next page.
struct UnifiedSearchResult
{
    enum Type : quint8 {
        Default = 0,
        FetchMoreTrigger = 1,
    };

    // "Default", "FetchMoreTrigger", or empty for any other value.
    static QString typeAsString(Type type);

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    qint32 order = std::numeric_limits<qint32>::max();
    QUrl resourceUrl;
    // ";"-separated image candidates (a thumbnail first, then an icon) for a
    // dark and for a light theme.
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;
};

// One search provider of the server, with what its last page said.
struct UnifiedSearchProvider
{
    QString id;
    QString name;
    qint32 cursor = -1;
    // Learnt from the first page's cursor.
    qint32 pageSize = -1;
    bool isPaginated = false;
    qint32 order = std::numeric_limits<qint32>::max();
};

// The tray window's unified search for one account: turns the typed term into
// one request per search provider of the server and the replies into rows,
// grouped by provider in provider order whatever the order the replies come
// in, with a row per paginated provider that loads its next page.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT

    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);
    ~UnifiedSearchResultsListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchInProgress() const;
    QString currentFetchMoreInProgressProviderId() const;
    QString errorString() const;
    QString searchTerm() const;
    bool waitingForSearchTermEditEnd() const;

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

    // A provider's first page, placed by the provider's order and name.
    void insertResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    // A further page, after the provider's last result.
    void insertMoreResults(const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);
    void removeFetchMoreTrigger(const QString &providerId);

public Q_SLOTS:
    void setSearchTerm(const QString &term);

Q_SIGNALS:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private Q_SLOTS:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    void searchAllProviders();
    void searchProvider(const QString &providerId, qint32 cursor);
    void parseProviderPage(const QJsonObject &page, const QString &providerId, bool fetchedMore);
    void dropSearchJobs();
    void clearFetchMoreInProgress();
    void resetRows();
    void appendError(const QString &line);
    QUrl serverUrl() const;

    QMap<QString, UnifiedSearchProvider> _providers;
    QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    AccountState *_accountState = nullptr;
};

} // namespace FHX
