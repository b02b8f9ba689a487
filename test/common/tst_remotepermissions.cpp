/*
 * Pins down how permission letters from the server become a RemotePermissions value and how that
 * value is written to and read from the database. A value is either null, known without
 * permissions (stored as one space), or known with letters in the fixed order GWDNVCKRSMm. Server
 * input goes through fromServerString, which may change letters according to the algorithm and the
 * properties; stored bytes go through fromDbValue and toDbValue. The data functions supply rows to
 * the tests of the same name, and several tests also read the stored form back to show that it is
 * stable.
 */
#include "common/remotepermissions.h"

#include <QtTest/QtTest>

using namespace FHX;

using Algorithm = RemotePermissions::MountedPermissionAlgorithm;
using Properties = QMap<QString, QString>;

namespace {

// A share-attributes property holds a JSON array of rules like this one. This rule takes the
// letter G away, while downloadTrue leaves it in place.
const QString downloadFalse = QStringLiteral(R"([{"scope":"permissions","key":"download","value":false}])");
const QString downloadTrue = QStringLiteral(R"([{"scope":"permissions","key":"download","value":true}])");

// Wraps the same strings in QVariants, so that both overloads of fromServerString can be fed equal
// properties and compared.
QMap<QString, QVariant> asVariants(const Properties &properties)
{
    QMap<QString, QVariant> result;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        result.insert(it.key(), it.value());
    }
    return result;
}

} // namespace

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachLetterHasItsBit_data()
    {
        QTest::addColumn<int>("permission");
        QTest::addColumn<QString>("letter");
        QTest::newRow("G is read") << int(RemotePermissions::PermRead) << "G";
        QTest::newRow("W is write") << int(RemotePermissions::PermWrite) << "W";
        QTest::newRow("D is delete") << int(RemotePermissions::PermDelete) << "D";
        QTest::newRow("N is rename") << int(RemotePermissions::PermRename) << "N";
        QTest::newRow("V is move") << int(RemotePermissions::PermMove) << "V";
        QTest::newRow("C is add file") << int(RemotePermissions::PermAddFile) << "C";
        QTest::newRow("K is add folder") << int(RemotePermissions::PermAddFolder) << "K";
        QTest::newRow("R is reshare") << int(RemotePermissions::PermReshare) << "R";
        QTest::newRow("S is shared") << int(RemotePermissions::PermShared) << "S";
        QTest::newRow("M is mounted") << int(RemotePermissions::PermMounted) << "M";
        // M and m are separate permissions, so letters must be matched with their case.
        QTest::newRow("m is mounted below the root") << int(RemotePermissions::PermMountedSub) << "m";
    }

    void eachLetterHasItsBit()
    {
        QFETCH(int, permission);
        QFETCH(QString, letter);
        const auto p = static_cast<RemotePermissions::Permissions>(permission);

        // The algorithm matters for the M row: DeriveMountedSub without an is-mount-root property
        // would turn M into m, and the permission would not be found.
        const auto fromServer = RemotePermissions::fromServerString(letter, Algorithm::LettersAsSent, Properties{});
        QVERIFY(fromServer.hasPermission(p));
        QCOMPARE(fromServer.toString(), letter);

        // Starts from null: setting one bit must also make the value known, or it would differ
        // from the one read from the server.
        RemotePermissions set;
        set.setPermission(p);
        QCOMPARE(set, fromServer);
        QCOMPARE(set.toDbValue(), letter.toLatin1());
    }

    void fromServerString_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<QByteArray>("stored");

        const auto derive = Algorithm::DeriveMountedSub;
        const auto asSent = Algorithm::LettersAsSent;
        const QString shareAttributes = QStringLiteral("share-attributes");
        const QString mountRoot = QStringLiteral("is-mount-root");

        // An empty answer from the server is still an answer. The space keeps it apart from empty
        // bytes, which read back as null.
        QTest::newRow("empty server string is known and stored as a space") << "" << derive << Properties{} << QByteArray(" ");
        // Sorting RGDNVW by GWDNVCKRSMm gives G, W, D, N, V, R.
        QTest::newRow("letters are stored in a fixed order, not the server's")
            << "RGDNVW" << derive << Properties{} << QByteArray("GWDNVR");
        // The input is the stored order reversed. It needs LettersAsSent, as deriving would fold M
        // into m and lose a letter.
        QTest::newRow("every letter survives when sent as is") << "mMSRKCVNDWG" << asSent << Properties{} << QByteArray("GWDNVCKRSMm");
        QTest::newRow("unknown letters and lower-case forms are ignored, m is a letter of its own")
            << "gwdXz!m7" << derive << Properties{} << QByteArray("m");
        QTest::newRow("duplicates and spaces are harmless") << "G G  G" << derive << Properties{} << QByteArray("G");
        // 0x0147 and 0x0157 end in the bytes 0x47 (G) and 0x57 (W). Cutting the characters down to
        // eight bits would wrongly grant read and write.
        QTest::newRow("a character that only shares its low byte with a letter grants nothing")
            << QString(QChar(0x0147)) + QChar(0x0157) << derive << Properties{} << QByteArray(" ");

        QTest::newRow("M without is-mount-root becomes m") << "GM" << derive << Properties{} << QByteArray("Gm");
        QTest::newRow("M with is-mount-root false becomes m")
            << "GM" << derive << Properties{{mountRoot, "false"}} << QByteArray("Gm");
        QTest::newRow("M with is-mount-root true stays M") << "GM" << derive << Properties{{mountRoot, "true"}} << QByteArray("GM");
        // The comparison is exact: "False" with a capital is not "false", so M is kept. Under
        // DeriveMountedSub a property that is absent or exactly "false" gives m.
        QTest::newRow("M with any other is-mount-root text stays M")
            << "GM" << derive << Properties{{mountRoot, "False"}} << QByteArray("GM");
        QTest::newRow("letters as sent keep M without is-mount-root") << "GM" << asSent << Properties{} << QByteArray("GM");
        QTest::newRow("letters as sent keep M with is-mount-root false")
            << "GM" << asSent << Properties{{mountRoot, "false"}} << QByteArray("GM");

        // Forbidding the download affects G alone; W stays.
        QTest::newRow("download forbidden removes G") << "GW" << derive << Properties{{shareAttributes, downloadFalse}} << QByteArray("W");
        QTest::newRow("download allowed keeps G") << "GW" << derive << Properties{{shareAttributes, downloadTrue}} << QByteArray("GW");
        // The search ends at the first rule with scope "permissions" and key "download". Its value
        // is true, so the later false has no effect and GW stays.
        QTest::newRow("only the first download rule counts")
            << "GW" << derive
            << Properties{{shareAttributes,
                   R"([{"scope":"permissions","key":"download","value":true},{"scope":"permissions","key":"download","value":false}])"}}
            << QByteArray("GW");
        // Three elements are passed over before the match: one with another scope, one with
        // another key, and the number 7, which isn't an object. The fourth then removes G, which
        // shows that an odd element doesn't end the search.
        QTest::newRow("rules of another scope or key are skipped")
            << "GW" << derive
            << Properties{{shareAttributes,
                   R"([{"scope":"other","key":"download","value":true},{"scope":"permissions","key":"edit","value":true},7,)"
                   R"({"scope":"permissions","key":"download","value":false}])"}}
            << QByteArray("W");
        // The text "true" is not the JSON value true, so it counts as a refusal.
        QTest::newRow("a download value that is not a boolean forbids")
            << "GW" << derive << Properties{{shareAttributes, R"([{"scope":"permissions","key":"download","value":"true"}])"}}
            << QByteArray("W");
        // Unlike a value of the wrong type, an absent value doesn't forbid anything.
        QTest::newRow("a download rule without value keeps G")
            << "GW" << derive << Properties{{shareAttributes, R"([{"scope":"permissions","key":"download"}])"}} << QByteArray("GW");
        // The object holds the very rule that would remove G, but it isn't wrapped in an array and
        // so isn't looked at.
        QTest::newRow("share attributes that are not an array change nothing")
            << "GW" << derive << Properties{{shareAttributes, R"({"scope":"permissions","key":"download","value":false})"}}
            << QByteArray("GW");
        QTest::newRow("share attributes that are not JSON change nothing")
            << "GW" << derive << Properties{{shareAttributes, "[{"}} << QByteArray("GW");
        // Losing the last letter must not make the value null: the server did answer, so the
        // result is a space.
        QTest::newRow("removing the only letter leaves a known value without permissions")
            << "G" << derive << Properties{{shareAttributes, downloadFalse}} << QByteArray(" ");
    }

    void fromServerString()
    {
        QFETCH(QString, letters);
        QFETCH(Algorithm, algorithm);
        // QFETCH is a macro, so the comma in QMap<QString, QString> would split its arguments; the
        // alias avoids that.
        QFETCH(Properties, properties);
        QFETCH(QByteArray, stored);

        const auto perm = RemotePermissions::fromServerString(letters, algorithm, properties);
        // Holds for all rows, including the empty string and input made of unknown letters.
        QVERIFY(!perm.isNull());
        QCOMPARE(perm.toDbValue(), stored);
        QCOMPARE(perm.toString(), QString::fromLatin1(stored));
        // The stored form has to survive a round trip, or a value read back would look changed.
        QCOMPARE(RemotePermissions::fromDbValue(perm.toDbValue()), perm);

        const auto fromVariants = RemotePermissions::fromServerString(letters, algorithm, asVariants(properties));
        QCOMPARE(fromVariants, perm);
    }

    void variantMountRootMustBeTheStringFalse()
    {
        // QVariant(false).toString() is "false" too, so converting the variant without looking at
        // its type would turn M into m. The boolean must leave M alone; the string set further
        // down must not.
        QMap<QString, QVariant> properties{{QStringLiteral("is-mount-root"), false}};
        auto perm = RemotePermissions::fromServerString(QStringLiteral("M"), Algorithm::DeriveMountedSub, properties);
        QCOMPARE(perm.toDbValue(), QByteArray("M"));

        properties[QStringLiteral("is-mount-root")] = QStringLiteral("false");
        perm = RemotePermissions::fromServerString(QStringLiteral("M"), Algorithm::DeriveMountedSub, properties);
        QCOMPARE(perm.toDbValue(), QByteArray("m"));
    }

    void dbValue_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("readBack");

        QTest::newRow("empty bytes are null and stay empty") << QByteArray() << true << QByteArray();
        QTest::newRow("a space is known without permissions") << QByteArray(" ") << false << QByteArray(" ");
        QTest::newRow("every letter reads back in order") << QByteArray("GWDNVCKRSMm") << false << QByteArray("GWDNVCKRSMm");
        // Reading sorts as well: mRG becomes G, R, m, so the order of the bytes in the database
        // carries no meaning.
        QTest::newRow("stored letters are put in order") << QByteArray("mRG") << false << QByteArray("GRm");
        // The length has to be given, since a QByteArray built from the plain literal would
        // already end at the zero byte and W would not be there to ignore.
        QTest::newRow("reading stops at a zero byte") << QByteArray("G\0W", 3) << false << QByteArray("G");
        // Bytes are present, so the value is known even though none of them is a letter; just
        // empty input gives null.
        QTest::newRow("unknown bytes are ignored") << QByteArray("xyz") << false << QByteArray(" ");
    }

    void dbValue()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, isNull);
        QFETCH(QByteArray, readBack);

        const auto perm = RemotePermissions::fromDbValue(stored);
        QCOMPARE(perm.isNull(), isNull);
        QCOMPARE(perm.toDbValue(), readBack);
        QCOMPARE(RemotePermissions::fromDbValue(perm.toDbValue()), perm);
    }

    void nullIsNotKnownWithoutPermissions()
    {
        const RemotePermissions null;
        const auto none = RemotePermissions::fromServerString(QString(), Algorithm::DeriveMountedSub, Properties{});
        QVERIFY(null.isNull());
        QVERIFY(!none.isNull());
        // Neither value grants anything, yet they must not compare equal: one means that nothing
        // is known, the other that there are no permissions.
        QVERIFY(null != none);
        QVERIFY(null.toString().isEmpty());
        QCOMPARE(none.toString(), QStringLiteral(" "));
        QCOMPARE(RemotePermissions::fromDbValue(QByteArray()), null);
    }

    void setAndUnset()
    {
        RemotePermissions perm;
        perm.setPermission(RemotePermissions::PermWrite);
        QVERIFY(!perm.isNull());
        QVERIFY(perm.hasPermission(RemotePermissions::PermWrite));
        QVERIFY(!perm.hasPermission(RemotePermissions::PermRead));
        QCOMPARE(perm.toDbValue(), QByteArray("W"));

        perm.unsetPermission(RemotePermissions::PermWrite);
        // Clearing the last bit doesn't lead back to null. The value stays known and is stored as
        // a space.
        QVERIFY(!perm.isNull());
        QVERIFY(!perm.hasPermission(RemotePermissions::PermWrite));
        QCOMPARE(perm.toDbValue(), QByteArray(" "));
    }

    void readWrite_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("readWrite");
        QTest::newRow("null grants no change") << QByteArray() << false;
        QTest::newRow("read, reshare and shared only are read-only") << QByteArray("GRS") << false;
        // Where a folder is mounted says nothing about changing it, so M and m are left out like
        // G, R and S.
        QTest::newRow("mount letters do not count") << QByteArray("GMm") << false;
        QTest::newRow("write counts") << QByteArray("GRSW") << true;
        QTest::newRow("add file counts") << QByteArray("GC") << true;
        // One changing letter is enough, and G isn't required alongside it.
        QTest::newRow("add folder alone counts") << QByteArray("K") << true;
        QTest::newRow("delete, rename and move count") << QByteArray("DNV") << true;
    }

    void readWrite()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, readWrite);
        QCOMPARE(RemotePermissions::fromDbValue(stored).hasPermissionsForReadWrite(), readWrite);
    }
};

// The moc output included below is needed because the class with Q_OBJECT is declared in a source
// file.
QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "tst_remotepermissions.moc"
