/*
 * Exercises a cookie jar's file format, its handling of expired and session cookies, and the
 * signal it sends for cookies accepted from a URL. Data rows describe cookies as short "name:kind"
 * strings, which makeCookie turns into real cookies and namesOf reduces to names for comparison.
 * Files for restore come either from save itself or from writeCookieFile, which lays out the same
 * format by hand so that damaged files can be built too. The tests share one temporary directory
 * and stay apart by using different file names.
 */
#include "account/cookiejar.h"
#include "logcapture.h"

#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace FHX;

namespace {

// Expiry dates travel with second precision.
QDateTime inSeconds(qint64 seconds)
{
    // Whole seconds are taken before the offset is added, so milliseconds are cut off, not
    // rounded: at 12:00:05.400 an offset of 0 gives 12:00:05.000, which is already past.
    const auto now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + seconds, Qt::UTC);
}

// "name:future", "name:past", "name:now" or "name:session".
QNetworkCookie makeCookie(const QString &description)
{
    const auto name = description.section(QLatin1Char(':'), 0, 0);
    const auto kind = description.section(QLatin1Char(':'), 1);
    QNetworkCookie cookie(name.toUtf8(), "value-of-" + name.toUtf8());
    cookie.setDomain(QStringLiteral(".example.com"));
    cookie.setPath(QStringLiteral("/"));
    if (kind == QLatin1String("future")) {
        cookie.setExpirationDate(inSeconds(86400));
    } else if (kind == QLatin1String("past")) {
        cookie.setExpirationDate(inSeconds(-60));
    } else if (kind == QLatin1String("now")) {
        cookie.setExpirationDate(inSeconds(0));
    }
    // A kind that matches no branch, such as "session", leaves the expiration date unset, which is
    // what makes a QNetworkCookie a session cookie. A misspelt kind would silently do the same.
    return cookie;
}

QStringList namesOf(const QList<QNetworkCookie> &cookies)
{
    QStringList names;
    for (const auto &cookie : cookies) {
        names.append(QString::fromUtf8(cookie.name()));
    }
    // Sorting frees the tests from the order in which the jar keeps its cookies, so expected lists
    // must be written in sorted order.
    names.sort();
    return names;
}

// `tail` is appended as it is, to cut an entry short.
bool writeCookieFile(const QString &path, qint32 version, quint32 count, const QList<QByteArray> &entries, const QByteArray &tail = QByteArray())
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream stream(&file);
    // QDataStream writes big-endian by default and puts a 32-bit length before each QByteArray.
    // The count is written as given, not taken from the entries, so a caller can announce more or
    // fewer than follow.
    stream << version << count;
    for (const auto &entry : entries) {
        stream << entry;
    }
    stream.writeRawData(tail.constData(), tail.size());
    return stream.status() == QDataStream::Ok;
}

QByteArray bigEndian32(quint32 value)
{
    const quint32 big = qToBigEndian(value);
    // The explicit length makes QByteArray copy all four bytes, zeros included: 1 becomes 00 00 00
    // 01.
    return QByteArray(reinterpret_cast<const char *>(&big), 4);
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    // lstat examines the path itself and does not follow a symbolic link. A failure gives 0, which
    // cannot pass for the expected 0600. The mask below strips the file type bits, so 0100600
    // becomes 0600.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void saveAndRestore_data()
    {
        QTest::addColumn<QStringList>("cookies");
        QTest::addColumn<QStringList>("restored");

        QTest::newRow("persistent cookies survive")
            << QStringList{QStringLiteral("a:future"), QStringLiteral("b:future")} << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("session and expired cookies are not written")
            << QStringList{QStringLiteral("keep:future"), QStringLiteral("session:session"), QStringLiteral("old:past")} << QStringList{QStringLiteral("keep")};
        QTest::newRow("a cookie expiring now is dropped")
            << QStringList{QStringLiteral("now:now"), QStringLiteral("keep:future")} << QStringList{QStringLiteral("keep")};
        // The file is empty only in the sense of having no entries: its eight header bytes are
        // still there, with a count of 0.
        QTest::newRow("only session cookies give an empty file")
            << QStringList{QStringLiteral("s:session")} << QStringList();
    }

    void saveAndRestore()
    {
        QFETCH(QStringList, cookies);
        QFETCH(QStringList, restored);

        CookieJar jar;
        QList<QNetworkCookie> list;
        for (const auto &description : cookies) {
            list.append(makeCookie(description));
        }
        jar.setAllCookies(list);
        // Nothing here creates sub/dir, so save has to make the missing directories itself. The
        // row's tag gives each row its own file.
        const auto file = path(QStringLiteral("sub/dir/cookies%1.db").arg(QTest::currentDataTag()));
        QVERIFY(jar.save(file));

        CookieJar other;
        // The stale cookie would show up among the names below if restore merged into the jar
        // instead of replacing its contents.
        other.setAllCookies({makeCookie(QStringLiteral("stale:future"))});
        QVERIFY(other.restore(file));
        QCOMPARE(namesOf(other.allCookies()), restored);

        // Nothing that would be dropped on restore is written in the first place.
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The header is the version, 23 or hex 17, followed by the number of entries: 1 for the
        // row with keep, session and old. The literal needs its length because it starts with a
        // zero byte.
        QCOMPARE(raw.read(8), QByteArray("\x00\x00\x00\x17", 4) + bigEndian32(restored.size()));
    }

    void fileFormatAndAttributes()
    {
        auto cookie = makeCookie(QStringLiteral("sid:future"));
        cookie.setSecure(true);
        cookie.setHttpOnly(true);
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
        CookieJar jar;
        jar.setAllCookies({cookie});
        const auto file = path(QStringLiteral("format.db"));
        QVERIFY(jar.save(file));

        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const auto bytes = raw.readAll();
        const auto expectedRaw = cookie.toRawForm();
        const QByteArray expected = QByteArray("\x00\x00\x00\x17\x00\x00\x00\x01", 8) + bigEndian32(expectedRaw.size()) + expectedRaw;
        QCOMPARE(bytes, expected);
        // Both sides of the comparison above rest on toRawForm and would agree even if it left an
        // attribute out. This makes sure the attributes are in the bytes at all.
        QVERIFY(expectedRaw.contains("secure") && expectedRaw.contains("HttpOnly") && expectedRaw.contains("SameSite=Strict"));

        CookieJar other;
        QVERIFY(other.restore(file));
        QCOMPARE(other.allCookies().size(), 1);
        QCOMPARE(other.allCookies().first().toRawForm(), expectedRaw);
    }

    void cookieFileIsPrivate()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie(QStringLiteral("a:future"))});
        const auto fresh = path(QStringLiteral("private-new.db"));
        QVERIFY(jar.save(fresh));
        QCOMPARE(modeOf(fresh), mode_t(0600));

        // A file left readable by an older version is made private on the next save.
        const auto old = path(QStringLiteral("private-old.db"));
        QVERIFY(writeCookieFile(old, 23, 0, {}));
        // The mode is set explicitly so that the starting point is 0644 whatever the umask of the
        // test run is.
        QVERIFY(::chmod(QFile::encodeName(old).constData(), 0644) == 0);
        QVERIFY(jar.save(old));
        QCOMPARE(modeOf(old), mode_t(0600));
    }

    void restoreReadsWhatItCan_data()
    {
        QTest::addColumn<qint32>("version");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<int>("warnings");

        const auto future = makeCookie(QStringLiteral("future:future")).toRawForm();
        const auto past = makeCookie(QStringLiteral("past:past")).toRawForm();

        QTest::newRow("a cookie expired since saving is dropped") << 23 << 2u << QList<QByteArray>{future, past} << QByteArray() << QStringList{QStringLiteral("future")} << 0;
        QTest::newRow("another format version empties the jar") << 22 << 1u << QList<QByteArray>{future} << QByteArray() << QStringList() << 0;
        // Two of the three entries yield no cookie, yet only one warning is expected in all. The
        // good entry sits between them to show that reading goes on after a bad one.
        QTest::newRow("an unparsable entry is skipped with a warning") << 23 << 3u << QList<QByteArray>{"garbage", future, QByteArray()} << QByteArray() << QStringList{QStringLiteral("future")} << 1;
        QTest::newRow("a file cut short keeps the entries before the end") << 23 << 5u << QList<QByteArray>{future} << QByteArray() << QStringList{QStringLiteral("future")} << 0;
        // The tail is a length of 00 00 01 00, or 256 bytes, followed by just the four bytes
        // "sid=", so the second announced entry ends far too early.
        QTest::newRow("an entry cut short is dropped") << 23 << 2u << QList<QByteArray>{future} << QByteArray("\x00\x00\x01\x00sid=", 8)
                                                       << QStringList{QStringLiteral("future")} << 0;
        QTest::newRow("only count entries are read") << 23 << 0u << QList<QByteArray>{future} << QByteArray() << QStringList() << 0;
    }

    void restoreReadsWhatItCan()
    {
        QFETCH(qint32, version);
        QFETCH(quint32, count);
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QByteArray, tail);
        QFETCH(QStringList, restored);
        QFETCH(int, warnings);

        const auto file = path(QStringLiteral("handmade-%1.db").arg(QTest::currentDataTag()));
        QVERIFY(writeCookieFile(file, version, count, entries, tail));

        CookieJar jar;
        jar.setAllCookies({makeCookie(QStringLiteral("before:future"))});
        Fixtures::LogCapture log;
        // Restore reports success for every row, even for a foreign version or a truncated file.
        // The "before" cookie is in no expected list, so it has to be gone each time.
        QVERIFY(jar.restore(file));
        QCOMPARE(namesOf(jar.allCookies()), restored);
        QCOMPARE(log.matching(QStringLiteral("CookieJar: Unable to parse saved cookie:")).size(), warnings);
    }

    void restoreOfMissingFileKeepsTheJar()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie(QStringLiteral("kept:future"))});
        // A missing file is the one case here where restore returns false, and it must then leave
        // the jar alone, whereas a file of another version empties it.
        QVERIFY(!jar.restore(path(QStringLiteral("missing.db"))));
        QCOMPARE(namesOf(jar.allCookies()), QStringList{QStringLiteral("kept")});
    }

    void saveToAnUnwritablePathFails()
    {
        CookieJar jar;
        // The path is that of an existing directory, which cannot be opened as a file for writing.
        QVERIFY(!jar.save(_dir.path()));
    }

    void clearSessionCookiesKeepsPersistentOnes()
    {
        CookieJar jar;
        // The expired cookie x goes as well, although it has an expiration date and so is not a
        // session cookie.
        jar.setAllCookies({makeCookie(QStringLiteral("p:future")), makeCookie(QStringLiteral("s:session")), makeCookie(QStringLiteral("x:past"))});
        jar.clearSessionCookies();
        QCOMPARE(namesOf(jar.allCookies()), QStringList{QStringLiteral("p")});
    }

    void acceptedCookiesAreAnnounced_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("cookies of the server are accepted and announced") << QStringLiteral(".example.com") << true;
        QTest::newRow("cookies for another domain are refused silently") << QStringLiteral(".other.org") << false;
    }

    void acceptedCookiesAreAnnounced()
    {
        QFETCH(QString, domain);
        QFETCH(bool, accepted);

        CookieJar jar;
        // The spy has to exist before setCookiesFromUrl runs, because it records only signals
        // emitted after it connects.
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        auto cookie = makeCookie(QStringLiteral("sid:session"));
        cookie.setDomain(domain);
        const QUrl url(QStringLiteral("https://cloud.example.com/remote.php/dav"));

        QCOMPARE(jar.setCookiesFromUrl({cookie}, url), accepted);
        QCOMPARE(spy.size(), accepted ? 1 : 0);
        QCOMPARE(jar.cookiesForUrl(url).size(), accepted ? 1 : 0);
        // Without an emission the spy is empty and first() would have nothing to return, so the
        // arguments are checked only for the accepted row.
        if (accepted) {
            QCOMPARE(spy.first().at(0).value<QList<QNetworkCookie>>().first().name(), QByteArray("sid"));
            QCOMPARE(spy.first().at(1).toUrl(), url);
        }
    }
};

// The jar needs no window system, so a QCoreApplication is enough. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
