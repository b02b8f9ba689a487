// Time, size, random-number, disk and process helpers of the Utility namespace.

#include "common/utility.h"

#include "common/filesystembase.h"
#include "platform/diskspace.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTextStream>
#include <QtCore/QThread>

#include <csignal>
#include <cstdlib>
#include <limits>

namespace FHX {

namespace {

    template <typename Narrow>
    Narrow clampSize(quint64 &convertVar)
    {
        constexpr auto limit = static_cast<quint64>(std::numeric_limits<Narrow>::max());
        if (convertVar > limit) {
            convertVar = limit;
        }
        return static_cast<Narrow>(convertVar);
    }

} // namespace

QDateTime Utility::qDateTimeFromTime_t(qint64 t)
{
    qint64 msecs = 0;
    // Modification times come from the server and from disk; a value this far
    // out has no date, and the multiplication must not overflow.
    if (qMulOverflow(t, qint64(1000), &msecs)) {
        return QDateTime();
    }
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

qint64 Utility::qDateTimeToTime_t(const QDateTime &t)
{
    // Integer division truncates toward zero: 1.5 s before the epoch is -1.
    return t.toMSecsSinceEpoch() / 1000;
}

void Utility::sleep(int sec)
{
    // QThread takes an unsigned count; a negative one would block for ages.
    if (sec > 0) {
        QThread::sleep(static_cast<unsigned long>(sec));
    }
}

void Utility::usleep(int usec)
{
    if (usec > 0) {
        QThread::usleep(static_cast<unsigned long>(usec));
    }
}

int Utility::convertSizeToInt(quint64 &convertVar)
{
    return clampSize<int>(convertVar);
}

unsigned int Utility::convertSizeToUint(quint64 &convertVar)
{
    return clampSize<unsigned int>(convertVar);
}

quint32 Utility::convertSizeToDWORD(quint64 &convertVar)
{
    return clampSize<quint32>(convertVar);
}

int Utility::rand()
{
    return QRandomGenerator::global()->bounded(32767);
}

bool Utility::writeRandomFile(const QString &fname, int size)
{
    if (size == -1) {
        size = rand() % 102400;
    }
    QString text;
    text.reserve(qMax(size, 0));
    for (int i = 0; i < size; ++i) {
        text.append(QChar(static_cast<char16_t>(rand() % 128)));
    }

    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream << text;
    stream.flush();
    file.close();
    return true;
}

qint64 Utility::freeDiskSpace(const QString &path)
{
    return Platform::freeDiskSpace(FileSystem::longWinPath(path));
}

void Utility::crash()
{
    // A segmentation fault, as a real crash would raise, so that a crash
    // handler sees what it would see in the field; abort if it is ignored.
    std::raise(SIGSEGV);
    std::abort();
}

QByteArray Utility::versionOfInstalledBinary(const QString &command)
{
    Q_UNUSED(command)
    return QByteArray();
}

} // namespace FHX
