#pragma once

#include <QtCore/QString>

namespace FHX {

// The keeper of all sync folders. For now it holds what a folder's settings
// need of it: the escaping of aliases into settings group names. The folder
// set, its settings and the scheduling come with the rest of the class.
class FolderMan
{
public:
    // Characters that a settings group name cannot hold become "__NAME__"
    // tokens. Not reversible for an alias that holds a token text itself.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);
};

} // namespace FHX
