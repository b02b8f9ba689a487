#include "vfs.h"

namespace FHX {

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

} // namespace FHX
