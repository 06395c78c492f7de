// KivCameraProvider: what the host camera receives from the hosted UI's calls, and when, where and
// how often the host camera is deleted, also while calls run on other threads.
#include "camera/camera_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KivFldCommon/IKivCameraProvider.hpp"
#include "camera/camera_callback_wrapper.hpp"
#include "frame_receiver.hpp"
#include "kiv/fld/camera.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/host_doubles.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::CameraLog;
using kiv::fld::testing::Gate;
using kiv::fld::testing::RecordingCamera;
using kiv::fld::testing::RecordingReceiver;
using kiv::runtime::New;
using kiv::runtime::Ref;
using CameraContract = KivFldCommon::IKivCameraProvider;

// The adapter takes ownership of a RecordingCamera that writes into log, so the log must outlive
// the adapter and any finalization of it. That is why each test collects pending finalizers before
// its log goes out of scope.
Ref<CameraContract> AdapterOver(CameraLog& log) {
    return New<KivCameraProvider>(std::make_unique<RecordingCamera>(log));
}

// The component side finds the release through the runtime's IDisposable, as a hosted UI does.
void Dispose(const Ref<CameraContract>& adapter) { adapter.Cast<kiv::runtime::IDisposable>()->Dispose(); }

// Reads the wrapper a callback shares, through the handle's protected member.
struct WrapperPeek : KivCameraProviderCallback {
    static const KivCameraProviderCallbackWrapper* Of(const KivCameraProviderCallback& callback) {
        // Naming &WrapperPeek::m_wrapper inside the derived struct is allowed, and it yields a
        // pointer to the base class's protected member. That pointer can then be applied to any
        // KivCameraProviderCallback, not only to a WrapperPeek.
        return (callback.*(&WrapperPeek::m_wrapper)).get();
    }
};
// Two callbacks that return the same pointer here share one wrapper. The tests compare these
// pointers to show that each start gets its own wrapper.
const KivCameraProviderCallbackWrapper* WrapperOf(const KivCameraProviderCallback& callback) {
    return WrapperPeek::Of(callback);
}

struct Operation {
    const char* name;
    std::function<void(CameraContract&)> call;
};

// Without this overload, gtest would print a parameter as raw bytes. With it, a failing
// parameterized test shows the operation's name.
void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

// Every camera operation of the component interface, as a hosted UI calls it.
std::vector<Operation> CameraOperations() {
    // This one list feeds both the exception test and the CameraAdapterDuringACall suite. An
    // operation added here is covered by both. StartCapturingFrames is called with a null receiver
    // and an interval of 40, and the count's result is discarded.
    return {
        {"StartCapturingFrames", [](CameraContract& camera) { camera.StartCapturingFrames(nullptr, 40); }},
        {"StopCapturingFrames", [](CameraContract& camera) { camera.StopCapturingFrames(); }},
        {"GetNumberOfCameras", [](CameraContract& camera) { static_cast<void>(camera.GetNumberOfCameras()); }},
        {"SwitchCamera", [](CameraContract& camera) { camera.SwitchCamera(); }},
    };
}

class CameraAdapter : public ::testing::Test {
protected:
    // The body runs before the members are destroyed. So the adapter is released and finalized
    // here, while m_log still exists.
    ~CameraAdapter() override {
        // The host camera reports into m_log: let every adapter end before the log does.
        m_adapter.Reset();
        // Finalization runs on the finalizer thread and can delete the RecordingCamera, which
        // writes into m_log. Waiting here keeps that write from landing after m_log is gone.
        kiv::runtime::CollectAndWaitForPendingFinalizers();
    }

    CameraLog m_log;
    // Members are initialized in declaration order, so m_log is already constructed when
    // AdapterOver takes a reference to it.
    Ref<CameraContract> m_adapter = AdapterOver(m_log);
};

TEST_F(CameraAdapter, StartCapturingFramesHandsTheCameraACallbackForTheReceiverAndTheInterval) {
    const Ref<RecordingReceiver> receiver = New<RecordingReceiver>();
    // The set covers zero, a negative value and both 32-bit extremes. Each one must reach the
    // camera as it stands, with no clamping or rejection.
    const std::int32_t intervals[] = {33, 0, -1, INT32_MIN, INT32_MAX};
    for (const std::int32_t interval : intervals) m_adapter->StartCapturingFrames(receiver, interval);

    ASSERT_EQ(m_log.intervals.size(), std::size(intervals));
    ASSERT_EQ(m_log.callbacks.size(), std::size(intervals));
    unsigned char frame[3] = {9, 8, 7};
    for (std::size_t i = 0; i < std::size(intervals); ++i) {
        SCOPED_TRACE(intervals[i]);
        EXPECT_EQ(m_log.intervals[i], intervals[i]);
        ASSERT_TRUE(m_log.callbacks[i]);
        // A callback that has a receiver tests true. With a null receiver it tests false, as shown
        // in the next test.
        EXPECT_TRUE(*m_log.callbacks[i]);
        // Frame i is sent through the i-th callback with length i. For example, at i = 2 the
        // receiver's third recorded frame must have length 2, so every callback forwards to the
        // same receiver in order.
        m_log.callbacks[i]->HandleFrame(static_cast<int>(i), frame);
        ASSERT_EQ(receiver->Frames().size(), i + 1) << "the callback forwards to the named receiver";
        EXPECT_EQ(receiver->Frames()[i].length, static_cast<std::int32_t>(i));
    }
}

TEST_F(CameraAdapter, StartCapturingFramesWithoutAReceiverStillCallsTheCamera) {
    m_adapter->StartCapturingFrames(nullptr, 100);
    EXPECT_EQ(m_log.Calls(), std::vector<std::string>{"StartCapturingFrames"});
    ASSERT_EQ(m_log.callbacks.size(), 1u);
    ASSERT_TRUE(m_log.callbacks[0]);
    // Even with no receiver, the camera is handed a real callback object. That object tests false.
    EXPECT_FALSE(*m_log.callbacks[0]);
    EXPECT_EQ(m_log.intervals, std::vector<int>{100});
}

TEST_F(CameraAdapter, EveryStartGivesADistinctCallbackWithAWrapperOfItsOwn) {
    std::atomic<int> receiverDestroyed{0};
    Ref<RecordingReceiver> receiver = New<RecordingReceiver>(&receiverDestroyed);
    m_adapter->StartCapturingFrames(receiver, 10);
    m_adapter->StartCapturingFrames(receiver, 10);
    // After this line, only the two callbacks hold the receiver. The destroyed counter then shows
    // how many references they kept.
    receiver.Reset();
    ASSERT_EQ(m_log.callbacks.size(), 2u);
    EXPECT_NE(m_log.callbacks[0].get(), m_log.callbacks[1].get());
    EXPECT_NE(WrapperOf(*m_log.callbacks[0]), WrapperOf(*m_log.callbacks[1]));

    m_log.callbacks[0].reset();
    EXPECT_TRUE(*m_log.callbacks[1]) << "destroying one callback leaves the other valid";
    EXPECT_EQ(receiverDestroyed, 0);
    m_log.callbacks[1].reset();
    // The receiver is destroyed only when the second callback goes. So each wrapper held its own
    // reference, and dropping the first did not release it.
    EXPECT_EQ(receiverDestroyed, 1) << "each callback held a reference of its own";
}

TEST(CameraAdapterResults, FalseFromTheCameraMakesNoDifferenceToTheHostedUi) {
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        CameraLog log;
        // log.result is the bool the recording camera returns from each operation. The adapter's
        // contract passes neither value back, and neither value raises.
        log.result = result;
        Ref<CameraContract> adapter = AdapterOver(log);
        EXPECT_NO_THROW(adapter->StartCapturingFrames(nullptr, 1));
        EXPECT_NO_THROW(adapter->StopCapturingFrames());
        EXPECT_NO_THROW(adapter->SwitchCamera());
        EXPECT_NO_THROW(adapter->SwitchCamera());
        // The adapter makes no retry or extra call after a false result. The calls arrive exactly
        // as issued.
        EXPECT_EQ(log.Calls(), (std::vector<std::string>{"StartCapturingFrames", "StopCapturingFrames", "SwitchCamera",
                                                         "SwitchCamera"}));
        Dispose(adapter);
        // Dispose deletes the camera once, whichever results it returned.
        EXPECT_EQ(log.deletion.Deletions(), 1);
    }
}

TEST(CameraAdapterResults, GetNumberOfCamerasReturnsTheCamerasCountUnchanged) {
    // Negative values and both int extremes come back unchanged. For example, -1 returns -1, so
    // the adapter does no range check.
    for (const int count : {0, 1, 3, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(count);
        CameraLog log;
        log.numberOfCameras = count;
        Ref<CameraContract> adapter = AdapterOver(log);
        EXPECT_EQ(adapter->GetNumberOfCameras(), count);
        Dispose(adapter);
    }
}

TEST_F(CameraAdapter, CameraExceptionsReachTheHostedUiAndLeaveTheAdapterWorking) {
    // When raise is set, every RecordingCamera operation throws std::runtime_error with this text.
    // The adapter must let it through unchanged.
    m_log.raise = "camera unplugged";
    for (const Operation& operation : CameraOperations()) {
        SCOPED_TRACE(operation.name);
        try {
            operation.call(*m_adapter);
            // This is reached only if the operation returned normally instead of throwing.
            ADD_FAILURE() << "the camera's exception did not arrive";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "camera unplugged");
        }
    }
    // Clearing raise and then counting cameras shows that four thrown calls left the adapter
    // usable.
    m_log.raise.clear();
    m_log.numberOfCameras = 2;
    EXPECT_EQ(m_adapter->GetNumberOfCameras(), 2);
    Dispose(m_adapter);
    EXPECT_EQ(m_log.deletion.Deletions(), 1) << "no call counted as running any more";
    // If a throwing call stayed counted as running, deletion would wait for a return that never
    // comes. Deletions would then stay at 0.
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
}

TEST_F(CameraAdapter, DisposeTwiceDeletesTheCameraOnceOnTheDisposingThread) {
    Dispose(m_adapter);
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    // Dispose deletes synchronously on the thread that calls it, not by handing the camera to the
    // finalizer.
    EXPECT_EQ(m_log.deletion.Thread(), std::this_thread::get_id());
    EXPECT_FALSE(m_log.deletion.OnFinalizerThread());
    Dispose(m_adapter);
    // The second Dispose finds the camera already gone and deletes nothing.
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
}

TEST_F(CameraAdapter, ReclaimingADisposedAdapterDeletesNothingMore) {
    Dispose(m_adapter);
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    // Finalizing the disposed adapter deletes nothing more. The single deletion recorded is still
    // the one Dispose made on the test thread.
    EXPECT_FALSE(m_log.deletion.OnFinalizerThread());
}

// Dispose ends the need for finalization: the last release then deletes the adapter at once, on
// the releasing thread, instead of leaving it pending for the finalizer thread.
TEST(CameraAdapterReclaim, TheLastReleaseDeletesADisposedAdapterAtOnceAndLeavesAnotherToTheFinalizer) {
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "not disposed");
        CameraLog log;
        Ref<CameraContract> adapter = AdapterOver(log);
        if (disposed) Dispose(adapter);
        // Draining earlier finalizations first keeps leftovers from shifting the live and pending
        // baselines.
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        const std::int64_t live = kiv::runtime::Object::LiveCount();
        const std::size_t pending = kiv::runtime::PendingFinalizationCount();
        adapter.Reset();
        // Traced for disposed: Reset frees the adapter at once, so LiveCount drops by 1 and
        // nothing is queued. For not disposed: LiveCount is unchanged and the pending count rises
        // by 1.
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), disposed ? live - 1 : live);
        EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), disposed ? pending : pending + 1);
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), live - 1);
        EXPECT_EQ(log.deletion.Deletions(), 1);
        // Only the adapter that was not disposed has its camera deleted on the finalizer thread.
        EXPECT_EQ(log.deletion.OnFinalizerThread(), !disposed);
    }
}

TEST_F(CameraAdapter, AnAdapterNeverReleasedDeletesTheCameraOnTheFinalizerThread) {
    // A completed call leaves nothing that keeps the adapter alive or blocks its finalization.
    m_adapter->SwitchCamera();
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_TRUE(m_log.deletion.OnFinalizerThread());
    EXPECT_NE(m_log.deletion.Thread(), std::this_thread::get_id());
}

// Neither Dispose nor finalization sends StopCapturingFrames. In both logs the only call recorded
// is the start.
TEST_F(CameraAdapter, ReleaseDoesNotStopCapture) {
    m_adapter->StartCapturingFrames(nullptr, 5);
    Dispose(m_adapter);
    CameraLog finalizedLog;
    Ref<CameraContract> finalized = AdapterOver(finalizedLog);
    finalized->StartCapturingFrames(nullptr, 5);
    finalized.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();

    for (CameraLog* log : {&m_log, &finalizedLog}) {
        EXPECT_EQ(log->deletion.Deletions(), 1);
        EXPECT_EQ(log->Calls(), std::vector<std::string>{"StartCapturingFrames"});
    }
}

TEST_F(CameraAdapter, AfterReleaseNothingIsCreatedOrCalled) {
    Dispose(m_adapter);
    std::atomic<int> receiverDestroyed{0};
    Ref<RecordingReceiver> receiver = New<RecordingReceiver>(&receiverDestroyed);
    // After Dispose the calls return quietly and never reach the deleted camera.
    EXPECT_NO_THROW(m_adapter->StartCapturingFrames(receiver, 30));
    EXPECT_NO_THROW(m_adapter->StopCapturingFrames());
    EXPECT_NO_THROW(m_adapter->SwitchCamera());
    // A disposed adapter reports zero cameras instead of asking the camera.
    EXPECT_EQ(m_adapter->GetNumberOfCameras(), 0);
    receiver.Reset();
    // StartCapturingFrames after Dispose built no callback around the receiver. So this Reset
    // drops the receiver's last reference.
    EXPECT_EQ(receiverDestroyed, 1) << "no frame callback holds the receiver";
    EXPECT_TRUE(m_log.Calls().empty());
    EXPECT_TRUE(m_log.callbacks.empty());
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
}

// Without a host camera nothing is there to call or delete: no frame callback is made (the
// receiver is kept by nobody), no component object is created, Dispose deletes nothing (the adapter
// lives on while referenced), and the adapter itself is reclaimed like any other.
TEST(CameraAdapterWithoutCamera, DoesNothingAndReleasesNothing) {
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "not disposed");
        // Collecting at the start of each round keeps the previous round's adapter out of the
        // baseline.
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        const std::int64_t baseline = kiv::runtime::Object::LiveCount();
        std::atomic<int> receiverDestroyed{0};
        Ref<RecordingReceiver> receiver = New<RecordingReceiver>(&receiverDestroyed);
        // The adapter is built with no host camera at all.
        Ref<CameraContract> adapter = New<KivCameraProvider>(nullptr);
        EXPECT_NO_THROW(adapter->StartCapturingFrames(receiver, 30));
        EXPECT_NO_THROW(adapter->StopCapturingFrames());
        EXPECT_NO_THROW(adapter->SwitchCamera());
        EXPECT_EQ(adapter->GetNumberOfCameras(), 0);
        if (disposed) {
            EXPECT_NO_THROW(Dispose(adapter));
            EXPECT_NO_THROW(Dispose(adapter));
        }
        // Traced: the baseline plus one receiver plus one adapter. A callback or wrapper, if
        // counted here, would push this past baseline + 2.
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), baseline + 2) << "only the receiver and the adapter";
        receiver.Reset();
        EXPECT_EQ(receiverDestroyed, 1) << "something still holds the receiver";
        const std::size_t pending = kiv::runtime::PendingFinalizationCount();
        adapter.Reset();
        // Disposed: the adapter is freed by Reset, giving baseline. Not disposed: it stays live
        // and queued, giving baseline + 1 and pending + 1.
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), disposed ? baseline : baseline + 1);
        EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), disposed ? pending : pending + 1);
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), baseline);
    }
}

// The two promises for calls on other threads: Dispose during a call, and the hosted UI dropping
// its last reference during a call. The camera's operation blocks until the test opens the gate.
class CameraAdapterDuringACall : public ::testing::TestWithParam<Operation> {
protected:
    ~CameraAdapterDuringACall() override {
        // The gate is opened before joining. Otherwise a test that fails before FinishCall would
        // leave the caller blocked and the join would hang.
        m_gate.Open();
        if (m_caller.joinable()) m_caller.join();
        m_adapter.Reset();
        kiv::runtime::CollectAndWaitForPendingFinalizers();
    }

    // Starts the operation on a thread of its own, through a plain pointer like a hosted UI that
    // may drop its reference meanwhile, and waits until the camera is inside it.
    void StartBlockedCall() {
        // With the gate set, each recording-camera operation counts an arrival and then blocks
        // until the gate opens.
        m_log.gate = &m_gate;
        // The thread captures only a raw pointer, so it holds no reference. A test can then drop
        // the last Ref while the call is still running.
        CameraContract* adapter = m_adapter.Get();
        m_caller = std::thread([adapter, call = GetParam().call] { call(*adapter); });
        // Returning only once the camera is inside the operation makes sure that Dispose or Reset
        // happens during the call, not before it.
        m_gate.WaitForArrivals(1);
    }

    std::thread::id FinishCall() {
        // The id is read before join, because a joined std::thread reports a default id.
        const std::thread::id caller = m_caller.get_id();
        m_gate.Open();
        m_caller.join();
        return caller;
    }

    Gate m_gate;
    CameraLog m_log;
    Ref<CameraContract> m_adapter = AdapterOver(m_log);
    std::thread m_caller;
};

TEST_P(CameraAdapterDuringACall, DisposeLeavesTheCameraToTheCallWhichDeletesItOnReturn) {
    StartBlockedCall();
    Dispose(m_adapter);
    Dispose(m_adapter);
    // Both Dispose calls return while the operation is blocked. Neither one deletes the camera
    // under the running call.
    EXPECT_EQ(m_log.deletion.Deletions(), 0) << "deleted while its operation was running";
    const std::thread::id caller = FinishCall();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
    // The deferred deletion happens on the caller's thread as its operation returns, not on the
    // disposing thread.
    EXPECT_EQ(m_log.deletion.Thread(), caller) << "the last one out deletes";
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    // Finalizing the adapter later finds the camera gone and deletes nothing more.
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
}

TEST_P(CameraAdapterDuringACall, DroppingTheLastReferenceDefersFinalizationUntilTheCallReturns) {
    StartBlockedCall();
    m_adapter.Reset();
    // Even a full collection cannot finalize the adapter while a call is inside it.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 0) << "finalized while its operation was running";
    FinishCall();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
    // Without Dispose, the deletion stays with the finalizer thread once the call has returned.
    EXPECT_TRUE(m_log.deletion.OnFinalizerThread());
}

TEST_P(CameraAdapterDuringACall, DisposeAndDroppingTheLastReferenceDuringTheCall) {
    StartBlockedCall();
    Dispose(m_adapter);
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 0);
    const std::thread::id caller = FinishCall();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
    // When Dispose came first, the returning call deletes the camera itself. The later
    // finalization has nothing left to delete.
    EXPECT_EQ(m_log.deletion.Thread(), caller);
}

// The name generator gives tests names such as
// DisposeAndDroppingTheLastReferenceDuringTheCall/SwitchCamera, one for each entry of
// CameraOperations.
INSTANTIATE_TEST_SUITE_P(EveryOperation, CameraAdapterDuringACall, ::testing::ValuesIn(CameraOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

TEST(CameraAdapterConcurrency, CallsRacingWithDisposeNeverOutliveTheCameraAndSeeItGoOnce) {
    constexpr int kCallers = 3;
    // 3 callers times 3000 calls gives 9000 counts that race with the single Dispose.
    constexpr int kCallsPerCaller = 3000;
    CameraLog log;
    log.numberOfCameras = 2;
    Ref<CameraContract> adapter = AdapterOver(log);
    std::atomic<int> started{0};
    std::atomic<bool> monotonic{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // Each caller holds its own Ref copy, so the adapter stays alive and callable after
        // Dispose. Only the camera goes away.
        callers.emplace_back([&, keep = adapter] {
            ++started;
            bool released = false;
            for (int i = 0; i < kCallsPerCaller; ++i) {
                const int count = keep->GetNumberOfCameras();
                // Before release every count must be 2, and after release it must be 0. Reading 2
                // after any 0, or any other value, clears monotonic.
                if (count == 0)
                    released = true;
                else if (released || count != 2)
                    monotonic = false;
            }
        });
    }
    while (started < kCallers) std::this_thread::yield();
    // Dispose runs only after every caller has started, so it lands among calls that are in
    // progress.
    Dispose(adapter);
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(log.deletion.Deletions(), 1);
    EXPECT_EQ(log.deletion.CallsInProgressAtDeletion(), 0);
    EXPECT_TRUE(monotonic) << "a call found the camera again after it had been released";
    // The disposed adapter still answers, now with zero cameras.
    EXPECT_EQ(adapter->GetNumberOfCameras(), 0);
    adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(log.deletion.Deletions(), 1);
}

}  // namespace
}  // namespace kiv::fld
