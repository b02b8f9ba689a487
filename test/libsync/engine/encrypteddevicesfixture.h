#pragma once

// Whole sync runs of two devices of one user over an end-to-end encrypted
// folder, against one server emulator over loopback HTTPS with the real
// credential store. The first device makes the user's keys; the second one
// unlocks them from the server with the mnemonic, as a newly set-up computer
// does. Each device has its own account object, sync folder and journal.
//
// Every scenario ends with a look at everything the server keeps, its data
// folder on disk and each folder's metadata: no plain name below the
// encrypted folder and no plain content may be found there. The scenarios
// are programs of their own that run side by side; this is what they share.

#include "enginefixture.h"

#include "config/configfile.h"
#include "e2ee/clientsideencryption.h"
#include "propagator/encryptfolderjob.h"

#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"
#include "scriptedprompt.h"

#include <QtCore/QUuid>
#include <QtTest/QtTest>

namespace EncryptedDevicesFixture {

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::FileNode;
namespace Docs = MetadataDocuments;

inline const QString topFolder = QStringLiteral("Vault");

inline QVariantMap encryptionCapabilities(const QString &apiVersion)
{
    return {{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}};
}

inline QString failureText(const SyncRun &run)
{
    QStringList lines = run.errors;
    for (const auto &item : run.completed) {
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
            lines << item->_file + QStringLiteral(": ") + item->_errorString;
        }
    }
    return run.ended ? lines.join(QLatin1Char('\n')) : QStringLiteral("the run did not end");
}

// The base of each scenario program: the devices' world, its set-up and the
// look at what the server keeps.
class EncryptedDevicesTest : public QObject
{
protected:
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

    static bool initialize(const AccountPtr &account);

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
    bool setUp(World &w, const QString &apiVersion, const QStringList &users = {QStringLiteral("alice")});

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

    // One row of a devicesConverge table. Each step: the device ("A" or "B")
    // and the changes it makes before it syncs; the other device syncs after
    // it.
    struct ConvergeRow
    {
        const char *name;
        QStringList steps;
        QString expected;
    };

    // A devicesConverge table: each row under both encryption API versions.
    static void addConvergeRows(const QList<ConvergeRow> &rows)
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        for (const QString &apiVersion : {QStringLiteral("2.0"), QStringLiteral("1.2")}) {
            for (const ConvergeRow &row : rows) {
                QTest::newRow(qPrintable(QStringLiteral("%1, encryption API %2").arg(QLatin1String(row.name), apiVersion)))
                    << apiVersion << row.steps << row.expected;
            }
        }
    }

    // A devicesConverge row: each step is made and synced on both devices,
    // which end with the expected tree, the server with a consistent
    // encrypted tree and no plain name or content.
    void convergeAndCheck()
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

    // The scenario program's initTestCase.
    void prepareTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }
};

} // namespace EncryptedDevicesFixture
