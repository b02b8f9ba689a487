#pragma once

#include "platform/cloudfiles.h"
#include "vfs/cfapi/cfapiwrapper.h"

#include <chrono>

namespace FHX {

class VfsCfApi;

// The provider's callbacks of the on-demand files layer. They run on the
// layer's threads, several at once, and reach a folder's VfsCfApi only by
// posting into its thread; every wait for it has a time-out.
namespace CfApiCallbacks {

    // The registration table handed over when a sync root is connected,
    // ended by CloudCallbackType::None.
    const Platform::CloudCallbackRegistration *table();

    // A VfsCfApi is a callback context from its construction to the start of
    // its destruction: callbacks that come later find it gone and fail.
    void addContext(VfsCfApi *vfs);
    void removeContext(VfsCfApi *vfs);

    // How long a callback waits for one answer of the folder (a hydration
    // request's outcome, a finalisation, a stretch of silence of the data
    // connection, a folder listing).
    CFAPI_EXPORT void setWaitLimit(std::chrono::milliseconds limit);

} // namespace CfApiCallbacks

} // namespace FHX
