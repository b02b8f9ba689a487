/*
 * Searches an account's server for a term and offers the hits as a flat list model, grouped by
 * search provider. A changed term clears the rows and starts a delay; when it runs out, the
 * provider list is fetched if none is held yet, then one job goes out per provider. Each reply is
 * turned into rows and put in the provider's place, with a "fetch more" row behind them while
 * further pages are expected. The map of job connections ties this together: it tells whether a
 * search runs, and emptying it keeps replies for an old term out of the rows.
 */
#include "tray/unifiedsearchresultslistmodel.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "account/jsonapijob.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "stratovel.gui.unifiedsearch", QtInfoMsg)

namespace {

    // Serves twice: as it stands it lists the providers, and with an id and "search" appended it
    // queries one of them.
    const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
    const QString ignoredProviderId = QStringLiteral("parlo-message-current");
    // Counted from the last change of the term: with changes at 0, 300 and 600 ms, the one search
    // starts at about 1400 ms.
    constexpr int searchTermEditingFinishedMs = 800;
    // A page shorter than this is the last one.
    constexpr int minimumPageSize = 5;

    const QString whiteSet = QStringLiteral(":/client/theme/white/");
    const QString blackSet = QStringLiteral(":/client/theme/black/");
    const QString neutralSet = QStringLiteral(":/client/theme/");

    // Dark backgrounds take the white icons and light ones the black icons.
    QString colourSet(bool dark)
    {
        return dark ? whiteSet : blackSet;
    }

    // The table is read in order and the first keyword found anywhere in the name wins, so the
    // order of entries matters. In the table below, "icon-mail-folder" gives folder.svg because
    // "folder" stands before "mail". A name without a match gets change.svg, so the result is
    // never empty.
    QString fromKeywordTable(const QString &name, bool dark, std::initializer_list<std::pair<const char *, const char *>> table)
    {
        for (const auto &[keyword, file] : table) {
            if (name.contains(QLatin1String(keyword), Qt::CaseInsensitive)) {
                return colourSet(dark) + QLatin1String(file);
            }
        }
        return colourSet(dark) + QStringLiteral("change.svg");
    }

    QString themeIconForKeyword(const QString &iconName, bool dark)
    {
        return fromKeywordTable(iconName, dark,
            {{"message", "wizard-parlo.svg"}, {"parlo", "wizard-parlo.svg"}, {"folder", "folder.svg"}, {"deck", "deck.svg"},
                {"contacts", "wizard-groupware.svg"}, {"calendar", "calendar.svg"}, {"mail", "email.svg"}});
    }

    // Looks at the provider's id, not at a single hit: "files" on a dark background gives the
    // white set's edit.svg.
    QString placeholderIconForProvider(const QString &providerId, bool dark)
    {
        return fromKeywordTable(providerId, dark,
            {{"message", "wizard-parlo.svg"}, {"parlo", "wizard-parlo.svg"}, {"file", "edit.svg"}, {"deck", "deck.svg"},
                {"calendar", "calendar.svg"}, {"mail", "email.svg"}, {"comment", "comment.svg"}});
    }

    // Tries the choices from exact to vague: a full address is kept, then a file of the same name
    // in the coloured set, then one in the neutral set, then the keyword table. Names without the
    // "icon-" prefix get change.svg.
    QString themeIconForIconName(const QString &iconName, bool dark)
    {
        const QUrl asUrl(iconName, QUrl::TolerantMode);
        if (asUrl.isValid() && !asUrl.scheme().isEmpty()) {
            return iconName;
        }
        if (iconName.startsWith(QLatin1String("icon-"))) {
            // Takes just the piece between the first and second dash: "icon-calendar-dark" looks
            // for calendar.svg.
            const QString shortName = iconName.split(QLatin1Char('-')).value(1);
            const QString coloured = colourSet(dark) + shortName + QStringLiteral(".svg");
            if (QFile::exists(coloured)) {
                return coloured;
            }
            const QString neutral = neutralSet + shortName + QStringLiteral(".svg");
            if (QFile::exists(neutral)) {
                return neutral;
            }
            return themeIconForKeyword(iconName, dark);
        }
        return colourSet(dark) + QStringLiteral("change.svg");
    }

    // A server path with an optional query, made absolute on the server.
    QString serverPathUrl(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior split)
    {
        // The query is cut off before setPath, which would encode its question mark into the path.
        // The split mode matters for a bare trailing "?": "/a.svg?" keeps it with KeepEmptyParts
        // and loses it with SkipEmptyParts.
        const QStringList parts = text.split(QLatin1Char('?'), split);
        QUrl url = serverUrl;
        // Replaces the whole path of the server address; the text is not appended to it.
        url.setPath(parts.value(0), QUrl::DecodedMode);
        QString result = url.toString();
        if (parts.size() >= 2) {
            // Added as text after the address is built, so the query's own encoding stays as the
            // server sent it.
            result += QLatin1Char('?') + parts.at(1);
        }
        return result;
    }

    bool startsWithSlash(const QString &text)
    {
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    // Only addresses that start with a slash are taken as relative to the server; others pass
    // through unchanged, an empty one included.
    QString resolveThumbnailUrl(const QString &thumbnailUrl, const QUrl &serverUrl)
    {
        if (!startsWithSlash(thumbnailUrl)) {
            return thumbnailUrl;
        }
        return serverPathUrl(thumbnailUrl, serverUrl, Qt::SkipEmptyParts);
    }

    // A leading slash means an image on the server; other text is treated as an icon name and
    // mapped to a bundled file. An empty icon stays empty, which the caller reads as having no
    // fallback.
    QString resolveIconUrl(const QString &icon, const QUrl &serverUrl, bool dark)
    {
        if (startsWithSlash(icon)) {
            return serverPathUrl(icon, serverUrl, Qt::KeepEmptyParts);
        }
        if (!icon.isEmpty()) {
            const QString themed = themeIconForIconName(icon, dark);
            if (!themed.isEmpty()) {
                return themed;
            }
        }
        return icon;
    }

    // Gives the image source and whether it contains a thumbnail. With both images present they
    // are joined as "thumbnail;icon", so a reader has to split at the semicolon; with one present
    // it stands alone.
    std::pair<QString, bool> iconsFromThumbnailAndFallbackIcon(
        const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool dark)
    {
        if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty()) {
            return {QString(), false};
        }
        // Without a server address nothing can be resolved, so both parts are joined as they came
        // and not flagged as a thumbnail.
        if (serverUrl.isEmpty()) {
            return {thumbnailUrl + QLatin1Char(';') + fallbackIcon, false};
        }
        const QString thumbnail = resolveThumbnailUrl(thumbnailUrl, serverUrl);
        const QString icon = resolveIconUrl(fallbackIcon, serverUrl, dark);
        if (thumbnail.isEmpty()) {
            return {icon, false};
        }
        if (icon.isEmpty()) {
            return {thumbnail, true};
        }
        return {thumbnail + QLatin1Char(';') + icon, true};
    }

    // A server-relative result address keeps its query as a query: taken as
    // one path, "?dir=..." would be encoded into the path and the address
    // would lead nowhere.
    QUrl resolveResourceUrl(const QUrl &resourceUrl, const QUrl &serverUrl)
    {
        // An address with a scheme of its own already leads somewhere and is not tied to the
        // server.
        if (!resourceUrl.isRelative()) {
            return resourceUrl;
        }
        QUrl resolved = serverUrl;
        // Decoded on reading and encoded again on writing, so "%20" ends up as "%20" and not as
        // "%2520".
        resolved.setPath(resourceUrl.path(QUrl::FullyDecoded), QUrl::DecodedMode);
        // The query stays encoded throughout: decoding it would turn a "%26" inside a folder name
        // into a separator between two items.
        resolved.setQuery(resourceUrl.query(QUrl::FullyEncoded), QUrl::StrictMode);
        if (resourceUrl.hasFragment()) {
            resolved.setFragment(resourceUrl.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
        }
        return resolved;
    }

    bool isInside(const QString &path, const QString &folder)
    {
        // The slash is added before comparing so that "/home/u/Sync2" does not count as inside
        // "/home/u/Sync". A folder that already ends in one, such as "/", gets no second.
        return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
    }

    // The local folder a file result may open: only a real directory (links
    // resolved) that lies inside one of the account's sync folders. The
    // address comes from the server; anything else, a file to be run or a
    // path leading out of the sync folders, goes to the browser instead.
    QString openableLocalFolder(const QStringList &candidates, const AccountPtr &account)
    {
        FolderMan *folderMan = FolderMan::instance();
        if (!folderMan || candidates.isEmpty()) {
            return {};
        }
        // Only the first candidate is looked at; if it does not qualify, the others are not tried.
        const QFileInfo candidate(candidates.first());
        // canonicalFilePath is empty for a path that does not exist, so the next check covers
        // missing files too.
        const QString canonical = candidate.canonicalFilePath();
        if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
            return {};
        }
        for (const Folder *folder : folderMan->map()) {
            if (folder->accountState()->account() != account) {
                continue;
            }
            // The root must be resolved like the candidate. If /home/u/Sync links to /data/Sync,
            // the candidate reads /data/Sync/Docs and would not match the unresolved root.
            const QString root = QFileInfo(folder->cleanPath()).canonicalFilePath();
            if (!root.isEmpty() && isInside(canonical, root)) {
                return canonical;
            }
        }
        return {};
    }

} // namespace

QString UnifiedSearchResult::typeAsString(Type type)
{
    // Without a default case the compiler can warn when a new type is not handled here; a value
    // outside the enum gives a null string.
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    }
    return {};
}

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

UnifiedSearchResultsListModel::~UnifiedSearchResultsListModel() = default;

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children: rows exist only under the invalid root index.
    if (parent.isValid()) {
        return 0;
    }
    return static_cast<int>(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    // An index that names no row of this model reads as nothing.
    if (!index.isValid() || index.model() != this || index.row() >= _results.size()) {
        return {};
    }
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return result.providerName;
    case ProviderIdRole:
        return result.providerId;
    case DarkImagePlaceholderRole:
        // Placeholders are worked out from the provider id on each read, while the icons below
        // were resolved when the row was parsed. Both colour variants are offered, so changing the
        // theme needs no new search.
        return placeholderIconForProvider(result.providerId, true);
    case LightImagePlaceholderRole:
        return placeholderIconForProvider(result.providerId, false);
    case DarkIconsRole:
        return result.darkIcons;
    case LightIconsRole:
        return result.lightIcons;
    case DarkIconsIsThumbnailRole:
        return result.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return result.lightIconsIsThumbnail;
    case TitleRole:
        return result.title;
    case SublineRole:
        return result.subline;
    case ResourceUrlRole:
        return result.resourceUrl;
    case RoundedRole:
        return result.isRounded;
    case TypeRole:
        return static_cast<int>(result.type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(result.type);
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // The base class's roles are kept. Qt Quick delegates find a role by these strings, so
    // renaming one breaks them at run time, not when compiling.
    auto roles = QAbstractListModel::roleNames();
    roles.insert(ProviderNameRole, "providerName");
    roles.insert(ProviderIdRole, "providerId");
    roles.insert(DarkImagePlaceholderRole, "darkImagePlaceholder");
    roles.insert(LightImagePlaceholderRole, "lightImagePlaceholder");
    roles.insert(DarkIconsRole, "darkIcons");
    roles.insert(LightIconsRole, "lightIcons");
    roles.insert(DarkIconsIsThumbnailRole, "darkIconsIsThumbnail");
    roles.insert(LightIconsIsThumbnailRole, "lightIconsIsThumbnail");
    roles.insert(TitleRole, "resultTitle");
    roles.insert(SublineRole, "subline");
    roles.insert(ResourceUrlRole, "resourceUrlRole");
    roles.insert(RoundedRole, "isRounded");
    roles.insert(TypeRole, "type");
    roles.insert(TypeAsStringRole, "typeAsString");
    return roles;
}

bool UnifiedSearchResultsListModel::isSearchInProgress() const
{
    // There is no separate flag, so code that makes the map empty or non-empty must also emit
    // isSearchInProgressChanged. The job fetching the provider list is not in the map and does not
    // count.
    return !_searchJobConnections.isEmpty();
}

QString UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderId() const
{
    return _currentFetchMoreInProgressProviderId;
}

QString UnifiedSearchResultsListModel::errorString() const
{
    return _errorString;
}

QString UnifiedSearchResultsListModel::searchTerm() const
{
    return _searchTerm;
}

bool UnifiedSearchResultsListModel::waitingForSearchTermEditEnd() const
{
    return _waitingForSearchTermEditEnd;
}

// A hit from a file provider opens the synced local folder that holds it, if there is one; other
// hits, and files without such a folder, open in the browser.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    // Both query items are needed to build a path, so a file hit without them goes to the browser.
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !fileName.isEmpty()) {
        if (!_accountState || !_accountState->account()) {
            return;
        }
        const QString relativePath = dir + QLatin1Char('/') + fileName;
        // With dir "/Docs" and scrollto "a.txt" this is "/Docs"; with scrollto "sub/a.txt" it is
        // "/Docs/sub". The folder is looked up, so the file itself is never opened.
        const QString folderPart = QFileInfo(relativePath).path();
        QStringList localFiles;
        if (FolderMan *folderMan = FolderMan::instance()) {
            localFiles = folderMan->findFileInLocalFolders(folderPart, _accountState->account());
        }
        const QString localFolder = openableLocalFolder(localFiles, _accountState->account());
        if (!localFolder.isEmpty()) {
            qCInfo(lcUnifiedSearch) << "Opening file:" << localFolder;
            QDesktopServices::openUrl(QUrl::fromLocalFile(localFolder));
            return;
        }
        Utility::openBrowser(resourceUrl);
        return;
    }
    Utility::openBrowser(resourceUrl);
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // Refused while any provider is still being searched, which also keeps a second click from
    // asking for the same page twice.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty()) {
        return;
    }
    // value() gives a default provider for an unknown id without adding it to the map; the id
    // check below then turns it away.
    const UnifiedSearchProvider provider = _providers.value(providerId);
    if (!provider.id.isEmpty() && provider.id == providerId && provider.isPaginated) {
        // Set before the job starts, because the reply is matched against this id to clear it
        // again.
        _currentFetchMoreInProgressProviderId = providerId;
        Q_EMIT currentFetchMoreInProgressProviderIdChanged();
        searchProvider(providerId, provider.cursor);
    }
}

// Adds a provider's first page as one block. The list is taken by value so that the trigger can be
// appended and the rows moved out of it.
void UnifiedSearchResultsListModel::insertResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    // The trigger copies the provider's name and order, so it sorts with its rows and stands last
    // among them.
    if (provider.cursor > 0 && provider.isPaginated) {
        UnifiedSearchResult trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty()) {
        return;
    }
    if (_results.isEmpty()) {
        beginInsertRows({}, 0, static_cast<int>(results.size()) - 1);
        _results = std::move(results);
        endInsertRows();
        return;
    }
    // The rows stand sorted by order, then name: the first row after this
    // provider's place is found by halving.
    const auto after = std::upper_bound(_results.cbegin(), _results.cend(), provider,
        [](const UnifiedSearchProvider &p, const UnifiedSearchResult &row) {
            return row.order > p.order || (row.order == p.order && row.providerName > p.name);
        });
    // With rows of order 10, 10 and 30, a provider of order 20 gets position 2. Equal order and
    // name puts the new block behind the existing one.
    const int position = static_cast<int>(after - _results.cbegin());
    // The last index is inclusive: five rows at position 2 are announced as 2 to 6. The list may
    // change only between the begin and end calls, or attached views lose track of the rows.
    beginInsertRows({}, position, position + static_cast<int>(results.size()) - 1);
    // Room is made with blank rows in one go and then filled, so the rows behind are shifted once
    // instead of once per result.
    _results.insert(position, results.size(), UnifiedSearchResult());
    std::move(results.begin(), results.end(), _results.begin() + position);
    endInsertRows();
}

// Adds a later page directly behind the provider's last real row, which leaves the trigger below
// the new rows.
void UnifiedSearchResultsListModel::insertMoreResults(const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider)
{
    if (results.isEmpty()) {
        return;
    }
    qsizetype last = _results.size() - 1;
    for (; last >= 0; --last) {
        const UnifiedSearchResult &row = _results.at(last);
        // The type is checked too, or the search would stop at the trigger and the new rows would
        // land beneath it.
        if (row.providerId == provider.id && row.type == UnifiedSearchResult::Default) {
            break;
        }
    }
    // The provider has no rows left to continue, so the page is dropped.
    if (last < 0) {
        return;
    }
    // With hits in rows 0 to 4 and the trigger in row 5, new rows start at 5 and push the trigger
    // down.
    const int position = static_cast<int>(last) + 1;
    beginInsertRows({}, position, position + static_cast<int>(results.size()) - 1);
    _results.insert(position, results.size(), UnifiedSearchResult());
    std::copy(results.begin(), results.end(), _results.begin() + position);
    endInsertRows();
    // The last page has arrived, so there is nothing left for the trigger to fetch.
    if (!provider.isPaginated) {
        removeFetchMoreTrigger(provider.id);
    }
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    for (qsizetype row = _results.size() - 1; row >= 0; --row) {
        const UnifiedSearchResult &result = _results.at(row);
        if (result.providerId == providerId && result.type == UnifiedSearchResult::FetchMoreTrigger) {
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
            _results.removeAt(row);
            endRemoveRows();
            // Returns at once: the reference into the list is no longer valid after the removal,
            // and insertResults adds only one trigger per block.
            return;
        }
    }
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    // Setting the same term again neither restarts the delay nor clears the rows.
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    Q_EMIT searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        Q_EMIT errorStringChanged();
    }

    // Must come before the rows are cleared for good, or a late reply for the old term would fill
    // them again. A running fetch of the provider list is not affected and will search for the
    // term current when it ends.
    dropSearchJobs();
    clearFetchMoreInProgress();

    // The connection is made anew for each term; without this, repeated changes would stack up and
    // run the slot several times per timeout.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }

    // An empty term starts no delay, so the field is simply left with no rows.
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(searchTermEditingFinishedMs);
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _unifiedSearchTextEditingFinishedTimer.start();
        _waitingForSearchTermEditEnd = true;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }

    // Old hits vanish with the change itself, not when the delay ends.
    resetRows();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    Q_EMIT waitingForSearchTermEditEndChanged();

    // Cuts the slot off until the next term connects it again, so a further timeout cannot start
    // the search twice.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    if (!_accountState || !_accountState->account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }

    // A provider list once received is reused for later terms; it is requested again only while
    // the map is empty.
    if (!_providers.isEmpty()) {
        searchAllProviders();
        return;
    }

    auto *job = new JsonApiJob(_accountState->account(), providersPath);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // The job is known only as the sender, so this slot has to be reached through the signal; a
    // direct call ends in the error branch.
    auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }

    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch).noquote() << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        // Both texts go in through one arg call, so a term that contains "%2" is not mistaken for
        // a place marker.
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }

    // Expects {"ocs": {"data": [...]}}. Qt's JSON getters turn a missing or wrongly typed level
    // into an empty one, so such a reply adds no providers and raises no error.
    const QJsonArray providerList = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &value : providerList) {
        const QVariantMap map = value.toObject().toVariantMap();
        UnifiedSearchProvider provider;
        provider.id = map.value(QStringLiteral("id")).toString();
        provider.name = map.value(QStringLiteral("name")).toString();
        if (provider.name.isEmpty() || provider.id == ignoredProviderId) {
            continue;
        }
        provider.order = map.value(QStringLiteral("order")).toInt();
        // An id that is listed twice keeps the later entry.
        _providers.insert(provider.id, provider);
    }

    // The field may have been cleared while the providers were on their way:
    // keep them for the next term, but search nothing for an empty one.
    if (!_providers.isEmpty() && !_searchTerm.isEmpty()) {
        searchAllProviders();
    }
}

void UnifiedSearchResultsListModel::searchAllProviders()
{
    // Comes first because the map holds one connection per provider: a new job under the same id
    // would overwrite the old entry while the old reply could still arrive.
    dropSearchJobs();
    if (!_accountState || !_accountState->account()) {
        return;
    }
    resetRows();
    if (_searchTerm.isEmpty()) {
        return;
    }
    // Copied: a reply handled inside the loop could change the map.
    const QStringList ids = _providers.keys();
    for (const QString &id : ids) {
        // A cursor of -1 asks for the first page, since only positive cursors are sent.
        searchProvider(id, -1);
    }
}

void UnifiedSearchResultsListModel::searchProvider(const QString &providerId, qint32 cursor)
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // The id comes from the server and goes into the path as one segment of
    // its own; "." and ".." cannot be one and are not searched.
    if (providerId == QLatin1String(".") || providerId == QLatin1String("..")) {
        qCWarning(lcUnifiedSearch) << "Not searching a provider with the id" << providerId;
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), providersPath);
    job->appendPathSegment(providerId);
    job->appendPathSegment(QStringLiteral("search"));

    QUrlQuery query;
    // Encoded by hand because QUrlQuery leaves a plus sign alone, and servers commonly read that
    // as a space: "a+b" goes in as "a%2Bb".
    query.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        // Tells the reply handler to continue the provider's block instead of starting a new one.
        job->setProperty("appendResults", true);
    }
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);

    // Read before the insert, which makes it true in any case. Starting three providers in a row
    // therefore signals the change once.
    const bool wasSearchInProgress = isSearchInProgress();
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearchInProgress) {
        Q_EMIT isSearchInProgressChanged();
    }
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        const QString text = tr("Search has failed for '%2'.").arg(_searchTerm);
        qCCritical(lcUnifiedSearch).noquote() << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(text);
        return;
    }

    // The properties set in searchProvider are the reply's only link to its provider.
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty()) {
        return;
    }

    if (!_searchJobConnections.isEmpty()) {
        // Done before the status is looked at, so a failed reply also counts as finished and the
        // last one ends the search.
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty()) {
            Q_EMIT isSearchInProgressChanged();
        }
    }

    // Also ahead of the status check: otherwise a failed page would leave the id set and block
    // further "fetch more" clicks.
    if (providerId == _currentFetchMoreInProgressProviderId) {
        clearFetchMoreInProgress();
    }

    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch).noquote() << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        // One provider's failure adds a line to the error text and leaves the rows of the others
        // in place.
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }

    const QJsonObject page = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    if (!page.isEmpty()) {
        parseProviderPage(page, providerId, job->property("appendResults").toBool());
    }
}

void UnifiedSearchResultsListModel::parseProviderPage(const QJsonObject &page, const QString &providerId, bool fetchedMore)
{
    const QJsonValue cursorValue = page.value(QStringLiteral("cursor"));
    // A cursor that is not a number counts as 0, and then insertResults adds no trigger.
    const qint32 cursor = cursorValue.isDouble() ? cursorValue.toInt() : 0;
    const QJsonArray entries = page.value(QStringLiteral("entries")).toArray();

    // A reference, so the paging state set below is kept for the next page. The brackets add an
    // entry for an unknown id; for a fetched page the check below removes it again.
    UnifiedSearchProvider &provider = _providers[providerId];
    if (provider.id.isEmpty() && fetchedMore) {
        _providers.remove(providerId);
        return;
    }

    // An empty page means the end was reached, so the trigger of an earlier page has to go.
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (fetchedMore) {
            removeFetchMoreTrigger(provider.id);
        }
        return;
    }

    provider.isPaginated = page.value(QStringLiteral("isPaginated")).toBool();
    provider.cursor = cursor;
    // -1 marks a size not yet learnt. The first cursor is taken as the page size: a first page
    // that ends at cursor 10 means ten entries per page.
    if (provider.pageSize == -1) {
        provider.pageSize = cursor;
    }
    // Overrules the server's own flag on a short page: with a page size of 10, 7 entries make it
    // the last, and fewer than 5 do so whatever the size.
    if ((provider.pageSize != -1 && entries.size() < provider.pageSize) || entries.size() < minimumPageSize) {
        provider.isPaginated = false;
    }

    const QUrl server = serverUrl();
    QList<UnifiedSearchResult> results;
    results.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        const QVariantMap map = entry.toObject().toVariantMap();
        // An entry that is not an object becomes an empty map and gives no row.
        if (map.isEmpty()) {
            continue;
        }
        UnifiedSearchResult result;
        result.providerId = provider.id;
        result.providerName = provider.name;
        result.order = provider.order;
        result.title = map.value(QStringLiteral("title")).toString();
        result.subline = map.value(QStringLiteral("subline")).toString();
        result.isRounded = map.value(QStringLiteral("rounded")).toBool();
        result.resourceUrl = resolveResourceUrl(map.value(QStringLiteral("resourceUrl")).toUrl(), server);
        const QString thumbnailUrl = map.value(QStringLiteral("thumbnailUrl")).toString();
        const QString icon = map.value(QStringLiteral("icon")).toString();
        // Resolved once per colour, as a named icon leads to different files on dark and light
        // backgrounds.
        std::tie(result.darkIcons, result.darkIconsIsThumbnail) = iconsFromThumbnailAndFallbackIcon(thumbnailUrl, icon, server, true);
        std::tie(result.lightIcons, result.lightIconsIsThumbnail) = iconsFromThumbnailAndFallbackIcon(thumbnailUrl, icon, server, false);
        results.append(result);
    }

    // A copy: inserting may not keep a reference into the map valid.
    const UnifiedSearchProvider updated = provider;
    if (fetchedMore) {
        insertMoreResults(results, updated);
    } else {
        insertResults(results, updated);
    }
}

void UnifiedSearchResultsListModel::dropSearchJobs()
{
    // Only the connections are cut. The jobs are not told to stop, but their replies no longer
    // reach this model.
    for (const QMetaObject::Connection &connection : std::as_const(_searchJobConnections)) {
        if (connection) {
            disconnect(connection);
        }
    }
    // Signals only when something was dropped, so calling it with no search running stays silent.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.clear();
        Q_EMIT isSearchInProgressChanged();
    }
}

void UnifiedSearchResultsListModel::clearFetchMoreInProgress()
{
    if (!_currentFetchMoreInProgressProviderId.isEmpty()) {
        _currentFetchMoreInProgressProviderId.clear();
        Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    }
}

void UnifiedSearchResultsListModel::resetRows()
{
    // Skips the reset when there is nothing to remove, which spares attached views a needless
    // rebuild.
    if (_results.isEmpty()) {
        return;
    }
    beginResetModel();
    _results.clear();
    endResetModel();
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    // Messages pile up, one per line, until setSearchTerm clears them for a new term.
    _errorString += line + QLatin1Char('\n');
    Q_EMIT errorStringChanged();
}

QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    if (_accountState && _accountState->account()) {
        return _accountState->account()->url();
    }
    // Without an account the address is empty, and icon sources are then left unresolved.
    return {};
}

} // namespace FHX
