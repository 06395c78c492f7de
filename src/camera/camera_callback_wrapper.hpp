// The wrapper behind KivCameraProviderCallback, complete only inside the library (and its
// white-box tests).
#pragma once

#include <memory>

#include "KivFldCommon/IKivCameraProviderCallback.hpp"
#include "foundation/handle_impl.hpp"
#include "kiv/fld/camera.hpp"

namespace kiv::fld {

/// Roots the hosted UI's frame receiver; an empty root when the hosted UI named none.
struct KIV_FLD_API KivCameraProviderCallbackWrapper : ComponentRoot<KivFldCommon::IKivCameraProviderCallback> {
    using ComponentRoot::ComponentRoot;
};

/// Told by a frame callback about to give up its share `share` (destroyed, assigned over or moved
/// from). When a frame or error call of that callback runs on this thread, the receiver's own call
/// made the host camera let go of it: that call then keeps a share of its own until it returns.
void BeforeShareGivenUp(const std::shared_ptr<KivCameraProviderCallbackWrapper>& share) noexcept;

}  // namespace kiv::fld
