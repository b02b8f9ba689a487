#include "discovery/discoverysinglelocaldirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QStringDecoder>

#include <cerrno>

namespace FHX {

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(AccountPtr account, const QString &localPath,
    QSharedPointer<Vfs> vfs, bool permissionsReliable, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _account(std::move(account))
    , _vfs(std::move(vfs))
    , _permissionsReliable(permissionsReliable)
{
    qRegisterMetaType<QList<LocalInfo>>("QVector<FHX::LocalInfo>");
    qRegisterMetaType<QList<LocalInfo>>("QList<FHX::LocalInfo>");
    setAutoDelete(false);
}

void DiscoverySingleLocalDirectoryJob::run()
{
    list();
    // The job may hold the last reference to the account or the Vfs: the
    // account was removed, the folder went or the program quit while the
    // listing ran. Both belong to the thread that made them, with their
    // connections, sockets and timers; deleted by the pool, the job ended
    // them on its worker thread, which crashed the program. So the job is
    // deleted on its own thread instead (after that thread's event loop has
    // ended, not at all). Nothing of it may be touched after this call.
    deleteLater();
}

void DiscoverySingleLocalDirectoryJob::list()
{
    QString localPath = _localPath;
    if (localPath.endsWith(QLatin1Char('/'))) {
        localPath.chop(1);
    }

    auto *dh = rezir_vio_local_opendir(localPath);
    if (!dh) {
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << error;
        if (error == EACCES) {
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT) {
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(localPath));
        } else {
            Q_EMIT finishedFatalError(tr("Error while opening directory %1").arg(localPath));
        }
        return;
    }

    QList<LocalInfo> results;
    errno = 0;
    while (auto dirent = rezir_vio_local_readdir(dh, _vfs.data(), _permissionsReliable)) {
        if (dirent->type == ItemTypeSkip) {
            errno = 0;
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        LocalInfo i;
        i.name = decoder.decode(dirent->path);
        if (decoder.hasError()) {
            Q_EMIT childIgnored(true);
            auto item = SyncFileItemPtr::create();
            // Items carry paths relative to the sync folder, like every other
            // item of the run, never the absolute path of the listing.
            item->_file = _relativePath.isEmpty() ? i.name : _relativePath + QLatin1Char('/') + i.name;
            item->_originalFile = item->_file;
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            Q_EMIT itemDiscovered(item);
            errno = 0;
            continue;
        }
        i.modtime = dirent->modtime;
        i.modtimeNanoseconds = dirent->modtimeNanoseconds;
        i.changeTime = dirent->changeTime;
        i.birthTime = dirent->birthTime;
        i.size = dirent->size;
        i.inode = dirent->inode;
        i.type = dirent->type;
        i.isDirectory = dirent->type == ItemTypeDirectory || dirent->type == ItemTypeVirtualDirectory;
        i.isHidden = dirent->isHidden;
        i.isVirtualFile = dirent->type == ItemTypeVirtualFile || dirent->type == ItemTypeVirtualFileDownload;
        i.isSymLink = dirent->type == ItemTypeSoftLink;
        i.isMetadataMissing = dirent->isMetadataMissing;
        results.append(i);
        errno = 0;
    }
    if (errno != 0) {
        const int error = errno;
        rezir_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << localPath << " - errno: " << error;
        Q_EMIT finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    errno = 0;
    if (rezir_vio_local_closedir(dh) != 0 || errno != 0) {
        qCWarning(lcDiscovery) << "closedir failed for file in " << localPath << " - errno: " << errno;
    }
    Q_EMIT finished(results);
}

} // namespace FHX
