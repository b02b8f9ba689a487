/*
 * Searches the server for parties to share with and offers the matches as a flat list. A new
 * search text empties the list and restarts a timer; when that runs out, fetch sends a request and
 * shareesFetched replaces the rows, leaving out blocked sharees and appending a "Search globally"
 * row. searchGlobally repeats the search at once in global mode, and the mode returns to local
 * after the answer. A generation counter ties answers to the latest search, so late ones are
 * dropped.
 */
#include "filedetails/shareemodel.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "accounts/ocsshareejob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcShareeModel, "com.stratovel.shareemodel")

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Starting a running timer restarts it, so the search waits for a pause of 500 ms: with
    // keystrokes at 0, 200 and 400 ms it goes out at 900 ms.
    _userStoppedTypingTimer.setSingleShot(true);
    _userStoppedTypingTimer.setInterval(500);
    connect(&_userStoppedTypingTimer, &QTimer::timeout, this, &ShareeModel::fetch);

    // One shared object serves as the extra row for the model's whole life;
    // insertSearchGloballyItem changes its text and type in place.
    _searchGloballyPlaceholder = ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg"));
    // Builds the coloured icon URL, which stays empty as long as the icon is not colourful.
    _searchGloballyPlaceholder->setIconColourful(true);

    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, hence 0 for a valid parent. Without an account state the rows are
    // hidden even if _sharees still holds entries.
    if (parent.isValid() || !_accountState) {
        return 0;
    }
    return int(_sharees.size());
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // Checks the row against rowCount, so at() below stays in range and nothing is returned while
    // the rows are hidden.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ShareePtr sharee = _sharees.at(index.row());
    if (!sharee) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Holds both the name and the identifier, as in "Ann (ann01)", so typed text can match
        // either.
        return QString(sharee->displayName() + QStringLiteral(" (") + sharee->shareWith() + QLatin1Char(')'));
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        break;
    }
    qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
    return {};
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _shareeBlocklist) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState) {
        return;
    }
    // rowCount depends on the account state, so the switch has to happen inside a reset.
    beginResetModel();
    _accountState = accountState;
    endResetModel();
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder) {
        return;
    }
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString) {
        return;
    }
    // The old matches go at once, before the new text is announced, so they never appear beside
    // it.
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();

    _searchString = searchString;
    Q_EMIT searchStringChanged();
    // An answer still on its way belongs to the old text.
    ++_searchGeneration;
    if (_fetchOngoing) {
        // The dropped answer will not clear the flag any more, so it is cleared here.
        setFetchOngoing(false);
    }
    // Also runs for an empty text; fetch then returns early and the list stays empty.
    _userStoppedTypingTimer.start();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode) {
        return;
    }
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &entry : shareeBlocklist) {
        const auto sharee = entry.value<ShareePtr>();
        // Null pointers and variants of other types are skipped, because blocked() dereferences
        // each entry.
        if (sharee) {
            _shareeBlocklist.append(sharee);
        }
    }
    Q_EMIT shareeBlocklistChanged();
    // Applies the new list to the rows already shown. A sharee taken off the blocklist comes back
    // only with the next answer.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    // Must come before fetch, which reads the mode to decide whether the request is global.
    setLookupMode(LookupMode::GlobalSearch);
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
    fetch();
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareeModel::fetch()
{
    // Returns before the ongoing flag is set, so a skipped search never looks as if it were
    // running.
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    setFetchOngoing(true);

    // Numbers this request. If it gets 2 and further typing raises the counter to 3, its answer no
    // longer matches and is ignored.
    const quint64 generation = ++_searchGeneration;
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, generation](const QJsonDocument &reply) {
        if (generation != _searchGeneration) {
            return;
        }
        shareesFetched(reply);
    });
    connect(job, &OcsJob::ocsError, this, [this, generation](int code, const QString &message) {
        // A late error is dropped without touching the flag, which may by now belong to a newer
        // request.
        if (generation != _searchGeneration) {
            return;
        }
        setFetchOngoing(false);
        Q_EMIT displayErrorMessage(code, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1, 50,
        _lookupMode == LookupMode::GlobalSearch);
}

bool ShareeModel::blocked(const Sharee &sharee) const
{
    for (const ShareePtr &entry : _shareeBlocklist) {
        // Both parts must match: a group "ann" is still offered when the user "ann" is blocked.
        if (entry->type() == sharee.type() && entry->shareWith() == sharee.shareWith()) {
            return true;
        }
    }
    return false;
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    // The answer names other users and their mail addresses: it is not logged.
    setFetchOngoing(false);
    qCInfo(lcShareeModel) << "Sharee search answered";

    // Missing levels turn into empty objects and arrays, so an incomplete reply just gives fewer
    // sharees.
    const QJsonObject data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const QJsonObject exact = data.value(QStringLiteral("exact")).toObject();
    static const QStringList kinds = {QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
        QStringLiteral("remotes"), QStringLiteral("circles"), QStringLiteral("rooms"), QStringLiteral("lookup")};

    QList<ShareePtr> newSharees;
    // The general matches come first, then the exact ones, each in the order of the kinds above.
    for (const QJsonObject &source : {data, exact}) {
        for (const QString &kind : kinds) {
            const QJsonArray array = source.value(kind).toArray();
            for (const QJsonValue &element : array) {
                const QJsonObject object = element.toObject();
                const QJsonObject value = object.value(QStringLiteral("value")).toObject();
                QString displayName = object.value(QStringLiteral("label")).toString();
                const QString shareWith = value.value(QStringLiteral("shareWith")).toString();
                // Without a share type the entry counts as a user, type 0.
                const auto type = Sharee::Type(value.value(QStringLiteral("shareType")).toInt(0));
                const QString additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
                if (!additionalInfo.isEmpty()) {
                    // The extra text tells equal names apart: "Ann" with "Sales" becomes "Ann
                    // (Sales)" unless a translation rearranges it.
                    displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additionalInfo);
                }
                auto sharee = ShareePtr::create(shareWith, displayName, type);
                if (!blocked(*sharee)) {
                    newSharees.append(sharee);
                }
            }
        }
    }

    beginResetModel();
    _sharees = newSharees;
    // Part of the same reset, so views see the matches and the extra row appear together.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();

    // Has to follow insertSearchGloballyItem, which still needs the mode of this search to label
    // its row.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newSharees)
{
    // Keeps the row unique and last, even if the list already holds it.
    _sharees.removeAll(_searchGloballyPlaceholder);
    _sharees.append(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::GlobalSearch) {
        // Tests the list passed in, since _sharees already contains the extra row and is never
        // empty here.
        _searchGloballyPlaceholder->setDisplayName(newSharees.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

void ShareeModel::filterSharees()
{
    for (int row = 0; row < _sharees.size();) {
        // Refers into the list, so it must not be used after removeAt below.
        const ShareePtr &sharee = _sharees.at(row);
        if (sharee && blocked(*sharee)) {
            // Without an account state the model shows no rows, so there is
            // nothing to announce.
            const bool shown = _accountState;
            if (shown) {
                beginRemoveRows({}, row, row);
            }
            // The row number stays put, because the next entry moves into the gap: after row 1 is
            // removed, the former row 2 is checked as row 1.
            _sharees.removeAt(row);
            if (shown) {
                endRemoveRows();
            }
        } else {
            ++row;
        }
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        // Sharees built from an answer have no icon URL and return false, so in practice the extra
        // row is the one announced.
        if (_sharees.at(row) && _sharees.at(row)->updateColouredIconUrl()) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {IconRole});
        }
    }
}

} // namespace FHX
