// The order in which the tray lists rows: what asks for the user's action
// first, problems next, then by kind and newest first.

#include "tray/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// "n:2:POST+WEB:security:r7:i2:-30": id, type, verbs, file action, folder
// status, item status, seconds before now.
Activity row(const QString &description)
{
    // Empty fields are kept, so a row can leave out its verbs or file action and the later fields
    // still keep their places. As the colon separates fields, no field can hold one itself.
    const QStringList fields = description.split(QLatin1Char(':'));
    Activity activity;
    activity.id = fields.at(0).toLongLong();
    activity.type = static_cast<Activity::Type>(fields.at(1).toInt());
    // "POST+WEB" gives two links in that order. Skipping empty parts matters for rows without
    // verbs: otherwise they would get one link with an empty verb.
    for (const QString &verb : fields.at(2).split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        ActivityLink link;
        link.verb = verb.toUtf8();
        activity.links.append(link);
    }
    activity.fileAction = fields.at(3);
    // mid(1) drops the leading letter, so "r7" is read as 7. The number is cast unchecked, and
    // text that is no number becomes 0.
    activity.syncResultStatus = static_cast<SyncResult::Status>(fields.at(4).mid(1).toInt());
    activity.syncFileItemStatus = static_cast<SyncFileItem::Status>(fields.at(5).mid(1).toInt());
    // Negative seconds lie in the past. Each row reads the clock anew, so times within one case
    // should differ by whole seconds to keep their order.
    activity.dateTime = QDateTime::currentDateTimeUtc().addSecs(fields.at(6).toInt());
    return activity;
}

} // namespace

class TestActivitySorting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsComeInOrderOfImportance_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<qint64>>("order");

        // The times run against the expected order: sorting by time alone would give 1, 2, 3, 4.
        QTest::newRow("what a row asks of the user outranks its time: post, reply, web, delete")
            << QStringList{QStringLiteral("1:2:DELETE::r0:i0:-1"), QStringLiteral("2:2:WEB::r0:i0:-2"), QStringLiteral("3:2:REPLY::r0:i0:-3"),
                   QStringLiteral("4:2:POST::r0:i0:-4")}
            << QList<qint64>{4, 3, 2, 1};
        // The security row is 100 seconds old and still leads; the other two follow by time, 5
        // seconds before 10.
        QTest::newRow("a security activity comes before others, which come newest first")
            << QStringList{QStringLiteral("1:5::file_changed:r0:i0:-10"), QStringLiteral("2:5::file_changed:r0:i0:-5"),
                   QStringLiteral("3:5::security:r0:i0:-100")}
            << QList<qint64>{3, 2, 1};
        // Here too the newest row is expected last, so time alone cannot produce this order.
        QTest::newRow("a folder error, then an item error, then a synced file, then a server activity")
            << QStringList{QStringLiteral("1:5::file_changed:r0:i0:-1"), QStringLiteral("2:4::file_created:r0:i13:-2"),
                   QStringLiteral("3:4::file_created:r0:i2:-3"), QStringLiteral("4:3:::r7:i0:-4")}
            << QList<qint64>{4, 3, 2, 1};
        QTest::newRow("the fetching placeholder first, the more-activities hint last")
            << QStringList{QStringLiteral("-1:6::::r0:i0:0"), QStringLiteral("1:5::file_changed:r0:i0:-10"), QStringLiteral("-2:0::::r0:i0:0"),
                   QStringLiteral("2:5::file_changed:r0:i0:-20")}
            << QList<qint64>{-2, 1, 2, -1};
    }

    void rowsComeInOrderOfImportance()
    {
        QFETCH(QStringList, rows);
        QFETCH(QList<qint64>, order);

        ActivityListModel model;
        SortedActivityListModel sorted;
        sorted.setSourceModel(&model);
        // Both testers are attached before the first row is added, so they check the models'
        // signals and indexes at every insertion.
        QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sortedTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Added one by one, as they arrive: the proxy keeps them in order.
        for (const QString &description : rows) {
            model.addSyncFileItemToActivityList(row(description));
        }
        QList<qint64> ids;
        for (int i = 0; i < sorted.rowCount(); ++i) {
            ids.append(sorted.data(sorted.index(i, 0), ActivityListModel::ActivityRole).value<Activity>().id);
        }
        // Comparing whole lists also catches a row that the proxy lost or showed twice.
        QCOMPARE(ids, order);
    }
};

QTEST_MAIN(TestActivitySorting)
#include "tst_activitysorting.moc"
