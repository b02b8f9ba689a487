// An exclude list file, as a user or a shared folder's owner may write one.
// Lines that start with '?' are not part of the list: they name paths
// (relative to the sync folder) whose verdicts are checked.
//
// For every such path the sync walk (each folder before what is inside it)
// and the one-shot test must agree, with wildcards matching '/' and without.

#include "fuzzenvironment.h"

#include "rezir/excludedfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

using namespace FHX;

// Whether the walk excludes the path as a file, meeting each folder first;
// -1 when a built-in rule decides on the way, which the one-shot test applies
// to the whole path instead.
int walk(ExcludedFiles &excluded, ExcludedFiles &builtinOnly, const QStringList &components)
{
    for (qsizetype depth = 1; depth <= components.size(); ++depth) {
        const QString path = components.mid(0, depth).join(QLatin1Char('/'));
        const ItemType type = depth < components.size() ? ItemTypeDirectory : ItemTypeFile;
        if (builtinOnly.traversalPatternMatch(path, type) != REZIR_EXCLUDE_NONE) {
            return -1;
        }
        if (excluded.traversalPatternMatch(path, type) != REZIR_EXCLUDE_NONE) {
            return 1;
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Fuzz::setUpEnvironment();
    static QTemporaryDir folder;
    static const QString root = folder.path() + QStringLiteral("/sync/");
    static const QString listFile = folder.path() + QStringLiteral("/sync-exclude.lst");
    static const bool made = QDir().mkpath(root);
    (void)made;

    QByteArray list;
    QStringList paths;
    for (const QByteArray &line : Fuzz::bytes(data, size).split('\n')) {
        if (line.startsWith('?')) {
            paths.append(QString::fromUtf8(line.mid(1)));
        } else {
            list += line + '\n';
        }
    }
    {
        QFile file(listFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list) != list.size()) {
            return 0;
        }
    }

    ExcludedFiles excluded(root);
    excluded.addExcludeFilePath(listFile);
    excluded.reloadExcludeFiles();
    ExcludedFiles builtinOnly(root);

    for (const bool wildcardsMatchSlash : {true, false}) {
        excluded.setWildcardsMatchSlash(wildcardsMatchSlash);
        for (const QString &path : paths) {
            const QStringList components = path.split(QLatin1Char('/'));
            if (path.isEmpty() || components.contains(QString()) || components.contains(QStringLiteral("."))
                || components.contains(QStringLiteral(".."))) {
                continue;
            }
            // The built-in rules judge each name in the walk but the whole path
            // in the one-shot test; only the lists are compared here.
            const int walked = walk(excluded, builtinOnly, components);
            if (walked < 0 || builtinOnly.isExcluded(root + path, root, false)) {
                continue;
            }
            // Nothing of this name exists on disk, so the one-shot test takes it for a file too.
            if ((walked == 1) != excluded.isExcluded(root + path, root, false)) {
                Fuzz::fail("the sync walk and the one-shot test disagree on a path");
            }
        }
    }
    return 0;
}
