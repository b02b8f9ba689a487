/*
 * Anchors the interface's virtual destructor in one source file of the library.
 */
#include "account/accountservicesfactory.h"

namespace FHX {

AccountServicesFactory::~AccountServicesFactory() = default;

} // namespace FHX
