// KivCameraProviderCallback: forwards each frame and camera error to the hosted UI's frame
// receiver, and never lets a failure reach the host camera.
#include <memory>
#include <optional>
#include <utility>

#include "camera/camera_callback_wrapper.hpp"
#include "foundation/component_call.hpp"
#include "foundation/marshal.hpp"
#include "kiv/fld/camera.hpp"

namespace kiv::fld {
namespace {

using Wrapper = KivCameraProviderCallbackWrapper;

// A frame or error call running on this thread. It keeps its receiver alive without a reference
// of its own, which would cost the frame path two atomic operations per frame: it relies on the
// calling callback's share of the wrapper, which no other thread may take away during the call
// (the host must not destroy or reassign a callback while one of its calls runs on another
// thread). Only this thread can, re-entrantly: the receiver stops capture and the host camera
// destroys the callback it holds. The callback then hands the call a share first
// (BeforeShareGivenUp), which the call drops when it returns.
struct RunningCall {
    explicit RunningCall(const std::shared_ptr<Wrapper>& callerShare) noexcept : share(&callerShare) {}

    RunningCall* outer = nullptr;
    std::optional<std::shared_ptr<Wrapper>> kept;
    const std::shared_ptr<Wrapper>* share;
};

// The innermost running call of this thread; each links to the one it runs inside.
// Important: initial-exec, so that the frame path reads it without a call into the loader.
[[gnu::tls_model("initial-exec")]] thread_local RunningCall* t_innermost = nullptr;

// Out of the frame path: the receiver may end here, and with it whatever it owns.
[[gnu::noinline, gnu::cold]] void DropKeptShare(RunningCall& call) noexcept { call.kept.reset(); }

// Publishes a call for its duration. Kept apart from the call, whose address escapes, so that the
// outer call stays in a register: reloading it from the published call would chain each frame's
// bookkeeping to the last one's through memory.
class Publication {
public:
    explicit Publication(RunningCall& call) noexcept : m_call(call), m_outer(t_innermost) {
        call.outer = m_outer;
        t_innermost = &call;
    }
    ~Publication() {
        t_innermost = m_outer;
        // Only now, with the call unpublished: the receiver may end with its last share.
        if (m_call.kept) [[unlikely]]
            DropKeptShare(m_call);
    }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

private:
    RunningCall& m_call;
    RunningCall* const m_outer;
};

// Runs `call` as a call of the callback whose share is `share`, dropping whatever it raises.
template <class Call>
void RunIgnoringFailure(const std::shared_ptr<Wrapper>& share, Call&& call) {
    RunningCall running(share);
    const Publication published(running);
    IgnoringFailure(std::forward<Call>(call));
}

}  // namespace

void BeforeShareGivenUp(const std::shared_ptr<KivCameraProviderCallbackWrapper>& share) noexcept {
    // The outermost call of that callback ends last; one kept share is enough.
    RunningCall* outermost = nullptr;
    for (RunningCall* call = t_innermost; call; call = call->outer)
        if (call->share == &share) outermost = call;
    if (outermost && !outermost->kept) outermost->kept.emplace(share);
}

template class BasicHandle<KivCameraProviderCallbackWrapper>;

// The per-frame path: no allocation, no copy, no conversion, no lock, no atomic operation. The
// frame crosses as its address only.
// WARNING: this callback may be gone when the receiver returns; nothing after the call touches it.
void KivCameraProviderCallback::HandleFrame(int frameDataLength, void* frameData) {
    if (!*this) return;
    RunIgnoringFailure(m_wrapper, [&] {
        m_wrapper->root->HandleFrame(frameDataLength, reinterpret_cast<kiv::runtime::PointerValue>(frameData));
    });
}

void KivCameraProviderCallback::HandleError(const std::string& errorMessage) {
    if (!*this) return;
    RunIgnoringFailure(m_wrapper, [&] {
        const auto message = zul::marshal::marshal_as<zul::marshal::ComponentString>(errorMessage);
        m_wrapper->root->HandleError(message);
    });
}

}  // namespace kiv::fld
