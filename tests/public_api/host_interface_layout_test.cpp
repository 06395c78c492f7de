// The host interfaces' virtual operations are called by position: a host compiled against the
// layout below must keep working. The host objects here derive from frozen copies of the two
// interfaces, not from the header, and are handed to the adapters as the header's types, as a
// host built against an older header would be; each adapter operation must land on its own slot.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_provider.hpp"
#include "kiv/fld/camera.hpp"
#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/runtime.hpp"
#include "ui/managed_ui_callback.hpp"

namespace kiv::fld {
namespace {

// Important: copies of the interfaces as hosts were built against them. Never edit to follow the
// header: a change here is a change of the binary interface.
namespace frozen {

class IKivManagedUiCallback {
public:
    virtual ~IKivManagedUiCallback() = default;
    virtual void HandleEvent(const std::string& data) = 0;
};

class IKivCameraProvider {
public:
    virtual ~IKivCameraProvider() = default;
    virtual bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback> callbackHandler, int interval) = 0;
    virtual bool StopCapturingFrames() = 0;
    virtual int GetNumberOfCameras() = 0;
    virtual bool SwitchCamera() = 0;
};

}  // namespace frozen

/// Which frozen slots were entered, in order, with what each received.
struct SlotLog {
    std::mutex mutex;
    std::vector<std::string> entered;

    void Enter(std::string slot) {
        std::lock_guard lock(mutex);
        entered.push_back(std::move(slot));
    }
    std::vector<std::string> Entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

// Each slot records its name before it touches an argument, so a call that lands on the wrong slot
// shows as that slot's name.
class FrozenCallback final : public frozen::IKivManagedUiCallback {
public:
    explicit FrozenCallback(SlotLog& log) : m_log(log) {}
    ~FrozenCallback() override { m_log.Enter("~IKivManagedUiCallback"); }
    void HandleEvent(const std::string& data) override {
        m_log.Enter("HandleEvent");
        m_log.Enter("data=" + data);
    }

private:
    SlotLog& m_log;
};

class FrozenCamera final : public frozen::IKivCameraProvider {
public:
    explicit FrozenCamera(SlotLog& log) : m_log(log) {}
    ~FrozenCamera() override { m_log.Enter("~IKivCameraProvider"); }
    bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback> callbackHandler, int interval) override {
        m_log.Enter("StartCapturingFrames");
        m_log.Enter("callback=" + std::string(callbackHandler ? "given" : "none") +
                    " interval=" + std::to_string(interval));
        return true;
    }
    bool StopCapturingFrames() override {
        m_log.Enter("StopCapturingFrames");
        return true;
    }
    int GetNumberOfCameras() override {
        m_log.Enter("GetNumberOfCameras");
        return 7;
    }
    bool SwitchCamera() override {
        m_log.Enter("SwitchCamera");
        return true;
    }

private:
    SlotLog& m_log;
};

// How a host built against the frozen layout hands its objects over: the bridge sees the header's
// types, while the objects' virtual tables follow the frozen order.
std::unique_ptr<kiv::fld::IKivManagedUiCallback> AsHeaderType(FrozenCallback* callback) {
    return std::unique_ptr<kiv::fld::IKivManagedUiCallback>(
        reinterpret_cast<kiv::fld::IKivManagedUiCallback*>(static_cast<frozen::IKivManagedUiCallback*>(callback)));
}
std::unique_ptr<kiv::fld::IKivCameraProvider> AsHeaderType(FrozenCamera* camera) {
    return std::unique_ptr<kiv::fld::IKivCameraProvider>(
        reinterpret_cast<kiv::fld::IKivCameraProvider*>(static_cast<frozen::IKivCameraProvider*>(camera)));
}

void Dispose(kiv::runtime::Object& adapter) { dynamic_cast<kiv::runtime::IDisposable&>(adapter).Dispose(); }

TEST(HostInterfaceLayout, EachCameraOperationReachesItsFrozenSlot) {
    struct Case {
        const char* operation;
        std::function<void(KivFldCommon::IKivCameraProvider&)> call;
        std::vector<std::string> entered;
    };
    const Case cases[] = {
        {"StartCapturingFrames",
         [](auto& camera) { camera.StartCapturingFrames(nullptr, 40); },
         {"StartCapturingFrames", "callback=given interval=40"}},
        {"StopCapturingFrames", [](auto& camera) { camera.StopCapturingFrames(); }, {"StopCapturingFrames"}},
        {"GetNumberOfCameras", [](auto& camera) { EXPECT_EQ(camera.GetNumberOfCameras(), 7); }, {"GetNumberOfCameras"}},
        {"SwitchCamera", [](auto& camera) { camera.SwitchCamera(); }, {"SwitchCamera"}},
        {"Dispose", [](auto& camera) { Dispose(camera); }, {"~IKivCameraProvider"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        SlotLog log;
        kiv::runtime::Ref<KivFldCommon::IKivCameraProvider> adapter =
            kiv::runtime::New<KivCameraProvider>(AsHeaderType(new FrozenCamera(log)));
        c.call(*adapter);
        EXPECT_EQ(log.Entered(), c.entered);
        Dispose(*adapter);
        EXPECT_EQ(log.Entered().back(), "~IKivCameraProvider") << "deleted through the frozen destructor";
    }
}

TEST(HostInterfaceLayout, EventsAndTheEndReachTheirFrozenSlots) {
    SlotLog log;
    kiv::runtime::Ref<KivFldCommon::IKivManagedUICallback> adapter =
        kiv::runtime::New<KivManagedUiCallback>(AsHeaderType(new FrozenCallback(log)));
    adapter->HandleEvent(kiv::runtime::String(u"shown"));
    EXPECT_EQ(log.Entered(), (std::vector<std::string>{"HandleEvent", "data=shown"}));
    Dispose(*adapter);
    EXPECT_EQ(log.Entered(), (std::vector<std::string>{"HandleEvent", "data=shown", "~IKivManagedUiCallback"}));
}

TEST(HostInterfaceLayout, StartUiOnAnEmptyHandleDeletesBothThroughTheirFrozenDestructors) {
    SlotLog log;
    EXPECT_FALSE(KivManagedUi().StartUI(AsHeaderType(new FrozenCallback(log)), "data", nullptr,
                                        AsHeaderType(new FrozenCamera(log))));
    EXPECT_EQ(log.Entered(), (std::vector<std::string>{"~IKivManagedUiCallback", "~IKivCameraProvider"}));
}

}  // namespace
}  // namespace kiv::fld
