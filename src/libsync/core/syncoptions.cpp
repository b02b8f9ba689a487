#include "core/syncoptions.h"

#include "common/utility.h"
#include "common/vfsoff.h"

#include <QtCore/QtGlobal>

namespace FHX {

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = qMax(_minChunkSize, qMin(value, _maxChunkSize));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = qMax(_minChunkSize, qMin(value, _maxChunkSize));
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = qMin(_minChunkSize, _initialChunkSize);
    _maxChunkSize = qMax(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::fillFromEnvironmentVariables()
{
    // A chunk setting that is not a positive 32-bit number is ignored: a
    // chunk size or bound of 0 would leave chunked uploads without progress.
    const auto readChunkSetting = [](const char *name, auto *field) {
        bool ok = false;
        const uint value = qgetenv(name).toUInt(&ok, 10);
        if (ok && value > 0) {
            *field = value;
        }
    };
    readChunkSetting("FERNHOLD_CHUNK_SIZE", &_initialChunkSize);
    readChunkSetting("FERNHOLD_MIN_CHUNK_SIZE", &_minChunkSize);
    readChunkSetting("FERNHOLD_MAX_CHUNK_SIZE", &_maxChunkSize);
    readChunkSetting("FERNHOLD_TARGET_CHUNK_UPLOAD_DURATION", &_targetChunkUploadDuration);

    bool ok = false;
    const int maxParallel = qgetenv("FERNHOLD_MAX_PARALLEL").toInt(&ok, 10);
    if (ok && maxParallel > 0) {
        _parallelNetworkJobs = maxParallel;
    }
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // Anchored at the end of the path and at a path component's start.
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

} // namespace FHX
