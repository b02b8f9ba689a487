#include "freememory.h"

#include <malloc.h>

namespace FHX::Platform {

void returnFreeMemory()
{
    // The allocator gives back the free space at the top of each heap by
    // itself, but not the free pages inside them, nor any page of the heaps
    // of threads that have gone.
    malloc_trim(0);
}

} // namespace FHX::Platform
