#include "account/account.h"

#include "core/abstractcredentials.h"
#include "account/lscoljob.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfs.h"

#include <QtCore/QFuture>
#include <QtNetwork/QNetworkReply>

namespace FHX {

// --- remote folder listing ---

namespace {

    // An entry name the server sent becomes a placeholder's name and a
    // journal path: it must be one plain path segment.
    bool isPlainEntryName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
            && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
    }

} // namespace

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    // A failed listing must not read as an empty folder: the promise is
    // canceled before it is finished.
    const auto finishAsFailed = [promise] {
        promise->future().cancel();
        promise->finish();
    };

    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        finishAsFailed();
        return;
    }

    auto *job = new LsColJob(sharedFromThis(), subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::FolderType::ChildFolder, sharedFromThis()));

    // Whichever finishing handler runs first finishes the promise. The
    // consumer may destroy the promise once it is finished, so later handlers
    // look at this flag and not at the promise.
    const auto done = std::make_shared<bool>(false);

    const auto errorHandler = [promise, subPath, done, finishAsFailed](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << reply->errorString();
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        if (*done) {
            return;
        }
        *done = true;
        finishAsFailed();
    };
    connect(job, &AbstractNetworkJob::networkError, this, errorHandler);
    connect(job, &LsColJob::finishedWithError, this, errorHandler);
    connect(job, &LsColJob::finishedWithoutError, this, [promise, subPath, done] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        if (*done) {
            return;
        }
        *done = true;
        promise->finish();
    });
    // A job that goes away without either answer still ends the listing.
    connect(job, &QObject::destroyed, this, [subPath, done, finishAsFailed] {
        if (*done) {
            return;
        }
        qCWarning(lcAccount) << "ls col job" << subPath << "ended without an answer";
        *done = true;
        finishAsFailed();
    });

    job->setProperty("ignoredFirst", false);

    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString relativeFolderPath = subPath.startsWith(rootPrefix) ? subPath.mid(rootPrefix.size()) : subPath;

    // The listed folder's own path, as the reply names it in its first entry.
    const auto listedFolder = std::make_shared<QString>();

    connect(job, &LsColJob::directoryListingIterated, this,
        [this, job, promise, done, relativeFolderPath, journalForFolder, listedFolder](const QString &name, const QMap<QString, QString> &properties) {
            if (!job->property("ignoredFirst").toBool()) {
                qCDebug(lcAccount) << "skip first item";
                job->setProperty("ignoredFirst", true);
                *listedFolder = name;
                return;
            }
            if (*done) {
                return;
            }

            qCInfo(lcAccount) << "ls col job" << relativeFolderPath << "new file" << name << properties.size();

            // Only a direct child of the listed folder with a plain name may
            // become a placeholder: nothing the server sends may reach
            // another folder or leave the sync folder.
            const QString folderPrefix = *listedFolder + QLatin1Char('/');
            const QString fileName = name.startsWith(folderPrefix) ? name.mid(folderPrefix.size()) : QString();
            if (!isPlainEntryName(fileName)) {
                qCWarning(lcAccount) << "skip entry with an unusable name" << name;
                return;
            }

            const QString journalPath = relativeFolderPath.isEmpty()
                ? fileName
                : Utility::noTrailingSlashPath(relativeFolderPath) + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            if (journalForFolder && journalForFolder->getFileRecord(journalPath, &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << journalPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            remoteInfo.size = -1;
            const auto algorithm = serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
                                                                : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
            LsColJob::propertyMapToRemoteInfo(properties, algorithm, remoteInfo);
            if (remoteInfo.isDirectory) {
                remoteInfo.size = 0;
            }

            if (remoteInfo.remotePerm.isNull() || remoteInfo.remotePerm.hasPermission(RemotePermissions::PermRead)) {
                promise->addResult(PlaceholderCreateInfo{fileName, fileName.toStdWString(), journalPath, remoteInfo});
            } else {
                qCWarning(lcAccount) << "skip non-readable item" << journalPath;
            }
        });

    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace FHX
