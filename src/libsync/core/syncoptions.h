#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

namespace FHX {

class Vfs;

// The tunable options of one sync run, handed from the sync folder to the
// engine, discovery and the propagator. A copy shares the same Vfs object.
class TESSARINESYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();

    // A new remote folder bigger than this (bytes) waits for the user's
    // confirmation; -1: no limit.
    qint64 _newBigFolderSizeLimit = -1;
    // A new remote folder on external storage waits for the user's confirmation.
    bool _confirmExternalStorage = false;
    // Local deletions go to the desktop trash.
    bool _moveFilesToTrash = false;
    QSharedPointer<Vfs> _vfs;
    qint64 _initialChunkSize = 100LL * 1024 * 1024;
    // Milliseconds one chunk of a chunked upload should take.
    quint64 _targetChunkUploadDuration = 60 * 1000;
    int _parallelNetworkJobs = 6;

    static constexpr qint64 chunkV2MinChunkSize = 5LL * 1000 * 1000;
    static constexpr qint64 chunkV2MaxChunkSize = 5LL * 1000 * 1000 * 1000;

    qint64 minChunkSize() const { return _minChunkSize; }
    qint64 maxChunkSize() const { return _maxChunkSize; }
    // Both setters clamp into the current range: the minimum only rises, the
    // maximum only falls.
    void setMinChunkSize(qint64 value);
    void setMaxChunkSize(qint64 value);
    // Widens the bounds so they hold the initial chunk size.
    void verifyChunkSizes();
    // Environment variables win over the configuration.
    void fillFromEnvironmentVariables();

    // Only paths matching the expression are propagated; the default pattern
    // is invalid, which means no filter.
    void setPathPattern(const QString &pattern);
    void setFilePattern(const QString &pattern);
    QRegularExpression fileRegex() const { return _fileRegex; }

    bool isCmd() const { return _isCmd; }

private:
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    qint64 _minChunkSize = chunkV2MinChunkSize;
    qint64 _maxChunkSize = chunkV2MaxChunkSize;
    bool _isCmd = false;
};

} // namespace FHX
