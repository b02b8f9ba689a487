#include "account/account.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"
#include "config/keychainchunk.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "config/theme.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <qt6keychain/keychain.h>

using namespace FHX;

namespace {

using KeychainFixture::remove;
using KeychainFixture::service;
using KeychainFixture::store;
using KeychainFixture::stored;

QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char('a' + (i * 7 + i / 2048) % 26);
    }
    return data;
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    AccountPtr _account;
    int _round = 0;
    // Base name of this test's value, new for each test so leftovers of one
    // test never meet another.
    QString _name;

    // Entry name of chunk `index` (0 is the base) of _name.
    QString entry(int index, bool withAccount, bool withId = true) const
    {
        const QString name = index == 0 ? _name : _name + QLatin1Char('.') + QString::number(index);
        if (!withAccount) {
            return QCoreApplication::applicationName() + QLatin1Char('_') + name;
        }
        return AbstractCredentials::keychainKey(_account->url().toString(), name, withId ? _account->id() : QString());
    }

    KeychainChunk::WriteJob *writeJob(bool withAccount, const QByteArray &data)
    {
        return withAccount ? new KeychainChunk::WriteJob(_account.get(), _name, data, this) : new KeychainChunk::WriteJob(_name, data, this);
    }
    KeychainChunk::ReadJob *readJob(bool withAccount, bool migration = false)
    {
        return withAccount ? new KeychainChunk::ReadJob(_account.get(), _name, migration, this) : new KeychainChunk::ReadJob(_name, this);
    }
    KeychainChunk::DeleteJob *deleteJob(bool withAccount, bool migration = false)
    {
        return withAccount ? new KeychainChunk::DeleteJob(_account.get(), _name, migration, this) : new KeychainChunk::DeleteJob(_name, this);
    }

    QByteArray readBack(bool withAccount)
    {
        auto job = readJob(withAccount);
        job->setAutoDelete(false);
        job->exec();
        const QByteArray data = job->binaryData();
        delete job;
        return data;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
        // The program names itself at start-up, as the settings file does.
        QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
        _account = Account::create();
        // A share token or password in the URL must never reach an entry name.
        _account->setUrl(QUrl(QStringLiteral("https://token:pass@cloud.example.org:8443/")));
        _account->setProperty("id", QStringLiteral("7"));
    }

    void init()
    {
        _name = QStringLiteral("value%1-%2").arg(QCoreApplication::applicationPid()).arg(++_round);
    }

    void cleanup()
    {
        for (int i = 0; i < KeychainChunk::MaxChunks; ++i) {
            remove(entry(i, true));
            remove(entry(i, true, false));
            remove(entry(i, false));
        }
    }

    void writeAndRead_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("entries");

        QTest::newRow("a value of one chunk's size is one entry") << true << qsizetype(2048) << 1;
        QTest::newRow("one byte more spills into K.1") << true << qsizetype(2049) << 2;
        QTest::newRow("the longest value fills all ten entries") << true << qsizetype(20480) << 10;
        QTest::newRow("a value of no account is named after the application") << false << qsizetype(5000) << 3;
    }

    void writeAndRead()
    {
        QFETCH(bool, withAccount);
        QFETCH(qsizetype, size);
        QFETCH(int, entries);

        const QByteArray data = pattern(size);
        QVERIFY(writeJob(withAccount, data)->exec());

        for (int i = 0; i < entries; ++i) {
            const auto chunk = stored(entry(i, withAccount));
            QVERIFY2(chunk, qPrintable(entry(i, withAccount)));
            QCOMPARE(*chunk, data.mid(i * KeychainChunk::ChunkSize, KeychainChunk::ChunkSize));
            QVERIFY(!chunk->isEmpty());
        }
        if (entries < KeychainChunk::MaxChunks) {
            QVERIFY(!stored(entry(entries, withAccount)));
        }

        Fixtures::LogCapture log;
        QCOMPARE(readBack(withAccount), data);
        QCOMPARE(log.matching(QStringLiteral("Maximum chunk count for")).size(), entries == KeychainChunk::MaxChunks ? 1 : 0);
    }

    void accountEntriesCarryNoUserInfo()
    {
        QVERIFY(writeJob(true, "secret")->exec());
        QVERIFY(stored(QCoreApplication::applicationName() + QStringLiteral("_%1:https://cloud.example.org:8443/:7").arg(_name)));
    }

    void rewriteLeavesNoOldChunks_data()
    {
        QTest::addColumn<QList<int>>("oldChunks");
        QTest::addColumn<qsizetype>("newSize");

        QTest::newRow("a shorter value drops the older value's tail") << QList<int>{ 0, 1, 2, 3 } << qsizetype(100);
        QTest::newRow("a leftover behind a gap never joins a later value") << QList<int>{ 0, 5 } << qsizetype(3 * 2048);
        QTest::newRow("a longer value replaces a shorter one") << QList<int>{ 0 } << qsizetype(3 * 2048 + 1);
    }

    void rewriteLeavesNoOldChunks()
    {
        QFETCH(QList<int>, oldChunks);
        QFETCH(qsizetype, newSize);

        for (int index : oldChunks) {
            store(entry(index, true), QByteArray(2048, 'X'));
        }
        const QByteArray data = pattern(newSize);
        QVERIFY(writeJob(true, data)->exec());
        QCOMPARE(readBack(true), data);

        const int newChunks = int((newSize + KeychainChunk::ChunkSize - 1) / KeychainChunk::ChunkSize);
        for (int index = newChunks; index < KeychainChunk::MaxChunks; ++index) {
            QVERIFY2(!stored(entry(index, true)), qPrintable(entry(index, true)));
        }
    }

    void overLongValueIsRefused()
    {
        const QByteArray old = pattern(3000);
        QVERIFY(writeJob(true, old)->exec());

        Fixtures::LogCapture log;
        auto job = writeJob(true, pattern(20481));
        job->setAutoDelete(false);
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), QKeychain::OtherError);
        QVERIFY(job->errorString().contains(QStringLiteral("20481")));
        QCOMPARE(log.matching(QStringLiteral("WritePasswordJob failed with")).size(), 1);
        delete job;

        // Nothing of the refused value was stored; the old one is intact.
        QCOMPARE(readBack(true), old);
    }

    void emptyWriteReturnsAtOnce()
    {
        auto job = writeJob(true, QByteArray());
        QSignalSpy finished(job, &KeychainChunk::WriteJob::finished);
        QVERIFY(job->exec());
        QCOMPARE(finished.count(), 1);
    }

    void readMissingValue()
    {
        Fixtures::LogCapture log;
        auto job = readJob(true);
        job->setAutoDelete(false);
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), QKeychain::EntryNotFound);
        QVERIFY(job->binaryData().isEmpty());
        QVERIFY(log.matching(QStringLiteral("ReadPasswordJob failed with")).isEmpty());
        delete job;
    }

    void deleteValue_data()
    {
        QTest::addColumn<int>("chunks");

        QTest::newRow("deleting a missing value leaves nothing behind") << 0;
        QTest::newRow("a three-chunk value goes whole") << 3;
    }

    void deleteValue()
    {
        QFETCH(int, chunks);

        for (int i = 0; i < chunks; ++i) {
            store(entry(i, true), "x");
        }
        auto job = deleteJob(true);
        job->setAutoDelete(false);
        const bool deleted = job->exec();
        if (chunks > 0) {
            QVERIFY(deleted);
            QCOMPARE(job->error(), QKeychain::NoError);
        } else {
            // The Secret Service reports the removal of a missing entry as
            // done; other stores say it was not found.
            QVERIFY(deleted ? job->error() == QKeychain::NoError : job->error() == QKeychain::EntryNotFound);
        }
        delete job;
        for (int i = 0; i <= chunks; ++i) {
            QVERIFY(!stored(entry(i, true)));
        }
    }

    void migrationNamesEntriesWithoutId()
    {
        store(entry(0, true, false), "old form");
        store(entry(0, true), "new form");

        auto oldRead = readJob(true, true);
        oldRead->setAutoDelete(false);
        QVERIFY(oldRead->exec());
        QCOMPARE(oldRead->binaryData(), QByteArray("old form"));
        delete oldRead;

        QVERIFY(deleteJob(true, true)->exec());
        QVERIFY(!stored(entry(0, true, false)));
        QCOMPARE(readBack(true), QByteArray("new form"));
    }

    void startReportsOnceAndDeletesItself()
    {
        QPointer<KeychainChunk::WriteJob> job = writeJob(false, "async");
        QSignalSpy finished(job.data(), &KeychainChunk::WriteJob::finished);
        job->start();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<KeychainChunk::WriteJob *>(), job.data());
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 30000);
        QCOMPARE(readBack(false), QByteArray("async"));
    }

    void jobOutlivesItsAccount()
    {
        // The account goes while the job still has chunks to write: the
        // remaining entries keep the account's names.
        auto account = Account::create();
        account->setUrl(_account->url());
        account->setProperty("id", _account->id());
        const QByteArray data = pattern(3 * KeychainChunk::ChunkSize + 10);
        auto *job = new KeychainChunk::WriteJob(account.get(), _name, data, this);
        QSignalSpy finished(job, &KeychainChunk::WriteJob::finished);
        job->start();
        account.reset();
        QVERIFY(finished.wait(60000));
        QCOMPARE(readBack(true), data);
    }

    void formatKeychainJobError_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a known error is named") << int(QKeychain::AccessDenied) << QStringLiteral("[AccessDenied] boom (key=k)");
        QTest::newRow("an error out of range is unknown") << 42 << QStringLiteral("[Unknown] boom (key=k)");
    }

    void formatKeychainJobError()
    {
        QFETCH(int, error);
        QFETCH(QString, expected);

        QCOMPARE(FHX::formatKeychainJobError(nullptr), QStringLiteral("null keychain job"));
        QKeychain::ReadPasswordJob job(service());
        job.setAutoDelete(false);
        job.setKey(QStringLiteral("k"));
        job.emitFinishedWithError(QKeychain::Error(error), QStringLiteral("boom"));
        QCOMPARE(FHX::formatKeychainJobError(&job), expected);
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "tst_keychainchunk.moc"
