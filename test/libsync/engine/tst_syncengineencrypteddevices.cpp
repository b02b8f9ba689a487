// Whole sync runs of two devices of one user over an end-to-end encrypted
// folder, against one server emulator over loopback HTTPS with the real
// credential store. The first device makes the user's keys; the second one
// unlocks them from the server with the mnemonic, as a newly set-up computer
// does. Each device has its own account object, sync folder and journal.
//
// Every scenario ends with a look at everything the server keeps, its data
// folder on disk and each folder's metadata: no plain name below the
// encrypted folder and no plain content may be found there.

#include "enginefixture.h"

#include "config/configfile.h"
#include "e2ee/clientsideencryption.h"
#include "propagator/encryptfolderjob.h"
#include "e2ee/updatee2eefolderusersmetadatajob.h"

#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"
#include "scriptedprompt.h"

#include <QtCore/QProcess>
#include <QtCore/QUuid>
#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::FileNode;
namespace Docs = MetadataDocuments;

namespace {

constexpr char childArgument[] = "--encrypted-run-to-kill";
const QString topFolder = QStringLiteral("Vault");

QVariantMap encryptionCapabilities(const QString &apiVersion)
{
    return {{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}};
}

QString failureText(const SyncRun &run)
{
    QStringList lines = run.errors;
    for (const auto &item : run.completed) {
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
            lines << item->_file + QStringLiteral(": ") + item->_errorString;
        }
    }
    return run.ended ? lines.join(QLatin1Char('\n')) : QStringLiteral("the run did not end");
}

// The killed run: arguments are the server URL, a PEM file with the server's
// certificate, the configuration folder, the local root, the journal file,
// the account id and the encryption API version. It takes the identity the
// credential store holds for the account id and syncs until the test kills
// it; it exits with 3 when the run ended before.
int runSyncToBeKilled(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 7) {
        return 2;
    }
    ServerFixture::prepareNetworkTest();
    qRegisterMetaType<SyncFileItemPtr>();
    ConfigFile::setConfDir(args.at(2));

    QFile pem(args.at(1));
    if (!pem.open(QIODevice::ReadOnly)) {
        return 2;
    }
    auto account = Account::create();
    account->setUrl(QUrl(args.at(0)));
    account->setSslConfiguration(AccountFixture::trusting(QSslCertificate(pem.readAll())));
    account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
    account->setDavUser(QStringLiteral("alice"));
    account->setProperty("id", args.at(5));
    account->setCapabilities(encryptionCapabilities(args.at(6)));
    account->setE2eEncryptionKeysGenerationAllowed(false);
    if (!E2eeIdentityFixture::setUp(account)) {
        return 2;
    }

    SyncJournalDb journal(args.at(4));
    SyncEngine engine(account, args.at(3), SyncOptions(), QStringLiteral("/"), &journal);
    QObject::connect(&engine, &SyncEngine::finished, &app, [&app] { app.exit(3); });
    std::printf("syncing\n");
    std::fflush(stdout);
    engine.startSync();
    return app.exec();
}

} // namespace

class TestSyncEngineEncryptedDevices : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;

    // One user's two devices on one server, and the folder "Vault" made on
    // the first and encrypted there, known to both.
    struct World
    {
        // What the second device's mnemonic prompt was asked; it outlives
        // the device.
        ScriptedPrompt::Record prompted;
        std::unique_ptr<SharedServer> server;
        std::unique_ptr<SyncFolder> a;
        std::unique_ptr<SyncFolder> b;
        EncryptionHandler *encryption = nullptr;
        Docs::Identity alice;
        QString apiVersion;
        QString accountIdA;

        SyncFolder &device(const QString &name) { return name == QLatin1String("A") ? *a : *b; }
        SyncFolder &other(const QString &name) { return name == QLatin1String("A") ? *b : *a; }
        Emulator::FileTree &files() { return server->server().user(QStringLiteral("alice"))->files(); }
    };

    static bool initialize(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        return (finished.count() > 0 || finished.wait(120000)) && account->e2e()->isInitialized();
    }

    // One run; the user confirms when it would remove every file.
    static SyncRun confirmedSync(SyncFolder &folder)
    {
        return folder.sync([](SyncEngine &engine) {
            connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
                [](SyncFileItem::Direction, const std::function<void(bool)> &goOn) { goOn(false); });
        });
    }

    static bool syncs(SyncFolder &folder)
    {
        const SyncRun run = confirmedSync(folder);
        if (!run.success) {
            qWarning("%s", qPrintable(failureText(run)));
        }
        return run.success;
    }

    // Both devices and the encrypted folder, as after the user encrypted the
    // empty folder on the first device and both synced.
    bool setUp(World &w, const QString &apiVersion, const QStringList &users = {QStringLiteral("alice")})
    {
        w.apiVersion = apiVersion;
        w.server = std::make_unique<SharedServer>(users);
        if (!w.server->isValid()) {
            return false;
        }
        w.encryption = w.server->server().dispatcher().handler<EncryptionHandler>();
        w.a = w.server->device();
        w.b = w.server->device();
        if (!w.encryption || !w.a || !w.b) {
            return false;
        }
        // Ids of their own, so that no entry of an earlier run in the same
        // credential store is taken for theirs.
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        w.accountIdA = QStringLiteral("devices-a-") + run;
        w.a->account->setProperty("id", w.accountIdA);
        w.b->account->setProperty("id", QString(QStringLiteral("devices-b-") + run));
        w.a->account->setCapabilities(encryptionCapabilities(apiVersion));
        w.b->account->setCapabilities(encryptionCapabilities(apiVersion));
        if (!E2eeIdentityFixture::setUp(w.a->account)) {
            return false;
        }
        const QString mnemonic = w.a->account->e2e()->getMnemonic();
        w.b->account->setE2eEncryptionKeysGenerationAllowed(false);
        w.b->account->setAskUserForMnemonic(true);
        w.b->account->e2e()->setPrompt(std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>{mnemonic},
            QList<std::optional<QString>>(), &w.prompted, w.b->account->e2e()));
        if (!initialize(w.b->account) || w.b->account->e2e()->getPrivateKey() != w.a->account->e2e()->getPrivateKey()) {
            return false;
        }
        w.alice = {QStringLiteral("alice"), w.a->account->e2e()->getCertificate().toPem(), w.a->account->e2e()->getPrivateKey()};

        // The user makes the folder, lets it reach the server, and encrypts
        // it while it is still empty.
        w.a->changeLocal(topFolder + QLatin1Char('/'));
        if (!syncs(*w.a)) {
            return false;
        }
        SyncJournalFileRecord folderRecord;
        if (!w.a->journal->getFileRecord(topFolder, &folderRecord) || !folderRecord.isValid()) {
            return false;
        }
        EncryptFolderJob job(w.a->account, w.a->journal.get(), topFolder, topFolder, QStringLiteral("/"), folderRecord._fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 120000)
            || finished.first().first().toInt() != EncryptFolderJob::Success) {
            qWarning("the folder could not be encrypted: %s", qPrintable(job.errorString()));
            return false;
        }
        return syncs(*w.a) && syncs(*w.b);
    }

    // The plain names below the encrypted folder and the plain contents that
    // a list of changes ("Vault/x/y.txt=content", "-path", "old>new") brings.
    static void secretsOf(const QString &changes, QStringList *names, QList<QByteArray> *contents)
    {
        for (QString entry : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (entry.startsWith(QLatin1Char('-'))) {
                entry.remove(0, 1);
            }
            for (const QString &part : entry.split(QLatin1Char('>'))) {
                const qsizetype equals = part.indexOf(QLatin1Char('='));
                const QString path = equals < 0 ? part : part.left(equals);
                if (equals >= 0 && equals + 1 < part.size()) {
                    contents->append(part.mid(equals + 1).toUtf8());
                }
                const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                for (qsizetype i = 1; i < segments.size(); ++i) {
                    if (!names->contains(segments.at(i))) {
                        names->append(segments.at(i));
                    }
                }
            }
        }
    }

    static QStringList findings(const QString &where, const QByteArray &data, const QStringList &names, const QList<QByteArray> &contents)
    {
        QStringList found;
        for (const QString &name : names) {
            if (data.contains(name.toUtf8())) {
                found << where + QStringLiteral(" holds the plain name ") + name;
            }
        }
        for (const QByteArray &content : contents) {
            if (data.contains(content)) {
                found << where + QStringLiteral(" holds the plain content ") + QString::fromUtf8(content);
            }
        }
        return found;
    }

    static void collectMetadata(World &w, const FileNode *node, QStringList *found, const QStringList &names, const QList<QByteArray> &contents)
    {
        if (node->encrypted) {
            if (const auto stored = w.encryption->metadata(node->fileId)) {
                *found << findings(QStringLiteral("the metadata of ") + node->name, stored->metaData + stored->signature, names, contents);
            }
        }
        for (const auto &child : node->children) {
            collectMetadata(w, child.second.get(), found, names, contents);
        }
    }

    static int filesIn(const FileNode *node)
    {
        int count = node->isDirectory ? 0 : 1;
        for (const auto &child : node->children) {
            count += filesIn(child.second.get());
        }
        return count;
    }

    // Everything the server keeps: each name and each file of its data
    // folder, and the metadata of each encrypted folder.
    static QStringList plaintextOnServer(World &w, const QStringList &names, const QList<QByteArray> &contents)
    {
        QStringList found;
        const QString root = w.server->dataFolder();
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            it.next();
            const QString relative = it.filePath().mid(root.size());
            found << findings(relative, relative.toUtf8(), names, {});
            if (it.fileInfo().isFile() && !it.fileInfo().isSymLink()) {
                QFile file(it.filePath());
                if (!file.open(QIODevice::ReadOnly)) {
                    found << relative + QStringLiteral(" cannot be read");
                    continue;
                }
                ++files;
                found << findings(relative, file.readAll(), names, contents);
            }
        }
        // The scan must see the very files the server lists.
        if (files < filesIn(w.files().find(QString()))) {
            found << QStringLiteral("the data folder holds fewer files than the server lists");
        }
        collectMetadata(w, w.files().find(QString()), &found, names, contents);
        return found;
    }

    // The version of the metadata the server holds for a folder, as the
    // document says it: "2.0", "1.2", or empty when there is none.
    static QString metadataVersion(World &w, const FileNode *node)
    {
        const auto stored = w.encryption->metadata(node->fileId);
        if (!stored) {
            return {};
        }
        const QJsonObject outer = QJsonDocument::fromJson(stored->metaData).object();
        if (outer.contains(QStringLiteral("version"))) {
            return outer[QStringLiteral("version")].toVariant().toString();
        }
        return QString::number(outer[QStringLiteral("metadata")].toObject()[QStringLiteral("version")].toDouble(), 'f', 1);
    }

    // Every folder of the encrypted tree on the server carries the flag and
    // metadata of the version the server's API writes, and none is locked.
    static QStringList treeProblems(World &w, const FileNode *node, const QString &path)
    {
        QStringList problems;
        if (!node->isDirectory) {
            return problems;
        }
        if (!node->encrypted) {
            problems << path + QStringLiteral(" is not marked encrypted");
        }
        const QString expectedVersion = w.apiVersion == QLatin1String("1.2") ? QStringLiteral("1.2") : QStringLiteral("2.0");
        const QString version = metadataVersion(w, node);
        if (version != expectedVersion) {
            problems << path + QStringLiteral(" has metadata of version \"%1\"").arg(version);
        }
        if (w.encryption->lock(node->fileId)) {
            problems << path + QStringLiteral(" is still locked");
        }
        for (const auto &child : node->children) {
            problems << treeProblems(w, child.second.get(), path + QLatin1Char('/') + child.first);
        }
        return problems;
    }

    // The plain names the top folder's metadata lists (format 2 only).
    static QStringList listedNames(World &w)
    {
        const FileNode *node = w.files().find(topFolder);
        const auto stored = w.encryption->metadata(node->fileId);
        if (!stored) {
            return {QStringLiteral("<none>")};
        }
        const QJsonObject inner = Docs::version2Inner(stored->metaData, aliceKey(w));
        QStringList names;
        const QJsonObject files = inner[QStringLiteral("files")].toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            names << it.value()[QStringLiteral("filename")].toString();
        }
        const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            names << it.value().toString() + QLatin1Char('/');
        }
        names.sort();
        return names;
    }

    // Format 2: every entry of every encrypted folder on the server is one
    // its metadata names, and every name the metadata lists is there; a
    // leftover would be ciphertext nobody can open, a missing one a file
    // every device fails on.
    static QStringList unlistedOrMissing(World &w, const FileNode *node, const QByteArray &key, const QString &path)
    {
        QStringList problems;
        const auto stored = w.encryption->metadata(node->fileId);
        const QJsonObject inner = stored ? Docs::version2Inner(stored->metaData, key) : QJsonObject();
        if (inner.isEmpty()) {
            return {path + QStringLiteral(" has no metadata that opens")};
        }
        QStringList listed = inner[QStringLiteral("files")].toObject().keys() + inner[QStringLiteral("folders")].toObject().keys();
        QStringList present;
        for (const auto &child : node->children) {
            present << child.first;
            if (child.second->isDirectory) {
                problems << unlistedOrMissing(w, child.second.get(), key, path + QLatin1Char('/') + child.first);
            }
        }
        listed.sort();
        present.sort();
        if (listed != present) {
            problems << path + QStringLiteral(" lists %1 but holds %2").arg(listed.join(QLatin1Char(',')), present.join(QLatin1Char(',')));
        }
        return problems;
    }

    static QByteArray aliceKey(World &w)
    {
        const auto stored = w.encryption->metadata(w.files().find(topFolder)->fileId);
        for (const auto &user : QJsonDocument::fromJson(stored ? stored->metaData : QByteArray()).object()[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == w.alice.userId) {
                return Docs::rsaDecrypt(w.alice.privateKeyPem,
                    QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        return {};
    }

    // The names directly in the top folder of a tree description.
    static QStringList topChildren(const QStringList &tree)
    {
        QStringList names;
        const QString prefix = topFolder + QLatin1Char('/');
        for (const QString &entry : tree) {
            if (!entry.startsWith(prefix) || entry == prefix) {
                continue;
            }
            const QString rest = entry.mid(prefix.size()).section(QLatin1Char('='), 0, 0);
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            if (slash < 0) {
                names << rest;
            } else if (slash == rest.size() - 1) {
                names << rest;
            }
        }
        names.sort();
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void devicesConverge_data()
    {
        QTest::addColumn<QString>("apiVersion");
        // Each step: the device ("A" or "B") and the changes it makes before
        // it syncs; the other device syncs after it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");

        struct Row
        {
            const char *name;
            QStringList steps;
            QString expected;
        };
        const QList<Row> rows{
            {"a file made on one device reaches the other decrypted",
                {QStringLiteral("A Vault/quarterly-report.txt=figures-nobody-else-may-read")},
                QStringLiteral("Vault/ Vault/quarterly-report.txt=figures-nobody-else-may-read")},
            {"a file made on the second device reaches the first",
                {QStringLiteral("B Vault/travel-notes.txt=notes-written-on-the-laptop")},
                QStringLiteral("Vault/ Vault/travel-notes.txt=notes-written-on-the-laptop")},
            {"nested folders are encrypted in the sync and reach the other device",
                {QStringLiteral("A Vault/projects-archive/ Vault/projects-archive/deeper-level/ "
                                "Vault/projects-archive/deeper-level/launch-plan.txt=launch-plan-body "
                                "Vault/projects-archive/budget-sheet.txt=budget-sheet-body")},
                QStringLiteral("Vault/ Vault/projects-archive/ Vault/projects-archive/deeper-level/ "
                               "Vault/projects-archive/deeper-level/launch-plan.txt=launch-plan-body "
                               "Vault/projects-archive/budget-sheet.txt=budget-sheet-body")},
            {"a changed file reaches the other device",
                {QStringLiteral("A Vault/contract-draft.txt=first-wording"),
                    QStringLiteral("B Vault/contract-draft.txt=second-and-longer-wording")},
                QStringLiteral("Vault/ Vault/contract-draft.txt=second-and-longer-wording")},
            {"a file renamed on one device is renamed on the other",
                {QStringLiteral("A Vault/draft-letter.txt=letter-body-text"),
                    QStringLiteral("A Vault/draft-letter.txt>Vault/final-letter.txt")},
                QStringLiteral("Vault/ Vault/final-letter.txt=letter-body-text")},
            {"a file renamed on the second device is renamed on the first",
                {QStringLiteral("A Vault/scan-of-passport.pdf=passport-scan-bytes"),
                    QStringLiteral("B Vault/scan-of-passport.pdf>Vault/passport-copy.pdf")},
                QStringLiteral("Vault/ Vault/passport-copy.pdf=passport-scan-bytes")},
            {"a nested folder renamed on one device is renamed on the other",
                {QStringLiteral("A Vault/old-folder-name/ Vault/old-folder-name/inside-file.txt=inside-file-body"),
                    QStringLiteral("A Vault/old-folder-name>Vault/new-folder-name")},
                QStringLiteral("Vault/ Vault/new-folder-name/ Vault/new-folder-name/inside-file.txt=inside-file-body")},
            {"a file made in a nested folder on the second device reaches the first",
                {QStringLiteral("A Vault/shared-subfolder/ Vault/shared-subfolder/first-inside.txt=made-on-the-desktop"),
                    QStringLiteral("B Vault/shared-subfolder/second-inside.txt=made-on-the-laptop")},
                QStringLiteral("Vault/ Vault/shared-subfolder/ Vault/shared-subfolder/first-inside.txt=made-on-the-desktop "
                               "Vault/shared-subfolder/second-inside.txt=made-on-the-laptop")},
            {"a file moved into a nested folder on one device moves on the other",
                {QStringLiteral("A Vault/loose-receipt.txt=receipt-body Vault/filing-box/"),
                    QStringLiteral("A Vault/loose-receipt.txt>Vault/filing-box/loose-receipt.txt")},
                QStringLiteral("Vault/ Vault/filing-box/ Vault/filing-box/loose-receipt.txt=receipt-body")},
            {"a nested folder renamed on the second device is renamed on the first",
                {QStringLiteral("A Vault/laptop-old-dir/ Vault/laptop-old-dir/laptop-inside.txt=laptop-inside-body"),
                    QStringLiteral("B Vault/laptop-old-dir>Vault/laptop-new-dir")},
                QStringLiteral("Vault/ Vault/laptop-new-dir/ Vault/laptop-new-dir/laptop-inside.txt=laptop-inside-body")},
            {"a nested folder deleted on one device is deleted on the other",
                {QStringLiteral("A Vault/removed-dir/ Vault/removed-dir/removed-inside.txt=removed-inside-body "
                                "Vault/staying-file.txt=staying-body"),
                    QStringLiteral("A -Vault/removed-dir")},
                QStringLiteral("Vault/ Vault/staying-file.txt=staying-body")},
            {"a file deleted on the second device is deleted on the first",
                {QStringLiteral("A Vault/obsolete-file.txt=obsolete-body Vault/kept-file.txt=kept-body"),
                    QStringLiteral("B -Vault/obsolete-file.txt")},
                QStringLiteral("Vault/ Vault/kept-file.txt=kept-body")},
            {"deleting the encrypted folder on one device removes it on the other",
                {QStringLiteral("A Vault/doomed-subfolder/ Vault/doomed-subfolder/doomed-file.txt=doomed-body"),
                    QStringLiteral("A -Vault")},
                QString()},
            {"deleting the encrypted folder on the second device removes it on the first",
                {QStringLiteral("A Vault/another-file.txt=another-body"), QStringLiteral("B -Vault")},
                QString()},
        };
        for (const QString &apiVersion : {QStringLiteral("2.0"), QStringLiteral("1.2")}) {
            for (const Row &row : rows) {
                QTest::newRow(qPrintable(QStringLiteral("%1, encryption API %2").arg(QLatin1String(row.name), apiVersion)))
                    << apiVersion << row.steps << row.expected;
            }
        }
    }

    void devicesConverge()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);

        World w;
        QVERIFY(setUp(w, apiVersion));
        QStringList secretNames;
        QList<QByteArray> secretContents;

        qint64 mtime = DiscoveryFixture::baseTime;
        for (const QString &step : steps) {
            const QString actor = step.section(QLatin1Char(' '), 0, 0);
            const QString changes = step.section(QLatin1Char(' '), 1);
            secretsOf(changes, &secretNames, &secretContents);
            mtime += 100;
            w.device(actor).changeLocal(changes, mtime);
            SyncRun run = confirmedSync(w.device(actor));
            QVERIFY2(run.success, qPrintable(step + QStringLiteral(": ") + failureText(run)));
            run = confirmedSync(w.other(actor));
            QVERIFY2(run.success, qPrintable(step + QStringLiteral(", the other device: ") + failureText(run)));
            QCOMPARE(w.other(actor).localTree(), w.device(actor).localTree());
        }

        const QStringList tree = entries(expected);
        QCOMPARE(w.a->localTree(), tree);
        QCOMPARE(w.b->localTree(), tree);

        const FileNode *top = w.files().find(topFolder);
        QCOMPARE(top != nullptr, tree.contains(topFolder + QLatin1Char('/')));
        if (top) {
            const QStringList problems = treeProblems(w, top, topFolder);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            if (apiVersion == QLatin1String("2.0")) {
                QCOMPARE(listedNames(w), topChildren(tree));
                const QStringList mismatches = unlistedOrMissing(w, top, aliceKey(w), topFolder);
                QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
            }
        }

        // Nothing is left to do on either side.
        for (SyncFolder *device : {w.a.get(), w.b.get()}) {
            const SyncRun again = confirmedSync(*device);
            QVERIFY2(again.success, qPrintable(failureText(again)));
            for (const auto &item : again.completed) {
                QVERIFY2(item->_instruction == REZIR_INSTRUCTION_NONE || item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA,
                    qPrintable(item->_file));
            }
        }

        const QStringList found = plaintextOnServer(w, secretNames, secretContents);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void editsOnBothDevicesKeepBoth_data()
    {
        QTest::addColumn<bool>("uploadConflictFiles");
        QTest::newRow("conflict copies stay on the device that made them") << false;
        QTest::newRow("conflict copies go up encrypted when the server takes them") << true;
    }

    // Both devices change the same file before either syncs: the second one
    // to sync keeps its own version as a conflict copy beside the first's.
    void editsOnBothDevicesKeepBoth()
    {
        QFETCH(bool, uploadConflictFiles);

        World w;
        QVERIFY(setUp(w, QStringLiteral("2.0")));
        for (SyncFolder *device : {w.a.get(), w.b.get()}) {
            QVariantMap capabilities = encryptionCapabilities(w.apiVersion);
            capabilities.insert(QStringLiteral("uploadConflictFiles"), uploadConflictFiles);
            device->account->setCapabilities(capabilities);
        }
        w.a->changeLocal(QStringLiteral("Vault/jointly-edited.txt=the-original-wording"), DiscoveryFixture::baseTime + 100);
        QVERIFY(syncs(*w.a));
        QVERIFY(syncs(*w.b));

        w.a->changeLocal(QStringLiteral("Vault/jointly-edited.txt=wording-from-the-desktop"), DiscoveryFixture::baseTime + 200);
        w.b->changeLocal(QStringLiteral("Vault/jointly-edited.txt=longer-wording-from-the-laptop"), DiscoveryFixture::baseTime + 300);
        QVERIFY(syncs(*w.a));
        QVERIFY(syncs(*w.b));
        QVERIFY(syncs(*w.a));

        const QStringList tree = w.b->localTree();
        QCOMPARE(tree.size(), 3);
        QVERIFY2(tree.contains(QStringLiteral("Vault/jointly-edited.txt=wording-from-the-desktop")), qPrintable(tree.join(QLatin1Char('\n'))));
        const QString copy = tree.filter(QStringLiteral("(conflicted copy ")).value(0);
        QVERIFY2(copy.startsWith(QStringLiteral("Vault/jointly-edited (conflicted copy "))
                && copy.endsWith(QStringLiteral(".txt=longer-wording-from-the-laptop")),
            qPrintable(tree.join(QLatin1Char('\n'))));
        QStringList expectedOnA = tree;
        if (!uploadConflictFiles) {
            expectedOnA.removeOne(copy);
        }
        QCOMPARE(w.a->localTree(), expectedOnA);
        QCOMPARE(listedNames(w), topChildren(expectedOnA));
        const QStringList mismatches = unlistedOrMissing(w, w.files().find(topFolder), aliceKey(w), topFolder);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));

        const QStringList found = plaintextOnServer(w, {QStringLiteral("jointly-edited")},
            {"the-original-wording", "wording-from-the-desktop", "longer-wording-from-the-laptop"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Another user is added to the folder's recipients in the middle of a
    // device's run, after it read the old metadata and before it brings the
    // files down: afterwards that user's key opens the metadata of every
    // level and every file, and the devices go on with the new metadata key.
    void recipientAddedDuringSyncCanDecrypt()
    {
        World w;
        QVERIFY(setUp(w, QStringLiteral("2.0"), {QStringLiteral("alice"), QStringLiteral("bob")}));

        // Bob set up his own keys on his own computer; the server signed his
        // certificate.
        auto bobDevice = w.server->device(QStringLiteral("bob"));
        QVERIFY(bobDevice);
        bobDevice->account->setProperty("id", QString(QStringLiteral("devices-bob-") + QUuid::createUuid().toString(QUuid::WithoutBraces)));
        bobDevice->account->setCapabilities(encryptionCapabilities(w.apiVersion));
        QVERIFY(E2eeIdentityFixture::setUp(bobDevice->account));
        const Docs::Identity bob{QStringLiteral("bob"), bobDevice->account->e2e()->getCertificate().toPem(),
            bobDevice->account->e2e()->getPrivateKey()};

        const QString tree = QStringLiteral("Vault/shared-minutes.txt=minutes-of-the-meeting Vault/team-folder/ "
                                            "Vault/team-folder/roadmap.txt=roadmap-for-next-year");
        w.a->changeLocal(tree, DiscoveryFixture::baseTime + 100);
        QVERIFY(syncs(*w.a));

        // The first device shares the folder with Bob once the second one has
        // found the new files and before it downloads them.
        QList<QVariantList> shared;
        const SyncRun run = w.b->sync([&](SyncEngine &engine) {
            connect(&engine, &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
                UpdateE2eeFolderUsersMetadataJob share(w.a->account, w.a->journal.get(), QStringLiteral("/"),
                    UpdateE2eeFolderUsersMetadataJob::Add, QLatin1Char('/') + topFolder, QStringLiteral("bob"), QStringLiteral("Bob"));
                // The run waits as for a slow receiver. A plain nested loop:
                // one that forces deferred deletions would delete discovery's
                // jobs under the caller's feet, which no receiver does.
                QEventLoop loop;
                connect(&share, &UpdateE2eeFolderUsersMetadataJob::finished, &loop,
                    [&shared, &loop](int code, const QString &message) {
                        shared.append({code, message});
                        loop.quit();
                    });
                QTimer::singleShot(120000, &loop, &QEventLoop::quit);
                share.start();
                if (shared.isEmpty()) {
                    loop.exec();
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY2(run.success, qPrintable(failureText(run)));
        QCOMPARE(shared.size(), 1);
        QCOMPARE(shared.first().at(0).toInt(), 200);

        // Bob unwraps the new metadata key, reads each level and decrypts
        // each file to the bytes the devices hold.
        FileNode *top = w.files().find(topFolder);
        QVERIFY(top);
        QByteArray bobKey;
        for (const auto &user : QJsonDocument::fromJson(w.encryption->metadata(top->fileId)->metaData).object()[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == bob.userId) {
                bobKey = Docs::rsaDecrypt(bob.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        QCOMPARE(bobKey.size(), 16);
        const auto readable = [&](auto &&self, FileNode *folder, const QString &plainPath, QStringList *read) -> void {
            const QJsonObject inner = Docs::version2Inner(w.encryption->metadata(folder->fileId)->metaData, bobKey);
            QVERIFY2(!inner.isEmpty(), qPrintable(plainPath));
            const QJsonObject files = inner[QStringLiteral("files")].toObject();
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QJsonObject entry = it.value().toObject();
                FileNode *node = w.files().find(folder == top ? topFolder + QLatin1Char('/') + it.key()
                                                              : w.files().pathOf(folder) + QLatin1Char('/') + it.key());
                QVERIFY2(node, qPrintable(it.key()));
                const auto plain = Docs::aesGcmDecrypt(QByteArray::fromBase64(entry[QStringLiteral("key")].toString().toLatin1()),
                    QByteArray::fromBase64(entry[QStringLiteral("nonce")].toString().toLatin1()), w.files().content(node));
                QVERIFY2(plain, qPrintable(entry[QStringLiteral("filename")].toString()));
                read->append(plainPath + QLatin1Char('/') + entry[QStringLiteral("filename")].toString() + QLatin1Char('=')
                    + QString::fromUtf8(*plain));
            }
            const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
            for (auto it = folders.begin(); it != folders.end(); ++it) {
                FileNode *child = w.files().find(w.files().pathOf(folder) + QLatin1Char('/') + it.key());
                QVERIFY2(child, qPrintable(it.value().toString()));
                read->append(plainPath + QLatin1Char('/') + it.value().toString() + QLatin1Char('/'));
                self(self, child, plainPath + QLatin1Char('/') + it.value().toString(), read);
            }
        };
        QStringList bobReads{topFolder + QLatin1Char('/')};
        readable(readable, top, topFolder, &bobReads);
        bobReads.sort();
        QCOMPARE(bobReads, entries(tree + QStringLiteral(" Vault/")));
        QCOMPARE(w.b->localTree(), bobReads);

        // Both devices go on under the new key: a file made now reaches the
        // other device, and Bob can read it too.
        w.b->changeLocal(QStringLiteral("Vault/team-folder/after-sharing.txt=written-after-sharing"), DiscoveryFixture::baseTime + 200);
        QVERIFY(syncs(*w.b));
        QVERIFY(syncs(*w.a));
        QCOMPARE(w.a->localTree(), w.b->localTree());
        bobReads = QStringList{topFolder + QLatin1Char('/')};
        readable(readable, top, topFolder, &bobReads);
        bobReads.sort();
        QCOMPARE(bobReads, w.a->localTree());

        QStringList names;
        QList<QByteArray> contents;
        secretsOf(tree + QStringLiteral(" Vault/team-folder/after-sharing.txt=written-after-sharing"), &names, &contents);
        const QStringList found = plaintextOnServer(w, names, contents);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void killedRunReleasesItsLock_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<bool>("serverTookTheFile");

        for (const QString &apiVersion : {QStringLiteral("2.0"), QStringLiteral("1.2")}) {
            QTest::newRow(qPrintable(QStringLiteral("killed while the server has not taken the file, encryption API ") + apiVersion))
                << apiVersion << false;
            QTest::newRow(qPrintable(QStringLiteral("killed after the server took the file, encryption API ") + apiVersion))
                << apiVersion << true;
        }
    }

    // A run is killed while it holds the encrypted folder's lock, in the
    // middle of an upload. The next run releases the lock and converges:
    // the file reaches the server and the other device, nothing is lost.
    void killedRunReleasesItsLock()
    {
        QFETCH(QString, apiVersion);
        QFETCH(bool, serverTookTheFile);

        World w;
        QVERIFY(setUp(w, apiVersion));
        const QString change = QStringLiteral("Vault/unfinished-upload.txt=content-of-the-interrupted-upload");
        w.a->changeLocal(change, DiscoveryFixture::baseTime + 100);

        // The upload's answer never comes; the server may have taken the
        // file or not.
        Fault fault = Fault::on("PUT", QStringLiteral("*/") + topFolder + QStringLiteral("/*")).withStatus(503).withDelay(600000).once();
        if (serverTookTheFile) {
            fault.afterEffect();
        }
        w.server->server().addFault(fault);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString pemPath = scratch.filePath(QStringLiteral("server.pem"));
        QFile pem(pemPath);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(w.server->server().certificate().toPem());
        pem.close();

        // The child opens the journal itself; a second reader beside it needs
        // the shared locking mode.
        const QString journalPath = w.a->journal->databaseFilePath();
        w.a->journal->close();
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(childArgument), w.server->url().toString(), pemPath, _configDir.path(), w.a->localRoot, journalPath,
                w.accountIdA, apiVersion});
        QVERIFY(child.waitForStarted());
        QSignalSpy ended(&child, &QProcess::finished);

        const FileNode *top = w.files().find(topFolder);
        QVERIFY(top);
        const qint64 topId = top->fileId;
        const auto uploadSent = [&] {
            for (const auto &request : w.server->server().state().requests()) {
                if (request.method == "PUT" && request.url.path().contains(QLatin1Char('/') + topFolder + QLatin1Char('/'))) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor([&] { return (uploadSent() && w.encryption->lock(topId)) || !ended.isEmpty(); }, 120000),
            "the run never got to its upload");
        QVERIFY2(ended.isEmpty(), qPrintable(QStringLiteral("the run ended by itself (exit code %1): %2")
                                                 .arg(child.exitCode())
                                                 .arg(QString::fromUtf8(child.readAllStandardError().right(4000)))));
        child.kill();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(w.encryption->lock(topId));

        // The next run of the same device.
        const SyncRun run = w.a->sync();
        QVERIFY2(run.success, qPrintable(failureText(run)));
        QVERIFY(!w.encryption->lock(topId));
        QVERIFY(syncs(*w.b));
        const QStringList tree = entries(QStringLiteral("Vault/ ") + change);
        QCOMPARE(w.a->localTree(), tree);
        QCOMPARE(w.b->localTree(), tree);
        const QStringList problems = treeProblems(w, w.files().find(topFolder), topFolder);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        QStringList names;
        QList<QByteArray> contents;
        secretsOf(change, &names, &contents);
        const QStringList found = plaintextOnServer(w, names, contents);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], childArgument) == 0) {
        return runSyncToBeKilled(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestSyncEngineEncryptedDevices test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncengineencrypteddevices.moc"
