// The order of the sharing page: the new-link row first, links by label,
// then the other shares by type and sharee, the internal link last.

#include "filedetails/linkshare.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"

#include <QtGui/QStandardItemModel>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// Makes a share without an account. The sharee's type is the share type's number cast to
// Sharee::Type, so the two enums must agree for the types used here, or the suffixes such as
// "(group)" in the expected orders would not match.
SharePtr plain(Share::ShareType type, const QString &sharee = {})
{
    // An empty name gives a null sharee rather than one with an empty name; the rows for
    // placeholders, the internal link and the user share without a sharee rely on that.
    const ShareePtr with = sharee.isEmpty() ? ShareePtr() : ShareePtr::create(sharee.toLower(), sharee, Sharee::Type(type));
    return SharePtr::create(AccountPtr(), QStringLiteral("id-") + sharee, QStringLiteral("alice"), QStringLiteral("alice"),
        QStringLiteral("Alice"), QStringLiteral("/Docs"), type, false, SharePermissions(SharePermissionAll), with);
}

// Creates a real LinkShare, which nameOf() recognises by its class. Only the label and the id made
// from it differ between two links.
SharePtr link(const QString &label)
{
    return QSharedPointer<LinkShare>::create(AccountPtr(), QStringLiteral("link-") + label, QStringLiteral("alice"), QStringLiteral("alice"),
        QStringLiteral("Alice"), QStringLiteral("/Docs"), QString(), QStringLiteral("token"), SharePermissions(SharePermissionRead), false,
        QUrl(), QDate(), QString(), label, false);
}

// What a row reads as in the expected orders below.
QString nameOf(const SharePtr &share)
{
    // A row whose role holds no share converts to a null pointer; naming it lets the comparison
    // fail with a readable list instead of a crash.
    if (!share) {
        return QStringLiteral("none");
    }
    // Links are told by class before the switch on the type. The placeholders built by plain() are
    // not LinkShare objects, so they fall through to it.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        return QStringLiteral("link ") + linkShare->getLabel();
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return QStringLiteral("placeholder");
    case Share::TypeInternalLink:
        return QStringLiteral("internal");
    case Share::TypeSecureFileDropPlaceholderLink:
        return QStringLiteral("drop placeholder");
    default:
        // A missing sharee is shown with the number of the type: a user share, type 0, reads "0
        // without sharee".
        return share->getShareWith() ? share->getShareWith()->format() : QStringLiteral("%1 without sharee").arg(int(share->getShareType()));
    }
}

using ShareList = QList<SharePtr>;
}

// A QStandardItemModel holding shares under ShareModel::ShareRole stands in for the real source
// model. The order is checked through the sorted rows, and the edge cases by calling lessThan()
// directly.
class TestSortedShareModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each list of shares starts in an order other than the expected one, so a model that merely
    // passes its source through fails every row.
    void rowsComeInThePagesOrder_data()
    {
        QTest::addColumn<ShareList>("shares");
        QTest::addColumn<QStringList>("order");

        QTest::newRow("links come by label, upper case before lower case")
            << ShareList{link(QStringLiteral("b")), link(QStringLiteral("A")), link(QStringLiteral("a"))}
            << QStringList{QStringLiteral("link A"), QStringLiteral("link a"), QStringLiteral("link b")};
        // By name alone "Admins" would precede "Zoe"; the expected order shows that the type
        // decides first.
        QTest::newRow("a user share comes before a group share whatever the names")
            << ShareList{plain(Share::TypeGroup, QStringLiteral("Admins")), plain(Share::TypeUser, QStringLiteral("Zoe"))}
            << QStringList{QStringLiteral("Zoe"), QStringLiteral("Admins (group)")};
        QTest::newRow("groups of one type come by their display text")
            << ShareList{plain(Share::TypeGroup, QStringLiteral("Sales")), plain(Share::TypeGroup, QStringLiteral("Admins"))}
            << QStringList{QStringLiteral("Admins (group)"), QStringLiteral("Sales (group)")};
        // The types with a sharee go user, group, email, remote, team, room. Names do not override
        // this: "Crew" follows "Staff" because a team ranks after a group.
        QTest::newRow("every kind of row takes its place")
            << ShareList{plain(Share::TypeInternalLink), plain(Share::TypeRoom, QStringLiteral("Talk")), plain(Share::TypeEmail, QStringLiteral("m@x.org")),
                   plain(Share::TypeSecureFileDropPlaceholderLink), link(QStringLiteral("x")), plain(Share::TypeUser, QStringLiteral("Bob")),
                   plain(Share::TypeTeam, QStringLiteral("Crew")), plain(Share::TypeRemote, QStringLiteral("r@far")), plain(Share::TypePlaceholderLink),
                   plain(Share::TypeGroup, QStringLiteral("Staff"))}
            << QStringList{QStringLiteral("placeholder"), QStringLiteral("link x"), QStringLiteral("drop placeholder"), QStringLiteral("Bob"),
                   QStringLiteral("Staff (group)"), QStringLiteral("m@x.org (email)"), QStringLiteral("r@far (remote)"), QStringLiteral("Crew (team)"),
                   QStringLiteral("Talk (conversation)"), QStringLiteral("internal")};
        QTest::newRow("a user share without a sharee comes after one with a sharee")
            << ShareList{plain(Share::TypeUser), plain(Share::TypeUser, QStringLiteral("Bob"))}
            << QStringList{QStringLiteral("Bob"), QStringLiteral("0 without sharee")};
    }

    // Nothing here calls sort(), so the model has to order its rows by itself once it has a
    // source.
    void rowsComeInThePagesOrder()
    {
        QFETCH(ShareList, shares);
        QFETCH(QStringList, order);

        QStandardItemModel source;
        for (const SharePtr &share : shares) {
            auto *item = new QStandardItem;
            item->setData(QVariant::fromValue(share), ShareModel::ShareRole);
            // The source model takes ownership of the item, so nothing else deletes it.
            source.appendRow(item);
        }
        SortedShareModel sorted;
        // Attached before the source is set, so that the change of source is checked too. Being
        // declared last, the tester is destroyed before the models it watches.
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(&source);

        QStringList seen;
        for (int row = 0; row < sorted.rowCount(); ++row) {
            seen << nameOf(sorted.index(row, 0).data(ShareModel::ShareRole).value<SharePtr>());
        }
        QCOMPARE(seen, order);
    }

    // A comparison of a row with itself is never "less": the sort would
    // otherwise be undefined.
    void noRowIsLessThanItself_data()
    {
        QTest::addColumn<SharePtr>("share");
        QTest::newRow("the placeholder link") << plain(Share::TypePlaceholderLink);
        QTest::newRow("the internal link") << plain(Share::TypeInternalLink);
        QTest::newRow("a link share") << link(QStringLiteral("a"));
        QTest::newRow("a user share") << plain(Share::TypeUser, QStringLiteral("Bob"));
    }

    // Puts the same share in two rows, so the indexes differ while the compared data is equal.
    // Both directions must then be false.
    void noRowIsLessThanItself()
    {
        QFETCH(SharePtr, share);
        QStandardItemModel source;
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(share), ShareModel::ShareRole);
        source.appendRow(item);
        auto *copy = new QStandardItem;
        copy->setData(QVariant::fromValue(share), ShareModel::ShareRole);
        source.appendRow(copy);

        // lessThan() is protected in QSortFilterProxyModel; the using declaration makes it public
        // in this local struct.
        struct Probe : SortedShareModel
        {
            using SortedShareModel::lessThan;
        } sorted;
        sorted.setSourceModel(&source);
        // lessThan() takes indexes of the source model, not of the sorted one.
        QVERIFY(!sorted.lessThan(source.index(0, 0), source.index(1, 0)));
        QVERIFY(!sorted.lessThan(source.index(1, 0), source.index(0, 0)));
    }

    // The other row is the placeholder link, which leads the page in the order test. Even that one
    // is not less than a row without a share, so the two count as equal.
    void aRowWithoutAShareIsNeverLess()
    {
        QStandardItemModel source;
        // Sets only the item's text, so reading the share role from this row yields a null share.
        source.appendRow(new QStandardItem(QStringLiteral("nothing")));
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(plain(Share::TypePlaceholderLink)), ShareModel::ShareRole);
        source.appendRow(item);
        struct Probe : SortedShareModel
        {
            using SortedShareModel::lessThan;
        } sorted;
        sorted.setSourceModel(&source);
        QVERIFY(!sorted.lessThan(source.index(0, 0), source.index(1, 0)));
        QVERIFY(!sorted.lessThan(source.index(1, 0), source.index(0, 0)));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSortedShareModel)
#include "tst_sortedsharemodel.moc"
