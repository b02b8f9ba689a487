#pragma once

#include "account/accountfwd.h"
#include "discovery/localinfo.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QRunnable>
#include <QtCore/QSharedPointer>

namespace FHX {

class Vfs;

// Reads one local directory on a worker thread of the global pool and hands
// its entries back through queued signals. It is deleted after run() on the
// thread that made it, not by the pool: see run().
class TESSARINESYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // The job shares the folder's Vfs: it may still be reading on the pool
    // after the run that started it, or the folder itself, is gone.
    DiscoverySingleLocalDirectoryJob(AccountPtr account, const QString &localPath, QSharedPointer<Vfs> vfs,
        bool permissionsReliable, QObject *parent = nullptr);

    // The listed folder relative to the sync folder ("" for the sync folder
    // itself); the paths of reported items start with it.
    void setRelativePath(const QString &path) { _relativePath = path; }

    void run() override;

private:
    void list();

Q_SIGNALS:
    void finished(const QList<FHX::LocalInfo> &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    void itemDiscovered(const FHX::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    QString _relativePath;
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;
    bool _permissionsReliable;
};

} // namespace FHX
