// How long the frame path keeps its objects: a frame receiver that makes the host camera let go of
// the frame callback from inside its own call, and camera adapter calls that begin after the
// adapter's last reference is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KivFldCommon/IKivCameraProvider.hpp"
#include "KivFldCommon/IKivCameraProviderCallback.hpp"
#include "camera/camera_callback_wrapper.hpp"
#include "camera/camera_provider.hpp"
#include "kiv/fld/camera.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/host_doubles.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::CameraLog;
using kiv::fld::testing::DeletionRecord;
using kiv::fld::testing::RecordingCamera;
using kiv::fld::testing::RunningCall;
using kiv::runtime::New;
using kiv::runtime::Ref;
using CameraContract = KivFldCommon::IKivCameraProvider;

// What a StoppingReceiver saw; outlives it.
struct ReceiverLog {
    std::atomic<int> callsInProgress{0};
    std::atomic<int> frames{0};
    std::atomic<int> errors{0};
    DeletionRecord deletion;
};

// A frame receiver that stops capture through the camera adapter from inside each of its calls,
// as a hosted UI does when it has what it wanted. After that it touches nothing of its own.
class StoppingReceiver final : public KivFldCommon::IKivCameraProviderCallback {
public:
    StoppingReceiver(ReceiverLog& log, Ref<CameraContract> camera) : m_log(log), m_camera(std::move(camera)) {}
    ~StoppingReceiver() override { m_log.deletion.Record(m_log.callsInProgress.load()); }

    void HandleFrame(std::int32_t, kiv::runtime::PointerValue) override {
        ReceiverLog& log = m_log;
        const RunningCall running(log.callsInProgress);
        ++log.frames;
        const Ref<CameraContract> camera = m_camera;
        camera->StopCapturingFrames();
    }
    void HandleError(const kiv::runtime::String&) override {
        ReceiverLog& log = m_log;
        const RunningCall running(log.callsInProgress);
        ++log.errors;
        const Ref<CameraContract> camera = m_camera;
        camera->StopCapturingFrames();
    }

private:
    ReceiverLog& m_log;
    Ref<CameraContract> m_camera;
};

// How a host camera lets go of the frame callback it holds when capture stops.
enum class LetGo { Destroy, AssignEmpty, MoveOutAndDrop, DestroyWhileACopyDiesElsewhere };

// A host camera that holds one frame callback, delivers through it, and lets go of it on stop.
class LettingGoCamera final : public IKivCameraProvider {
public:
    explicit LettingGoCamera(LetGo letGo) : m_letGo(letGo) {}

    bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback> callbackHandler, int) override {
        m_callback = std::move(callbackHandler);
        // A copy for a second camera thread, which drops it when told.
        if (m_letGo == LetGo::DestroyWhileACopyDiesElsewhere)
            m_copy = std::make_unique<KivCameraProviderCallback>(*m_callback);
        return true;
    }
    bool StopCapturingFrames() override {
        switch (m_letGo) {
            case LetGo::Destroy:
                m_callback.reset();
                break;
            case LetGo::AssignEmpty:
                *m_callback = KivCameraProviderCallback();
                break;
            case LetGo::MoveOutAndDrop: {
                const KivCameraProviderCallback dropped = std::move(*m_callback);
                break;
            }
            case LetGo::DestroyWhileACopyDiesElsewhere:
                m_callback.reset();
                std::thread([copy = std::move(m_copy)]() mutable { copy.reset(); }).join();
                break;
        }
        return true;
    }
    int GetNumberOfCameras() override { return 1; }
    bool SwitchCamera() override { return true; }

    void DeliverFrame() {
        static unsigned char frame[4];
        m_callback->HandleFrame(sizeof frame, frame);
    }
    void DeliverError() { m_callback->HandleError("sensor lost"); }

private:
    LetGo m_letGo;
    std::unique_ptr<KivCameraProviderCallback> m_callback;
    std::unique_ptr<KivCameraProviderCallback> m_copy;
};

struct LetGoCase {
    const char* name;
    LetGo letGo;
    bool frame;  // else an error
};

void PrintTo(const LetGoCase& c, std::ostream* os) { *os << c.name; }

class ReceiverStoppingCapture : public ::testing::TestWithParam<LetGoCase> {};

// The receiver's only strong reference is the frame callback's; the host camera drops that from
// inside the receiver's call. The receiver must live until its call has returned.
TEST_P(ReceiverStoppingCapture, TheReceiverOutlivesItsCallAndEndsOnceAfterIt) {
    auto owned = std::make_unique<LettingGoCamera>(GetParam().letGo);
    LettingGoCamera& camera = *owned;
    const Ref<CameraContract> adapter = New<KivCameraProvider>(std::move(owned));
    ReceiverLog log;
    adapter->StartCapturingFrames(New<StoppingReceiver>(log, adapter), 33);
    ASSERT_EQ(log.deletion.Deletions(), 0) << "the frame callback keeps the receiver";

    if (GetParam().frame)
        camera.DeliverFrame();
    else
        camera.DeliverError();

    EXPECT_EQ(log.frames + log.errors, 1) << "the call reached the receiver";
    EXPECT_EQ(log.deletion.Deletions(), 1) << "the receiver ended once the camera had let go";
    EXPECT_EQ(log.deletion.CallsInProgressAtDeletion(), 0) << "the receiver was deleted inside its own call";
    adapter.Cast<kiv::runtime::IDisposable>()->Dispose();
}

INSTANTIATE_TEST_SUITE_P(EveryWayToLetGo, ReceiverStoppingCapture,
                         ::testing::Values(LetGoCase{"FrameCallbackDestroyed", LetGo::Destroy, true},
                                           LetGoCase{"FrameCallbackAssignedEmpty", LetGo::AssignEmpty, true},
                                           LetGoCase{"FrameCallbackMovedOutAndDropped", LetGo::MoveOutAndDrop, true},
                                           LetGoCase{"FrameCallbackDestroyedWhileItsCopyDiesOnAnotherThread",
                                                     LetGo::DestroyWhileACopyDiesElsewhere, true},
                                           LetGoCase{"ErrorCallbackDestroyed", LetGo::Destroy, false},
                                           LetGoCase{"ErrorCallbackDestroyedWhileItsCopyDiesOnAnotherThread",
                                                     LetGo::DestroyWhileACopyDiesElsewhere, false}),
                         [](const ::testing::TestParamInfo<LetGoCase>& info) { return std::string(info.param.name); });

// A receiver that reaches itself again through a second callback from inside its first call, and
// drops both callbacks from inside the inner call: it must last until the outer call ends.
TEST(ReceiverStoppingCaptureNested, TheReceiverOutlivesTheOutermostCall) {
    ReceiverLog log;
    std::vector<std::unique_ptr<KivCameraProviderCallback>> callbacks;
    class Reentering final : public KivFldCommon::IKivCameraProviderCallback {
    public:
        Reentering(ReceiverLog& log, std::vector<std::unique_ptr<KivCameraProviderCallback>>& callbacks)
            : m_log(log), m_callbacks(callbacks) {}
        ~Reentering() override { m_log.deletion.Record(m_log.callsInProgress.load()); }
        void HandleFrame(std::int32_t depth, kiv::runtime::PointerValue) override {
            ReceiverLog& log = m_log;
            auto& callbacks = m_callbacks;
            const RunningCall running(log.callsInProgress);
            ++log.frames;
            if (depth == 0)
                callbacks[1]->HandleFrame(1, 0);
            else
                callbacks.clear();
        }
        void HandleError(const kiv::runtime::String&) override {}

    private:
        ReceiverLog& m_log;
        std::vector<std::unique_ptr<KivCameraProviderCallback>>& m_callbacks;
    };
    Ref<KivFldCommon::IKivCameraProviderCallback> receiver = New<Reentering>(log, callbacks);
    for (int i = 0; i < 2; ++i)
        callbacks.push_back(
            std::make_unique<KivCameraProviderCallback>(std::make_shared<KivCameraProviderCallbackWrapper>(receiver)));
    receiver.Reset();

    callbacks[0]->HandleFrame(0, 0);

    EXPECT_EQ(log.frames, 2);
    EXPECT_EQ(log.deletion.Deletions(), 1);
    EXPECT_EQ(log.deletion.CallsInProgressAtDeletion(), 0) << "deleted while a call on it was still running";
}

// ---- A camera adapter call that begins after the adapter's last reference is gone ----

struct AdapterOperation {
    const char* name;
    std::function<void(CameraContract&)> call;
};

void PrintTo(const AdapterOperation& operation, std::ostream* os) { *os << operation.name; }

class LateAdapterCall : public ::testing::TestWithParam<AdapterOperation> {};

// A hosted UI that calls through a pointer it no longer holds is at fault, but the adapter, already
// on its way to finalization, must refuse the call rather than be queued and deleted twice.
TEST_P(LateAdapterCall, IsRefusedAndTheCameraIsDeletedOnceByFinalization) {
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    CameraLog log;
    Ref<CameraContract> adapter = New<KivCameraProvider>(std::make_unique<RecordingCamera>(log));
    CameraContract* const stale = adapter.Get();
    adapter.Reset();
    ASSERT_EQ(log.deletion.Deletions(), 0) << "waiting for finalization";

    try {
        GetParam().call(*stale);
        ADD_FAILURE() << "the late call was accepted";
    } catch (const kiv::runtime::InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A component object was called after its last reference had been released.");
    }
    EXPECT_TRUE(log.Calls().empty()) << "the host camera was called";
    EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), 1u) << "queued for finalization once";

    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(log.deletion.Deletions(), 1);
    EXPECT_TRUE(log.deletion.OnFinalizerThread());
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, LateAdapterCall,
    ::testing::Values(AdapterOperation{"StartCapturingFrames",
                                       [](CameraContract& camera) { camera.StartCapturingFrames(nullptr, 1); }},
                      AdapterOperation{"StopCapturingFrames",
                                       [](CameraContract& camera) { camera.StopCapturingFrames(); }},
                      AdapterOperation{"GetNumberOfCameras",
                                       [](CameraContract& camera) { static_cast<void>(camera.GetNumberOfCameras()); }},
                      AdapterOperation{"SwitchCamera", [](CameraContract& camera) { camera.SwitchCamera(); }}),
    [](const ::testing::TestParamInfo<AdapterOperation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::fld
