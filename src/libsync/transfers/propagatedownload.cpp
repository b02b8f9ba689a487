#include "transfers/propagatedownload.h"

#include "common/utility.h"

namespace FHX {

namespace {

    // "." before the name and ".~" with up to four hex digits after it, with
    // room to spare.
    constexpr int tmpNameOverhead = 12;
    constexpr int maxNameLength = 254;
    constexpr int cutNameLength = 242;

} // namespace

QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : previous.left(slash);
    QString name = slash < 0 ? previous : previous.mid(slash + 1);
    if (name.size() + tmpNameOverhead > maxNameLength) {
        name.truncate(cutNameLength);
    }
    const QString tmpName = QLatin1Char('.') + name + QLatin1String(".~") + QString::number(Utility::rand(), 16);
    return directory.isEmpty() ? tmpName : directory + QLatin1Char('/') + tmpName;
}

} // namespace FHX
