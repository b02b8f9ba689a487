#include "config/updatechannel.h"

#include <QtTest/QtTest>

class tst_UpdateChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channel");

        QTest::newRow("daily") << "daily" << int(UpdateChannel::daily);
        QTest::newRow("beta") << "beta" << int(UpdateChannel::beta);
        QTest::newRow("stable") << "stable" << int(UpdateChannel::stable);
        QTest::newRow("enterprise") << "enterprise" << int(UpdateChannel::enterprise);
        QTest::newRow("invalid") << "invalid" << int(UpdateChannel::invalid);
    }

    void namesRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(int, channel);
        const UpdateChannel parsed = UpdateChannel::fromString(name);
        QCOMPARE(int(parsed.channelName()), channel);
        QCOMPARE(parsed.toString(), name);
        QCOMPARE(parsed.isValid(), channel != UpdateChannel::invalid);
    }

    void unknownNamesAreInvalid_data()
    {
        QTest::addColumn<QString>("name");

        QTest::newRow("capitalised name") << "Stable";
        QTest::newRow("capitalised enterprise") << "Enterprise";
        QTest::newRow("empty text") << "";
        QTest::newRow("another word") << "nightly";
        QTest::newRow("name with a blank") << "stable ";
    }

    void unknownNamesAreInvalid()
    {
        QFETCH(QString, name);
        const UpdateChannel channel = UpdateChannel::fromString(name);
        QVERIFY(!channel.isValid());
        QCOMPARE(channel, UpdateChannel::Invalid);
        QCOMPARE(channel.toString(), QStringLiteral("invalid"));
    }

    void orderedByStability()
    {
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Daily);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Stable < UpdateChannel::Enterprise);
        QVERIFY(UpdateChannel::Stable == UpdateChannel::fromString(QStringLiteral("stable")));
        QVERIFY(UpdateChannel::Stable != UpdateChannel::Beta);
    }

    void mostStable_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");

        QTest::newRow("beta beats daily") << "daily" << "beta" << "beta";
        QTest::newRow("enterprise beats stable") << "enterprise" << "stable" << "enterprise";
        QTest::newRow("any channel beats invalid") << "daily" << "invalid" << "daily";
        QTest::newRow("invalid first still loses") << "invalid" << "daily" << "daily";
        QTest::newRow("a tie keeps it") << "beta" << "beta" << "beta";
    }

    void mostStable()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::fromString(a), UpdateChannel::fromString(b)).toString(), expected);
    }

    void defaults()
    {
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
        QCOMPARE(UpdateChannel::defaultUpdateChannelList(),
            QList<UpdateChannel>({ UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Daily }));
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(), QList<UpdateChannel>({ UpdateChannel::Stable, UpdateChannel::Enterprise }));
    }

    void validUpdateChannels_data()
    {
        QTest::addColumn<bool>("branded");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a branded build offers only stable") << true << false << QStringList { "stable" };
        QTest::newRow("a subscription changes nothing when branded") << true << true << QStringList { "stable" };
        QTest::newRow("unbranded without subscription") << false << false << QStringList { "stable", "beta", "daily" };
        QTest::newRow("unbranded with subscription adds enterprise")
            << false << true << QStringList { "stable", "beta", "daily", "enterprise" };
    }

    void validUpdateChannels()
    {
        QFETCH(bool, branded);
        QFETCH(bool, subscription);
        QFETCH(QStringList, expected);
        QCOMPARE(UpdateChannel::validUpdateChannels(branded, subscription), expected);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateChannel)
#include "tst_updatechannel.moc"
