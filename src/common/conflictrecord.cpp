/*
 * Judges a conflict record by its path alone, ignoring the other fields.
 */
#include "common/conflictrecord.h"

namespace FHX {

bool ConflictRecord::isValid() const
{
    return !path.isEmpty();
}

} // namespace FHX
