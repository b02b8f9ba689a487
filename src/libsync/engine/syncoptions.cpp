/*
 * Holds the settings of a sync and keeps the minimum, initial and maximum chunk size in order.
 * Values from the environment are stored without that check, so verifyChunkSizes() belongs after
 * them.
 */
#include "engine/syncoptions.h"

#include "common/utility.h"
#include "common/vfsoff.h"

#include <QtCore/QtGlobal>

namespace FHX {

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::~SyncOptions() = default;

// Can only raise the minimum, and not past the maximum: with 10 and 100, a value of 5 keeps 10, 50
// gives 50 and 500 gives 100.
void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = qMax(_minChunkSize, qMin(value, _maxChunkSize));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = qMax(_minChunkSize, qMin(value, _maxChunkSize));
}

// The initial size wins: with an initial size of 10, a minimum of 20 drops to 10.
void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = qMin(_minChunkSize, _initialChunkSize);
    _maxChunkSize = qMax(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::fillFromEnvironmentVariables()
{
    const auto readUnsigned = [](const char *name, auto *field) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty()) {
            *field = value.toUInt();
        }
    };
    readUnsigned("FERNHOLD_CHUNK_SIZE", &_initialChunkSize);
    readUnsigned("FERNHOLD_MIN_CHUNK_SIZE", &_minChunkSize);
    readUnsigned("FERNHOLD_MAX_CHUNK_SIZE", &_maxChunkSize);
    readUnsigned("FERNHOLD_TARGET_CHUNK_UPLOAD_DURATION", &_targetChunkUploadDuration);

    // An unset variable or text that is no integer reads as 0 and keeps the current value.
    const int maxParallel = qEnvironmentVariableIntValue("FERNHOLD_MAX_PARALLEL");
    if (maxParallel > 0) {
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
