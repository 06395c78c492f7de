// The bridge's adapters as a .NET UI holds them: events and camera calls reach the host objects,
// host failures come back to the UI as .NET exceptions, each host object is deleted exactly once,
// at Dispose on the disposing thread or when the runtime finalizes the adapter on its finalizer
// thread, never before StartUI returns; and frames from native camera threads reach a C# receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/collector.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "support/host_doubles.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::fld::testing::CameraLog;
using kiv::fld::testing::EventLog;
using kiv::fld::testing::RecordingCamera;
using kiv::fld::testing::RecordingUiCallback;

// KIVFLD_CLR_HOST_TEST_COMPONENTS is a build-supplied path. The KivFldHostTests folder under it is
// added to probing for the fixture's lifetime.
const fs::path kComponents = KIVFLD_CLR_HOST_TEST_COMPONENTS;
// The string is an assembly-qualified type name: the type first, then its assembly.
constexpr const char* kScript = "KivFldHostTests.Script, KivFldHostTests";

template <class Function>
Function Script(const char* method) {
    // The entry point is cast to the signature the caller names. Calling it through a type that
    // differs from the managed method's actual signature is undefined behaviour.
    return reinterpret_cast<Function>(kiv::runtime::dotnet::ManagedFunction(kScript, method));
}

// What the UI's call raised, as "Type: message", or nothing.
std::optional<std::string> Outcome(char* failure) {
    // A null result means the UI's call raised nothing.
    if (!failure) return std::nullopt;
    std::string text(failure);
    // The caller owns the returned text. It is copied out and then released with std::free.
    std::free(failure);
    return text;
}

std::optional<std::string> SendEvent(const std::string& text) {
    // The length is passed explicitly, so the script reads exactly these bytes, including
    // multi-byte UTF-8.
    return Outcome(Script<char* (*)(const char*, int)>("SendEvent")(text.data(), static_cast<int>(text.size())));
}
std::optional<std::string> DisposeEvents() { return Outcome(Script<char* (*)()>("DisposeEvents")()); }
std::optional<std::string> DisposeCamera() { return Outcome(Script<char* (*)()>("DisposeCamera")()); }
void LetGo() { Script<void (*)()>("LetGo")(); }
std::optional<std::string> UseCamera(int operation, int* count = nullptr) {
    int ignored = 0;
    // A dummy is passed when the caller does not want the count, so the script always has
    // somewhere to write it.
    return Outcome(Script<char* (*)(int, int*)>("UseCamera")(operation, count ? count : &ignored));
}
// These values are passed to UseCamera as plain ints and select the operation: 0 through 3 in this
// order.
enum CameraOperation { kStart, kStop, kCount, kSwitch };

class AdaptersOnDotnet : public ::testing::Test {
protected:
    // Each test starts with StartUI allowed. The AUiWhoseStartUiRaises test turns refusal on.
    AdaptersOnDotnet() { Script<void (*)(int)>("RefuseToStart")(0); }
    ~AdaptersOnDotnet() override {
        // LetGo drops the adapters the script holds. The collection that follows finalizes them,
        // so any host object still writing into m_events or m_camera is deleted before those logs
        // are.
        LetGo();
        kiv::runtime::CollectAndWaitForPendingFinalizers();
    }

    bool Start(bool withCamera = true) {
        return m_ui.StartUI(std::make_unique<RecordingUiCallback>(m_events), "data", nullptr,
                            withCamera ? std::make_unique<RecordingCamera>(m_camera) : nullptr);
    }

    // Declared before m_ui, so the probing folder and the class redirect are already in place when
    // CreateInstance runs.
    const kiv::runtime::testing::ScopedProbingFolders m_folders{{kComponents / "KivFldHostTests"}};
    // For the fixture's lifetime, the managed UI class is redirected to
    // KivFldHostTests.ScriptedUi.
    const kiv::runtime::testing::ScopedClassRedirect m_redirect{"KivFldInfoBoxManagedUI",
                                                                "KivFldCommon.KivFldInfoBoxManagedUI",
                                                                "KivFldHostTests", "KivFldHostTests.ScriptedUi"};
    kiv::fld::InfoBoxManagedUi m_ui = kiv::fld::InfoBoxManagedUi::CreateInstance();
    EventLog m_events;
    CameraLog m_camera;
};

TEST_F(AdaptersOnDotnet, EventsReachTheHostAndItsFailureReturnsToTheUiThenTheNextEventArrives) {
    ASSERT_TRUE(m_ui);
    ASSERT_TRUE(Start());
    EXPECT_EQ(SendEvent("shown"), std::nullopt);
    m_events.raise = "the host refused the event";
    // A host failure reaches the UI as a .NET Exception carrying the host's message, formatted by
    // Outcome as "Type: message".
    EXPECT_EQ(SendEvent("changed:a=1"), "Exception: the host refused the event");
    m_events.raise.clear();
    // The UTF-8 bytes reach the host unchanged.
    EXPECT_EQ(SendEvent("closed \xC3\xA9t\xC3\xA9"), std::nullopt);
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"shown", "changed:a=1", "closed \xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(m_events.deletion.Deletions(), 0);
}

TEST_F(AdaptersOnDotnet, DisposeDeletesEachHostObjectOnceOnTheDisposingThreadAndLaterCallsDoNothing) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(DisposeEvents(), std::nullopt);
    EXPECT_EQ(DisposeCamera(), std::nullopt);
    for (const auto* deletion : {&m_events.deletion, &m_camera.deletion}) {
        EXPECT_EQ(deletion->Deletions(), 1);
        EXPECT_EQ(deletion->Thread(), std::this_thread::get_id());
    }
    EXPECT_EQ(DisposeEvents(), std::nullopt) << "a second Dispose does nothing";
    // After Dispose the event is dropped quietly. The empty event log checked below confirms that
    // "late" never arrived.
    EXPECT_EQ(SendEvent("late"), std::nullopt);
    int count = -1;
    EXPECT_EQ(UseCamera(kCount, &count), std::nullopt);
    EXPECT_EQ(count, 0) << "a released camera counts no cameras";
    LetGo();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    // Finalizing the disposed adapters deletes nothing more.
    EXPECT_EQ(m_events.deletion.Deletions(), 1);
    EXPECT_EQ(m_camera.deletion.Deletions(), 1);
    EXPECT_TRUE(m_events.Events().empty());
}

TEST_F(AdaptersOnDotnet, AdaptersTheUiLetsGoOfAreFinalizedOnTheFinalizerThreadDeletingEachHostObjectOnce) {
    ASSERT_TRUE(Start());
    LetGo();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    for (const auto* deletion : {&m_events.deletion, &m_camera.deletion}) {
        EXPECT_EQ(deletion->Deletions(), 1);
        EXPECT_TRUE(deletion->OnFinalizerThread());
        EXPECT_NE(deletion->Thread(), std::this_thread::get_id());
    }
}

// StartUI returns false, yet the script's adapters still reference both host objects. So only
// their finalization deletes them.
TEST_F(AdaptersOnDotnet, AUiWhoseStartUiRaisesDeletesNeitherBeforeItReturnsBothWhenTheAdaptersAreReclaimed) {
    Script<void (*)(int)>("RefuseToStart")(1);
    EXPECT_FALSE(Start());
    EXPECT_EQ(m_events.deletion.Deletions(), 0);
    EXPECT_EQ(m_camera.deletion.Deletions(), 0);
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    for (const auto* deletion : {&m_events.deletion, &m_camera.deletion}) {
        EXPECT_EQ(deletion->Deletions(), 1);
        EXPECT_TRUE(deletion->OnFinalizerThread());
    }
}

TEST_F(AdaptersOnDotnet, DisposeRacingEventsOnOtherThreadsDeletesTheHostOnceAndNeverDuringItsCall) {
    // Over the rounds the sleep grows from 0 to 950 microseconds, so Dispose lands at different
    // points in the senders' runs.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EventLog events;
        ASSERT_TRUE(m_ui.StartUI(std::make_unique<RecordingUiCallback>(events), "data", nullptr, nullptr));
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                // Results are ignored because events sent after Dispose return quietly.
                for (int i = 0; i < 200; ++i) SendEvent("tick");
            });
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        EXPECT_EQ(DisposeEvents(), std::nullopt);
        for (auto& sender : senders) sender.join();
        LetGo();
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(events.deletion.Deletions(), 1);
        // A deletion made while a SendEvent call was inside the host would record a nonzero count
        // here.
        EXPECT_EQ(events.deletion.CallsInProgressAtDeletion(), 0);
    }
}

TEST_F(AdaptersOnDotnet, CameraOperationsReachTheHostCameraAndItsFailuresTheUi) {
    ASSERT_TRUE(Start());
    m_camera.numberOfCameras = 2;
    EXPECT_EQ(UseCamera(kStart), std::nullopt);
    int count = 0;
    EXPECT_EQ(UseCamera(kCount, &count), std::nullopt);
    EXPECT_EQ(count, 2);
    m_camera.raise = "lens cap on";
    EXPECT_EQ(UseCamera(kSwitch), "Exception: lens cap on");
    m_camera.raise.clear();
    EXPECT_EQ(UseCamera(kStop), std::nullopt);
    EXPECT_EQ(m_camera.Calls(), (std::vector<std::string>{"StartCapturingFrames", "GetNumberOfCameras", "SwitchCamera",
                                                          "StopCapturingFrames"}));
    // 40 is the interval the script passes to StartCapturingFrames.
    EXPECT_EQ(m_camera.intervals, std::vector<int>{40});
}

TEST_F(AdaptersOnDotnet, FramesFromNativeThreadsThatComeAndGoReachTheReceiverAndARaisingReceiverLosesNoLaterFrame) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(UseCamera(kStart), std::nullopt);
    ASSERT_EQ(m_camera.callbacks.size(), 1u);
    // This reference stays valid while m_camera holds the callback, which is until the fixture
    // ends.
    kiv::fld::KivCameraProviderCallback& frames = *m_camera.callbacks[0];
    unsigned char frame[32] = {};
    // Each camera thread is new to the runtime, delivers frames and ends.
    for (int thread = 0; thread < 4; ++thread)
        std::thread([&] {
            for (int i = 0; i < 25; ++i) frames.HandleFrame(sizeof frame, frame);
        }).join();
    EXPECT_EQ(Script<int (*)()>("ReceivedFrames")(), 100);
    Script<void (*)(int)>("ReceiverRaises")(1);
    // The receiver raises here, but HandleFrame itself does not throw back into the native caller.
    frames.HandleFrame(sizeof frame, frame);
    Script<void (*)(int)>("ReceiverRaises")(0);
    frames.HandleFrame(sizeof frame, frame);
    // Traced: 100 + the raising frame + the next frame = 102. So the frame that raised was counted
    // too, and the frame after it was not lost.
    EXPECT_EQ(Script<int (*)()>("ReceivedFrames")(), 102);
    frames.HandleError(
        "sensor \xC3\xBC"
        "berhitzt");
    EXPECT_EQ(Outcome(Script<char* (*)()>("ReceivedError")()),
              "sensor \xC3\xBC"
              "berhitzt");
}

}  // namespace
