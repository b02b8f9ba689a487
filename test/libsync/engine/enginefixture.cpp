/*
 * Holds the longer helpers of the engine tests: one puts a lock on a server file, one hands a sync
 * run to a child process, and one prepares the settings a test program shares.
 */
#include "enginefixture.h"

#include "account/account.h"
#include "config/configfile.h"

#include <QtCore/QStandardPaths>

namespace EngineFixture {

void SyncFolder::lockRemote(const QString &path, qint64 timeout)
{
    account->setCapabilities(QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
    auto *node = remote().find(path);
    // A timeout of 3600 sets the lock and 0 clears it; the other lock fields are written either
    // way. The path must name an entry the server already has.
    node->lock.locked = timeout > 0;
    node->lock.owner = QStringLiteral("bob");
    node->lock.ownerDisplayName = QStringLiteral("Bob");
    node->lock.ownerType = Emulator::LockInfo::UserLock;
    node->lock.time = QDateTime::currentSecsSinceEpoch();
    node->lock.timeout = timeout;
    remote().metadataChanged(node);
}

void SyncFolder::startRunInProcess(QProcess &child, const QString &program, const QString &certificate, const QString &configDir,
    const QString &output, const QStringList &extraArguments)
{
    journal->close();
    // Errors and normal output land in the same file, which each start empties first. Both
    // settings must be made before start().
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardOutputFile(output, QIODevice::Truncate);
    child.start(program,
        QStringList{QStringLiteral("--local"), localRoot, QStringLiteral("--journal"), journalPath(), QStringLiteral("--url"),
            url().toString(), QStringLiteral("--user"), user(), QStringLiteral("--password"), QStringLiteral("secret"),
            QStringLiteral("--certificate"), certificate, QStringLiteral("--config"), configDir}
            + extraArguments);
}

void prepareEngineTests(const QTemporaryDir &configDir)
{
    QStandardPaths::setTestModeEnabled(true);
    qRegisterMetaType<SyncFileItemPtr>();
    // The directory is set before the ConfigFile below is created, so that the setting goes there.
    // It must outlive the tests, as QTemporaryDir by default deletes its folder when destroyed.
    ConfigFile::setConfDir(configDir.path());
    ConfigFile cfg;
    cfg.setPromptDeleteFiles(false);
}

} // namespace EngineFixture
