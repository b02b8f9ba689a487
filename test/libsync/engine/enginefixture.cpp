#include "enginefixture.h"

#include "account/account.h"
#include "config/configfile.h"

#include <QtCore/QStandardPaths>

namespace EngineFixture {

void SyncFolder::lockRemote(const QString &path, qint64 timeout)
{
    account->setCapabilities(QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
    auto *node = remote().find(path);
    node->lock.locked = timeout > 0;
    node->lock.owner = QStringLiteral("bob");
    node->lock.ownerDisplayName = QStringLiteral("Bob");
    node->lock.ownerType = Emulator::LockInfo::UserLock;
    node->lock.time = QDateTime::currentSecsSinceEpoch();
    node->lock.timeout = timeout;
    remote().metadataChanged(node);
}

void prepareEngineTests(const QTemporaryDir &configDir)
{
    QStandardPaths::setTestModeEnabled(true);
    qRegisterMetaType<SyncFileItemPtr>();
    ConfigFile::setConfDir(configDir.path());
    ConfigFile cfg;
    cfg.setPromptDeleteFiles(false);
}

} // namespace EngineFixture
