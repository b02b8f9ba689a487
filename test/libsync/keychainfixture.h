#pragma once

// Direct access to the credential store under the program's service name, for
// seeding entries and reading back exactly what the code under test stored.

#include "theme.h"

#include <QtCore/QEventLoop>
#include <QtTest/QtTest>

#include <qt6keychain/keychain.h>

#include <optional>

namespace KeychainFixture {

inline QString service()
{
    return FHX::Theme::instance()->appName();
}

// Runs a store job of the test's own and waits for it to finish.
inline void run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// The store's entry as it is; nullopt only when it is missing, so that a store
// that fails otherwise cannot pass for an entry that was removed.
inline std::optional<QByteArray> stored(const QString &key)
{
    QKeychain::ReadPasswordJob job(service());
    job.setKey(key);
    run(job);
    if (job.error() == QKeychain::EntryNotFound) {
        return std::nullopt;
    }
    return job.binaryData();
}

inline void store(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(service());
    job.setKey(key);
    job.setBinaryData(data);
    run(job);
    QCOMPARE(job.error(), QKeychain::NoError);
}

inline void remove(const QString &key)
{
    QKeychain::DeletePasswordJob job(service());
    job.setKey(key);
    run(job);
}

} // namespace KeychainFixture
