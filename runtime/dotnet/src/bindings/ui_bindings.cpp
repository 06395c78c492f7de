// The hosted-UI contracts on .NET. A UI class is a .NET object reached through a proxy. The
// bridge's adapters cross the other way: each gets a managed twin (KivFldIntegration.Managed
// .Adapters) that holds one reference to it in a box and calls it through the table below, and a
// UI's frame receiver gets a native proxy over its GCHandle, which the camera adapter's frame
// callback calls per frame through a function pointer.
#include <mutex>

#include "../../../src/backend_hooks.hpp"
#include "KivFldCommon/IKivCameraProvider.hpp"
#include "KivFldCommon/IKivCameraProviderCallback.hpp"
#include "KivFldCommon/IKivManagedUI.hpp"
#include "KivFldCommon/IKivManagedUICallback.hpp"
#include "kiv/runtime/activation.hpp"
#include "managed_object.hpp"

namespace kiv::runtime::dotnet {
namespace {

constexpr const char* kUi = "KivFldIntegration.Managed.Bindings.ManagedUiBinding, KivFldIntegration.Managed";
constexpr const char* kReceiver = "KivFldIntegration.Managed.Bindings.FrameReceiverBinding, KivFldIntegration.Managed";
constexpr const char* kAdapters = "KivFldIntegration.Managed.Adapters.NativeAdapters, KivFldIntegration.Managed";

template <class Function>
Function Managed(const char* type, const char* method) {
    return reinterpret_cast<Function>(ManagedFunction(type, method));
}

// What a managed twin owns: one strong reference to its native adapter.
using Box = Ref<Object>;

template <class Contract>
Contract& In(void* box) {
    return dynamic_cast<Contract&>(*static_cast<Box*>(box)->Get());
}

String StringOf(Utf16Text text) {
    if (!text.units) return String();
    return String(std::u16string_view(text.units, static_cast<std::size_t>(text.length)));
}

// A hosted UI's frame receiver, a .NET object, as the camera adapter's frame callback calls it.
class FrameReceiverProxy final : public KivFldCommon::IKivCameraProviderCallback {
public:
    void Root(Handle handle) noexcept { m_object.Reset(handle); }

    void HandleFrame(std::int32_t frameDataLength, PointerValue frameData) override {
        using Fn = Failure (*)(Handle, std::int32_t, PointerValue);
        static const Fn handleFrame = Managed<Fn>(kReceiver, "HandleFrame");
        RaiseIfFailed(handleFrame(m_object.Get(), frameDataLength, frameData));
    }
    void HandleError(const String& errorMessage) override {
        using Fn = Failure (*)(Handle, Utf16Text);
        static const Fn handleError = Managed<Fn>(kReceiver, "HandleError");
        RaiseIfFailed(handleError(m_object.Get(), Crossing(errorMessage)));
    }

private:
    ManagedHandle m_object;
};

// Keep in step with NativeAdapterTable in the managed half.
struct NativeAdapterTable {
    Failure (*HandleEvent)(void* box, Utf16Text data) noexcept;
    Failure (*Dispose)(void* box) noexcept;
    void (*Release)(void* box, int finalizing) noexcept;
    Failure (*StartCapturingFrames)(void* box, Handle receiver, std::int32_t interval) noexcept;
    Failure (*StopCapturingFrames)(void* box) noexcept;
    Failure (*GetNumberOfCameras)(void* box, std::int32_t* count) noexcept;
    Failure (*SwitchCamera)(void* box) noexcept;
};

const NativeAdapterTable kAdapterTable{
    [](void* box, Utf16Text data) noexcept {
        return ForManaged([&] { In<KivFldCommon::IKivManagedUICallback>(box).HandleEvent(StringOf(data)); });
    },
    [](void* box) noexcept {
        return ForManaged([&] {
            if (auto* disposable = dynamic_cast<IDisposable*>(static_cast<Box*>(box)->Get())) disposable->Dispose();
        });
    },
    [](void* box, int finalizing) noexcept {
        if (finalizing) {
            // The twin is being finalized: so is its adapter, now, on this thread.
            const detail::ScopedImmediateFinalization now;
            delete static_cast<Box*>(box);
        } else {
            delete static_cast<Box*>(box);
        }
    },
    [](void* box, Handle receiver, std::int32_t interval) noexcept {
        return ForManaged([&] {
            Ref<KivFldCommon::IKivCameraProviderCallback> proxy;
            if (receiver != 0) {
                try {
                    auto created = New<FrameReceiverProxy>();
                    created->Root(receiver);
                    proxy = std::move(created);
                } catch (...) {
                    EntryPoints().FreeHandle(receiver);
                    throw;
                }
            }
            In<KivFldCommon::IKivCameraProvider>(box).StartCapturingFrames(proxy, interval);
        });
    },
    [](void* box) noexcept {
        return ForManaged([&] { In<KivFldCommon::IKivCameraProvider>(box).StopCapturingFrames(); });
    },
    [](void* box, std::int32_t* count) noexcept {
        return ForManaged([&] { *count = In<KivFldCommon::IKivCameraProvider>(box).GetNumberOfCameras(); });
    },
    [](void* box) noexcept { return ForManaged([&] { In<KivFldCommon::IKivCameraProvider>(box).SwitchCamera(); }); },
};

void ConnectAdapters() {
    static std::once_flag connected;
    std::call_once(connected,
                   [] { Managed<void (*)(const NativeAdapterTable*)>(kAdapters, "Connect")(&kAdapterTable); });
}

class ManagedUiProxy final : public KivFldCommon::IKivManagedUI {
public:
    void Root(Handle handle) noexcept { m_object.Reset(handle); }

    void StartUI(const Ref<KivFldCommon::IKivManagedUICallback>& callbackHandler, const String& data,
                 PointerValue resources, const Ref<KivFldCommon::IKivCameraProvider>& cameraProvider) override {
        using Fn = Failure (*)(Handle, void*, Utf16Text, PointerValue, void*);
        static const Fn startUI = Managed<Fn>(kUi, "StartUI");
        ConnectAdapters();
        // Each box goes to a managed twin, which releases it: at Dispose, or when it is finalized.
        std::unique_ptr<Box> events = callbackHandler ? std::make_unique<Box>(callbackHandler) : nullptr;
        std::unique_ptr<Box> camera = cameraProvider ? std::make_unique<Box>(cameraProvider) : nullptr;
        RaiseIfFailed(startUI(m_object.Get(), events.release(), Crossing(data), resources, camera.release()));
    }
    void StopUI() override {
        using Fn = Failure (*)(Handle);
        static const Fn stopUI = Managed<Fn>(kUi, "StopUI");
        RaiseIfFailed(stopUI(m_object.Get()));
    }
    void UpdateUI(const String& data) override {
        using Fn = Failure (*)(Handle, Utf16Text);
        static const Fn updateUI = Managed<Fn>(kUi, "UpdateUI");
        RaiseIfFailed(updateUI(m_object.Get(), Crossing(data)));
    }

private:
    ManagedHandle m_object;
};

const ContractBinding g_ui(typeid(KivFldCommon::IKivManagedUI), [](std::string_view library, std::string_view name) {
    Ref<ManagedUiProxy> proxy = New<ManagedUiProxy>();
    proxy->Root(ActivateManaged(library, name, "KivFldCommon.IKivManagedUI"));
    return Ref<Object>(std::move(proxy));
});

}  // namespace
}  // namespace kiv::runtime::dotnet
