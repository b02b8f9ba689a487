// The tray user's team folders (for the folder menu) and quota warnings.

#include "tray/user.h"

#include "account/account.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "account/simplenetworkjob.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <cmath>

namespace FHX {

// Keeps the list of team folders for the tray menu and warns when storage fills up. A change of
// capabilities either starts a fetch or empties the list; the reply then rebuilds _groupFolders
// from the mount points, sorts it and puts the local sync folder in front. groupFoldersChanged is
// sent only when the content differs from before. Quota reports are handled apart from this, with
// the last percentage and the last warning row kept between calls.
Q_LOGGING_CATEGORY(lcTrayUserTeamFolders, "stratovel.gui.tray.userteamfolders", QtInfoMsg)

namespace {
    // Compares position by position, so the same folders in another order count as different. Only
    // path and kind matter, not the name or the parent path.
    bool sameFolders(const QVariantList &a, const QVariantList &b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            const auto left = a.at(i).value<TrayFolderInfo>();
            const auto right = b.at(i).value<TrayFolderInfo>();
            if (left.fullPath != right.fullPath || left.kind != right.kind) {
                return false;
            }
        }
        return true;
    }
}

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (!_groupFolders.isEmpty()) {
        _groupFolders.clear();
        Q_EMIT groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    url.setQuery(query);
    SimpleNetworkJob *job = account()->sendRequest("GET", url, request);
    if (job) {
        connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
    }
}

// Replaces the list with the one in the reply. A null reply leaves the old list in place, whereas
// a network or JSON error leaves it empty and tells listeners if there was something before.
void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply) {
        qCWarning(lcTrayUserTeamFolders) << "Team folders fetch error";
        return;
    }
    const QVariantList oldFolders = _groupFolders;
    _groupFolders.clear();
    // Read before the error check, so that the log line of a failed request can show the body.
    const QByteArray body = reply->readAll();

    if (reply->error() != QNetworkReply::NoError) {
        if (!oldFolders.isEmpty()) {
            Q_EMIT groupFoldersChanged();
        }
        qCWarning(lcTrayUserTeamFolders) << "Team folders fetch error"
                                         << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        return;
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcTrayUserTeamFolders) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!oldFolders.isEmpty()) {
            Q_EMIT groupFoldersChanged();
        }
        return;
    }

    // A missing level turns into an empty map, so a reply without this structure yields an empty
    // list and no error.
    const QVariantMap data = json.object().toVariantMap().value(QStringLiteral("ocs")).toMap().value(QStringLiteral("data")).toMap();
    // A QVariantMap visits its keys in ascending order.
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        appendTeamFolderFromMountPoint(it.value().toMap().value(QStringLiteral("mount_point")).toString());
    }
    std::sort(_groupFolders.begin(), _groupFolders.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    // This comes after the sort, which would otherwise move the entry away from the front. Without
    // team folders the sync folder isn't listed either.
    if (!_groupFolders.isEmpty() && hasLocalFolder()) {
        prependSyncFolderEntry();
    }
    if (!sameFolders(oldFolders, _groupFolders)) {
        Q_EMIT groupFoldersChanged();
    }
}

// Splits a mount point into name and parent: "/Team//Docs" becomes the full path "/Team/Docs" with
// name "Docs" and parent "Team". An empty one, or one of slashes only, adds nothing.
void User::appendTeamFolderFromMountPoint(const QString &mountPoint)
{
    if (mountPoint.isEmpty()) {
        return;
    }
    QString fullPath = mountPoint;
    fullPath.replace(QLatin1String("//"), QLatin1String("/"));
    QStringList parts = fullPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return;
    }
    const QString name = parts.takeLast();
    _groupFolders.append(QVariant::fromValue(TrayFolderInfo(name, parts.join(QLatin1Char('/')), fullPath, TrayFolderInfo::GroupFolder)));
}

void User::prependSyncFolderEntry()
{
    Folder *folder = getFolder();
    if (!folder) {
        return;
    }
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stays "/" if the folder's path has a single part and so no named parent.
    QString parentPath = QStringLiteral("/");
    if (parts.size() > 1) {
        parts.removeLast();
        parentPath = parts.join(QLatin1Char('/'));
    }
    _groupFolders.prepend(QVariant::fromValue(
        TrayFolderInfo(folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::SyncFolder)));
}

// Warns when use climbs into a higher band, starting at 80, 90 and 95 percent, and not on each
// report within a band. A negative available size resets the state and withdraws the warning.
void User::slotQuotaChanged(int64_t usedBytes, int64_t availableBytes)
{
    if (_retired) {
        return;
    }
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_lastQuotaActivity);
        return;
    }
    const int64_t total = usedBytes + availableBytes;
    // Guards the division below; the last percentage stays as it was.
    if (total <= 0) {
        return;
    }
    if (!ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    // Rounding can reach a limit early: 799 used of 1000 is 79.9 percent and counts as 80.
    const int percent = std::min(100, int(std::round(double(usedBytes) / double(total) * 100.0)));
    qCDebug(lcTrayUserTeamFolders) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);

    int threshold = 0;
    const int last = _lastQuotaPercent;
    const auto highest = [percent](int floor) {
        for (int candidate : {95, 90, 80}) {
            if (candidate >= floor && percent >= candidate) {
                return candidate;
            }
        }
        return 0;
    };
    // The last percentage sets the lowest limit that still counts as news. From 85 to 88 nothing
    // happens, from 85 to 92 the limit is 90, and from 70 to 96 it is 95 at once. From 95 upwards
    // there is no new warning until use has dropped.
    if (last < 80) {
        threshold = highest(80);
    } else if (last < 90) {
        threshold = highest(90);
    } else if (last < 95) {
        threshold = highest(95);
    }
    // A fall is recorded too, so a later rise over the same limit warns again.
    if (threshold == 0) {
        _lastQuotaPercent = percent;
        return;
    }

    // The old row must go before the fields are overwritten, because _lastQuotaActivity is what
    // identifies it to the model.
    _activityModel->removeActivityFromActivityList(_lastQuotaActivity);
    const QDateTime current = now();
    _lastQuotaActivity.type = Activity::OpenSettingsNotificationType;
    _lastQuotaActivity.dateTime = current.addMSecs(-current.time().msec());
    _lastQuotaActivity.subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
    _lastQuotaActivity.accName = account()->displayName();
    // Each warning is a new row.
    _lastQuotaActivity.id = qint64(qHash(current.toMSecsSinceEpoch(), 0));
    showDesktopNotification(_lastQuotaActivity);
    _activityModel->addNotificationToActivityList(_lastQuotaActivity);
    _lastQuotaPercent = percent;
}

} // namespace FHX
