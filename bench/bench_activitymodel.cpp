// Ingesting 10,000 activities into the tray's activity list under its sorting
// proxy, one row at a time as they arrive; the reference is Qt's own pair of
// a QStandardItemModel under a QSortFilterProxyModel sorting the same rows by
// time.

#include "benchrun.h"
#include "pairedruns.h"

#include "tray/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QStandardItemModel>

#include <cstdio>

using namespace FHX;

namespace {

constexpr int activityCount = 10000;
// Item data roles for the reference model, taken above Qt::UserRole so they cannot collide with
// Qt's own: timeRole is the sort key, idRole is what the digest reads back.
constexpr int timeRole = Qt::UserRole + 1;
constexpr int idRole = Qt::UserRole + 2;

PairedBenchmarks comparisons;
ActivityList activities;

// Fills the shared list once, before the benchmarks run, so both sides ingest the same rows in the
// same order. Ids follow arrival, 1 to 10,000, while the times are shuffled.
void makeActivities()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<int> ages;
    for (int i = 0; i < activityCount; ++i) {
        ages.append(i);
    }
    // Arrival order is not time order.
    QRandomGenerator random(26);
    // Fisher-Yates shuffle: position i swaps with one of 0 to i. The bound is exclusive, hence i +
    // 1. The fixed seed gives the same order in every run.
    for (int i = activityCount - 1; i > 0; --i) {
        ages.swapItemsAt(i, int(random.bounded(i + 1)));
    }
    for (int i = 0; i < activityCount; ++i) {
        Activity activity;
        activity.type = Activity::ActivityType;
        activity.id = i + 1;
        activity.accName = QStringLiteral("bench@cloud.example.com");
        activity.fileAction = QStringLiteral("file_changed");
        activity.objectType = QStringLiteral("files");
        activity.objectName = QStringLiteral("/Docs/file%1.txt").arg(i);
        activity.file = activity.objectName;
        activity.subject = QStringLiteral("bob changed file%1.txt").arg(i);
        // Ages are distinct whole minutes, so no two rows tie on time: age 0 is now, age 9,999 is
        // 599,940 seconds earlier.
        activity.dateTime = now.addSecs(-60 * qint64(ages.at(i)));
        activities.append(activity);
    }
}

// Hashes the ids in row order, so a row out of place changes the digest. Activities hold the id
// inside the value; the reference items give it directly.
QByteArray orderDigest(const QAbstractItemModel &model, int role, bool isActivity)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariant value = model.index(row, 0).data(role);
        const qint64 id = isActivity ? value.value<Activity>().id : value.toLongLong();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&id), sizeof id));
    }
    return hash.result().toHex().left(12) + " rows " + QByteArray::number(model.rowCount());
}

bool ingestIntoActivityList(Lap &lap)
{
    ActivityListModel model;
    SortedActivityListModel sorted;
    sorted.setSourceModel(&model);
    for (const Activity &activity : std::as_const(activities)) {
        model.addSyncFileItemToActivityList(activity);
    }
    // The clock stops first, so reading back and hashing every row is not timed.
    lap.stop();
    lap.result = orderDigest(sorted, ActivityListModel::ActivityRole, true);
    return sorted.rowCount() == activityCount;
}

bool ingestIntoStandardItems(Lap &lap)
{
    QStandardItemModel model;
    QSortFilterProxyModel sorted;
    sorted.setSortRole(timeRole);
    sorted.setSourceModel(&model);
    // Newest first. Without this call the proxy has no sort column and would keep the source
    // order.
    sorted.sort(0, Qt::DescendingOrder);
    for (const Activity &activity : std::as_const(activities)) {
        auto *item = new QStandardItem(activity.subject);
        // Both roles are set before the append, so the row reaches the proxy with its sort key
        // already in place.
        item->setData(activity.dateTime, timeRole);
        item->setData(activity.id, idRole);
        // The model takes ownership of the item.
        model.appendRow(item);
    }
    lap.stop();
    lap.result = orderDigest(sorted, idRole, false);
    return sorted.rowCount() == activityCount;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    makeActivities();
    comparisons.add("IngestActivities/vs/QStandardItemModel",
        {"ingest 10,000 activities one by one under a sorting proxy", "ActivityListModel + SortedActivityListModel",
            "QStandardItemModel + QSortFilterProxyModel by time", 3.0},
        5, ingestIntoActivityList, ingestIntoStandardItems);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    return 0;
}
