/*
 * Opens the status store on real SQLite files and checks what it reads back as well as the files
 * it leaves in the config folder. Before each test and data row, init() points the config folder
 * at a new temporary directory, so rows carry over between stores only within one test. Many tests
 * use an inner scope to close one store, then open another for the same user and URL to see what
 * the file itself has kept. Warnings are part of the checked behaviour, and a capture has to exist
 * before the call that logs them.
 */
#include "accountfixture.h"
#include "core/clientstatusreportingcommon.h"
#include "services/clientstatusreportingdatabase.h"
#include "config/configfile.h"
#include "logcapture.h"
#include "common/sqldatabase.h"
#include "common/sqlquery.h"
#include "unprivileged.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace FHX;

// The per-account client status database in a real SQLite file.
class TestClientStatusReportingDatabase : public QObject
{
    Q_OBJECT

private:
    // Holds every file a test creates. Assigning a new directory deletes the previous one together
    // with its databases.
    std::unique_ptr<QTemporaryDir> _configDir;

    // Needs no server: the URL and the user are what the store's file name is derived from, so two
    // accounts made with the same pair share a file within one test.
    static AccountPtr makeAccount(const QString &user, const QString &url)
    {
        AccountPtr account = AccountFixture::makeAccount({.url = QUrl(url), .davUser = user});
        return account;
    }

    // Leaves _count at its default, because storing a record adds one to its row whatever the
    // record's own count says. Tests that need a certain carried count set it afterwards.
    static ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 time)
    {
        ClientStatusReportingRecord record;
        // The name is the primary key of the table. It is empty for a number that is no status,
        // and the store refuses such a record, so callers pass real statuses only.
        record._name = clientStatusstatusStringFromNumber(status);
        record._status = static_cast<int>(status);
        record._lastOccurrence = time;
        return record;
    }

    // The names start with a dot, so QDir lists them only when Hidden is among the filters;
    // without it the list would be empty.
    QStringList databaseFiles() const
    {
        return QDir(_configDir->path()).entryList({QStringLiteral(".userdata_*.db")}, QDir::Files | QDir::Hidden);
    }

    // Runs one query on the file beside the object under test.
    QStringList column(const QString &fileName, const QByteArray &sql) const
    {
        // A second, read-only connection sees what is in the file and cannot create or alter it by
        // accident.
        SqlDatabase db;
        if (!db.openReadOnly(_configDir->filePath(fileName))) {
            // A marker instead of an empty list, so that a comparison fails with a readable reason
            // rather than looking like a query without rows.
            return {QStringLiteral("cannot open")};
        }
        SqlQuery query(sql, db);
        QStringList values;
        while (query.next().hasData) {
            values.append(query.stringValue(0));
        }
        return values;
    }

private Q_SLOTS:
    // Qt Test calls this before each data row too. The folder has to be set before the first store
    // is constructed, since the store chooses its file then.
    void init()
    {
        _configDir = std::make_unique<QTemporaryDir>();
        QVERIFY(_configDir->isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir->path()));
    }

    // The numbers are written out instead of taken from the enum, so inserting or reordering a
    // status makes a row fail. Both the number and the name are stored in the database, which
    // makes either change matter to existing files.
    void statusNames_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");

        QTest::newRow("case clash") << 0 << QByteArray("DownloadError.CONFLICT_CASECLASH");
        QTest::newRow("invalid characters") << 1 << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS");
        QTest::newRow("download server error") << 2 << QByteArray("DownloadError.SERVER_ERROR");
        QTest::newRow("hydration failure") << 3 << QByteArray("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
        QTest::newRow("encryption error") << 4 << QByteArray("E2EeError.General");
        QTest::newRow("upload server error") << 5 << QByteArray("UploadError.SERVER_ERROR");
        QTest::newRow("virus") << 6 << QByteArray("UploadResult.VIRUS_DETECTED");
        // Valid statuses run from 0 to 6, so 7 is the first number past the end.
        QTest::newRow("the count is no status") << 7 << QByteArray();
        QTest::newRow("a negative value is no status") << -1 << QByteArray();
    }

    // A known number must give its name silently; an unknown one must give an empty name and
    // exactly one warning that quotes the number.
    void statusNames()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);

        Fixtures::LogCapture log;
        QCOMPARE(clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status)), name);
        QCOMPARE(log.matching(QStringLiteral("Invalid status: %1").arg(status)).size(), name.isEmpty() ? 1 : 0);
    }

    void eachUserOnEachServerHasAFile()
    {
        // Works out the name independently of the store: MD5 over "user@url", the first 6 of its
        // 16 bytes, written as 12 hex digits. Changing this scheme in the store would leave
        // existing files unfound.
        const auto fileOf = [](const QString &userAtUrl) {
            return QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(QCryptographicHash::hash(userAtUrl.toUtf8(), QCryptographicHash::Md5).left(6).toHex()));
        };

        {
            // Three stores are open at once; they differ from each other in the user or in the
            // URL, and either difference must be enough for a file of its own.
            ClientStatusReportingDatabase alice(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
            ClientStatusReportingDatabase bob(makeAccount(QStringLiteral("bob"), QStringLiteral("https://cloud.example.com")).data());
            ClientStatusReportingDatabase aliceElsewhere(makeAccount(QStringLiteral("alice"), QStringLiteral("https://other.example.com/cloud")).data());
            QVERIFY(alice.isInitialized() && bob.isInitialized() && aliceElsewhere.isInitialized());
            // Only this store gets a row, so the single record found after reopening must come
            // from alice's file on the first server.
            QVERIFY(alice.setClientStatusReportingRecord(record(ClientStatusReportingStatus::E2EeError_General, 1000)));
        }
        const QStringList expected{
            fileOf(QStringLiteral("alice@https://cloud.example.com")),
            fileOf(QStringLiteral("bob@https://cloud.example.com")),
            fileOf(QStringLiteral("alice@https://other.example.com/cloud")),
        };
        // Hashed names sort in no relation to the order of the accounts, so both lists are sorted
        // before they are compared.
        QStringList files = databaseFiles();
        files.sort();
        QStringList expectedSorted = expected;
        expectedSorted.sort();
        QCOMPARE(files, expectedSorted);
        QVERIFY(QRegularExpression(QStringLiteral("^\\.userdata_[0-9a-f]{12}\\.db$")).match(expected.first()).hasMatch());

        // After a restart the account finds its rows again.
        ClientStatusReportingDatabase again(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        QCOMPARE(again.getClientStatusReportingRecords().size(), 1);
    }

    // The capture starts before the constructor, because the lookup that finds no fingerprint
    // happens while the store is being opened.
    void aNewFileIsPreparedAndFingerprinted()
    {
        Fixtures::LogCapture log;
        ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        QVERIFY(db.isInitialized());
        QCOMPARE(log.matching(QStringLiteral("Could not get status names hash. No such record: statusNamesHash")).size(), 1);
        // By now the constructor has written the fingerprint. The same value appears in
        // rowsOfAnotherListOfNamesAreDropped(), so a change to it has to be made in both places.
        QCOMPARE(db.getStatusNamesHash(), QByteArray("705a5d02bedf4ffccb6f3166980c29b3"));
        // A missing time reads as 0, which the sending side treats as never delivered.
        QCOMPARE(db.getLastSentReportTimestamp(), 0ULL);
        QVERIFY(db.getClientStatusReportingRecords().isEmpty());

        const QString file = databaseFiles().value(0);
        // SQLite keeps the text of a CREATE TABLE statement as it was given, so this comparison
        // covers spacing and column order as well as the types and keys.
        QCOMPARE(column(file, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (QStringList{
                QStringLiteral("CREATE TABLE clientstatusreporting(name VARCHAR(4096) PRIMARY KEY,status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"),
                QStringLiteral("CREATE TABLE keyvalue(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))"),
            }));
    }

    void theFileIsReadableByTheUserOnly()
    {
        // Others may enter the folder; only the file's own mode keeps them out.
        QVERIFY(QFile::setPermissions(_configDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        {
            ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
            QVERIFY(db.isInitialized());
        }
        const QString path = _configDir->filePath(databaseFiles().value(0));
        struct stat info {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
        // st_mode also holds the file type, so the mask leaves the nine permission bits: 0600 is
        // read and write for the owner and nothing for group or others.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // The control file shows that the other user can get into the folder at all. Without it, a
        // closed folder would make the database look protected whatever its own mode is.
        QFile control(_configDir->filePath(QStringLiteral("control")));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.close();
        QVERIFY(QFile::setPermissions(control.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));

        const QString controlPath = control.fileName();
        // The check hands back a message, empty on success, because QVERIFY contains a plain
        // return and cannot be used in a lambda that returns a string.
        const QString failure = Fixtures::runUnprivileged([path, controlPath]() -> QString {
            QFile readable(controlPath);
            if (!readable.open(QIODevice::ReadOnly)) {
                return QStringLiteral("the folder itself is closed: ") + readable.errorString();
            }
            QFile database(path);
            if (database.open(QIODevice::ReadOnly)) {
                return QStringLiteral("another user can read the database");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Three calls with one name give one row: the count is 3, the status stays 2 from the first
    // call, and the time moves from 1000 to 3000.
    void theSameStatusIsCountedInOneRow()
    {
        ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        auto first = record(ClientStatusReportingStatus::DownloadError_ServerError, 1000);
        QVERIFY(db.setClientStatusReportingRecord(first));
        // The same name with another status keeps the first status.
        auto second = first;
        second._status = 5;
        second._lastOccurrence = 2000;
        QVERIFY(db.setClientStatusReportingRecord(second));
        auto third = first;
        third._lastOccurrence = 3000;
        // A count in the incoming record must not be added; if it were, the row would end far
        // above 3.
        third._count = 40;
        QVERIFY(db.setClientStatusReportingRecord(third));
        QVERIFY(db.setClientStatusReportingRecord(record(ClientStatusReportingStatus::UploadError_VirusDetected, 1500)));

        const auto records = db.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 2);
        // The order of the returned rows is not relied on, so each one is picked by its name.
        const auto serverError = records.at(0)._name == first._name ? records.at(0) : records.at(1);
        QCOMPARE(serverError._name, QByteArray("DownloadError.SERVER_ERROR"));
        QCOMPARE(serverError._status, 2);
        QCOMPARE(serverError._count, 3ULL);
        QCOMPARE(serverError._lastOccurrence, 3000ULL);
        const auto virus = records.at(0)._name == first._name ? records.at(1) : records.at(0);
        QCOMPARE(virus._name, QByteArray("UploadResult.VIRUS_DETECTED"));
        QCOMPARE(virus._count, 1ULL);

        QVERIFY(db.deleteClientStatusReportingRecords());
        QVERIFY(db.getClientStatusReportingRecords().isEmpty());
    }

    // Deleting with a list subtracts each carried count: 3 stored minus 2 carried leaves 1, while
    // the virus row goes from 1 to 0 and disappears. A carried name without a row is no error.
    void aDeliveryTakesOffOnlyWhatItCarried()
    {
        ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        const auto serverError = record(ClientStatusReportingStatus::DownloadError_ServerError, 1000);
        const auto virus = record(ClientStatusReportingStatus::UploadError_VirusDetected, 1500);
        for (const auto &counted : {serverError, serverError, serverError, virus}) {
            QVERIFY(db.setClientStatusReportingRecord(counted));
        }

        // The report carried two server errors, the virus, and a status
        // counted nowhere any more.
        auto carriedServerError = serverError;
        carriedServerError._count = 2;
        const auto gone = record(ClientStatusReportingStatus::E2EeError_General, 900);
        QVERIFY(db.deleteClientStatusReportingRecords({carriedServerError, virus, gone}));

        const auto records = db.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._name, QByteArray("DownloadError.SERVER_ERROR"));
        QCOMPARE(records.first()._count, 1ULL);
        // Subtracting leaves the time of the row as it was.
        QCOMPARE(records.first()._lastOccurrence, 1000ULL);
    }

    // Each row spoils one field and keeps the other two valid, so a refusal can be traced to that
    // field.
    void invalidRecordsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<quint64>("time");

        QTest::newRow("an empty name") << QByteArray() << 2 << quint64(1000);
        QTest::newRow("a negative status") << QByteArray("DownloadError.SERVER_ERROR") << -1 << quint64(1000);
        QTest::newRow("no time") << QByteArray("DownloadError.SERVER_ERROR") << 2 << quint64(0);
    }

    void invalidRecordsAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, status);
        QFETCH(quint64, time);

        ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        // A valid row is stored first, to show that a refused record neither changes nor removes
        // what is already there.
        QVERIFY(db.setClientStatusReportingRecord(record(ClientStatusReportingStatus::E2EeError_General, 500)));

        ClientStatusReportingRecord invalid;
        invalid._name = name;
        invalid._status = status;
        invalid._lastOccurrence = time;
        Fixtures::LogCapture log;
        const auto result = db.setClientStatusReportingRecord(invalid);
        // The result is false in a boolean test on failure and then carries the reason in error().
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QCOMPARE(log.matching(QStringLiteral("Failed to set ClientStatusReportingRecord")).size(), 1);

        const auto records = db.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._name, QByteArray("E2EeError.General"));
        QCOMPARE(records.first()._count, 1ULL);
    }

    void theLastDeliveryTimeIsKept()
    {
        // Too large for 32 bits and not a whole number of seconds, so truncation or rounding on
        // the way to the file would show.
        const quint64 time = 1767225600123ULL;
        {
            ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
            QCOMPARE(db.getLastSentReportTimestamp(), 0ULL);
            db.setLastSentReportTimestamp(time);
            QCOMPARE(db.getLastSentReportTimestamp(), time);
        }
        ClientStatusReportingDatabase again(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        QCOMPARE(again.getLastSentReportTimestamp(), time);
    }

    // A store compares the fingerprint in its file with the one of its own list when it opens, and
    // keeps the counted rows only if they agree.
    void rowsOfAnotherListOfNamesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("storedHash");
        QTest::addColumn<bool>("kept");

        QTest::newRow("the same list keeps the rows") << QByteArray("705a5d02bedf4ffccb6f3166980c29b3") << true;
        QTest::newRow("another list drops them") << QByteArray("00000000000000000000000000000000") << false;
        QTest::newRow("a lost fingerprint drops them") << QByteArray() << false;
    }

    void rowsOfAnotherListOfNamesAreDropped()
    {
        QFETCH(QByteArray, storedHash);
        QFETCH(bool, kept);

        AccountPtr account = makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com"));
        {
            ClientStatusReportingDatabase db(account.data());
            QVERIFY(db.setClientStatusReportingRecord(record(ClientStatusReportingStatus::DownloadError_ConflictCaseClash, 1000)));
            // The constructor has already written the current fingerprint, so it can be replaced
            // only after opening; the next store to open the file then meets the changed value.
            QVERIFY(db.setStatusNamesHash(storedHash));
            db.setLastSentReportTimestamp(77);
        }
        ClientStatusReportingDatabase db(account.data());
        QVERIFY(db.isInitialized());
        QCOMPARE(db.getClientStatusReportingRecords().size(), kept ? 1 : 0);
        QCOMPARE(db.getStatusNamesHash(), QByteArray("705a5d02bedf4ffccb6f3166980c29b3"));
        // Dropping the rows must not touch the delivery time, or a changed list of names would
        // bring the next report forward.
        QCOMPARE(db.getLastSentReportTimestamp(), 77ULL);
    }

    // The folder is removed after it was set, so the store finds a path whose directory is
    // missing. SQLite creates a file but not its parent folder, so opening fails.
    void anUnusableFolderLeavesTheStoreUninitialized()
    {
        const QString folder = _configDir->filePath(QStringLiteral("gone"));
        QVERIFY(ConfigFile::setConfDir(folder));
        QVERIFY(QDir(folder).removeRecursively());

        Fixtures::LogCapture log;
        ClientStatusReportingDatabase db(makeAccount(QStringLiteral("alice"), QStringLiteral("https://cloud.example.com")).data());
        // Construction itself does not report the failure, so users of the store have to ask
        // isInitialized().
        QVERIFY(!db.isInitialized());
        QCOMPARE(log.matching(QStringLiteral("Could not setup client reporting, database connection error.")).size(), 1);
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include that follows is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestClientStatusReportingDatabase)
#include "tst_clientstatusreportingdatabase.moc"
