// The global heap running out (the global operator new raising std::bad_alloc), not the runtime's
// allocator, at each global allocation of: the UI factories, the camera adapter's
// StartCapturingFrames and the event adapter's HandleEvent. Each failure ends as the contract says
// (an empty handle; a failure raised to the component caller), leaks no component object, and
// loses or deletes no host object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "camera/camera_provider.hpp"
#include "reliability_fixture.hpp"
#include "support/counting_allocator.hpp"
#include "ui/managed_ui_callback.hpp"

namespace kiv::fld::testing {
namespace {

using kiv::runtime::New;
using kiv::runtime::Ref;

// The highest number of global allocations tried per operation. An operation that still fails
// after this many fails the EXPECT_LT and EXPECT_EQ checks.
constexpr std::size_t kAllocationLimit = 64;

/// What one attempt ended in. Outcomes are literals, so that recording one allocates nothing.
struct Attempt {
    // Always a string literal, so setting it allocates nothing while the failure is armed.
    const char* outcome;
    /// Whether the armed allocation failure happened.
    bool failed;
};

// Lets `succeeding` global allocations through and makes the next one throw std::bad_alloc, runs
// the operation, and turns each kind of exception into a fixed literal. For example, succeeding =
// 0 makes the first allocation fail.
template <class Operation>
Attempt WithGlobalAllocationFailingAfter(std::size_t succeeding, Operation&& operation) {
    const char* outcome = nullptr;
    FailGlobalAllocationAfter(succeeding);
    try {
        outcome = operation();
    } catch (const kiv::runtime::OutOfMemoryError&) {
        outcome = "OutOfMemoryError";
    } catch (const std::bad_alloc&) {
        outcome = "std::bad_alloc";
    } catch (...) {
        outcome = "another exception";
    }
    // The failure is cancelled before anything else can allocate, and
    // CancelGlobalAllocationFailure returns false when the armed failure has already fired.
    const bool failed = !CancelGlobalAllocationFailure();
    return {outcome, failed};
}

std::int64_t LiveAfterCollection() {
    // Collects and runs pending finalizers first, so that unreachable component objects are not
    // counted as live.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    return kiv::runtime::Object::LiveCount();
}

/// What a quiet host object saw; outlives it.
struct QuietLog {
    int calls = 0;
    std::size_t lastLength = 0;
    int deletions = 0;
    // Holds the frame callback the camera was given, which keeps the receiver referenced until the
    // test resets it.
    std::unique_ptr<KivCameraProviderCallback> kept;
};

// Host objects whose operations allocate nothing, so that every global allocation counted is the
// bridge's.
class QuietCamera final : public IKivCameraProvider {
public:
    explicit QuietCamera(QuietLog& log) : m_log(log) {}
    // Must stay 0 while the adapter lives and become 1 after it is disposed, so no host object is
    // deleted early or lost.
    ~QuietCamera() override { ++m_log.deletions; }
    bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback> callbackHandler, int) override {
        ++m_log.calls;
        m_log.kept = std::move(callbackHandler);
        return true;
    }
    bool StopCapturingFrames() override { return true; }
    int GetNumberOfCameras() override { return 1; }
    bool SwitchCamera() override { return true; }

private:
    QuietLog& m_log;
};

class QuietCallback final : public IKivManagedUiCallback {
public:
    explicit QuietCallback(QuietLog& log) : m_log(log) {}
    ~QuietCallback() override { ++m_log.deletions; }
    void HandleEvent(const std::string& data) override {
        ++m_log.calls;
        m_log.lastLength = data.size();
    }

private:
    QuietLog& m_log;
};

// Disposing the adapter through IDisposable is what deletes its host object, as the deletion
// counts checked after each Dispose show.
void Dispose(const Ref<kiv::runtime::Object>& adapter) { adapter.Cast<kiv::runtime::IDisposable>()->Dispose(); }

using GlobalAllocationFailure = ReliabilityTest;

// For each UI kind, allocation 1, then 2, and so on is made to fail until a run completes with no
// failure. The count where the loop stops is the number of global allocations CreateInstance
// makes: with 3, the runs with succeeding 0, 1 and 2 fail, and the run with 3 succeeds and breaks
// the loop.
TEST_F(GlobalAllocationFailure, UiFactories_EachGlobalAllocationFailing_EmptyHandleNothingEscapesNothingLeaks) {
    struct Kind {
        const char* name;
        bool (*create)();
    };
    const Kind kinds[] = {
        {"InfoBoxManagedUi", [] { return bool(InfoBoxManagedUi::CreateInstance()); }},
        {"RegisterBoxManagedUi", [] { return bool(RegisterBoxManagedUi::CreateInstance()); }},
        {"SettingsManagedUi", [] { return bool(SettingsManagedUi::CreateInstance()); }},
        {"MapAreasManagedUi", [] { return bool(MapAreasManagedUi::CreateInstance()); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::int64_t baseline = LiveAfterCollection();
        std::size_t succeeding = 0;
        for (; succeeding < kAllocationLimit; ++succeeding) {
            SCOPED_TRACE(::testing::Message() << "global allocation " << succeeding + 1 << " fails");
            const Attempt attempt = WithGlobalAllocationFailingAfter(
                succeeding, [&] { return kind.create() ? "valid handle" : "empty handle"; });
            // The handle must be empty exactly when the armed failure fired.
            EXPECT_STREQ(attempt.outcome, attempt.failed ? "empty handle" : "valid handle");
            EXPECT_EQ(LiveAfterCollection(), baseline) << "component objects leaked";
            if (!attempt.failed) break;
        }
        EXPECT_GE(succeeding, 1u) << "the wrapper's make_shared was not among the allocations";
        EXPECT_LT(succeeding, kAllocationLimit);
        std::cout << "[ global allocations ] " << kind.name << "::CreateInstance: " << succeeding << "\n";
    }
}

TEST(GlobalAllocationFailureInAdapters, StartCapturingFrames_EachGlobalAllocationFailing_RaisesAndHandsNothingOver) {
    QuietLog camera;
    Ref<KivFldCommon::IKivCameraProvider> adapter = New<KivCameraProvider>(std::make_unique<QuietCamera>(camera));
    const std::int64_t baseline = LiveAfterCollection();
    std::size_t succeeding = 0;
    for (; succeeding < kAllocationLimit; ++succeeding) {
        SCOPED_TRACE(::testing::Message() << "global allocation " << succeeding + 1 << " fails");
        std::atomic<int> receiverDestroyed{0};
        // A fresh receiver and a fresh destruction counter for each attempt, so each count belongs
        // to one attempt only.
        Ref<RecordingReceiver> receiver = New<RecordingReceiver>(&receiverDestroyed);
        const int callsBefore = camera.calls;
        const Attempt attempt = WithGlobalAllocationFailingAfter(succeeding, [&] {
            adapter->StartCapturingFrames(receiver, 40);
            return camera.calls > callsBefore ? "handed over" : "not handed over";
        });
        // Drops the test's own reference, so the destruction counter shows whether anything else
        // still holds the receiver.
        receiver.Reset();
        if (attempt.failed) {
            EXPECT_STREQ(attempt.outcome, "std::bad_alloc") << "the adapter catches nothing";
            EXPECT_EQ(camera.calls, callsBefore) << "the camera was called";
            EXPECT_EQ(receiverDestroyed, 1) << "a wrapper of the failed start still holds the receiver";
        } else {
            EXPECT_STREQ(attempt.outcome, "handed over");
            ASSERT_TRUE(camera.kept);
            EXPECT_TRUE(*camera.kept);
            EXPECT_EQ(receiverDestroyed, 0) << "the camera's callback holds the receiver";
            camera.kept.reset();
            EXPECT_EQ(receiverDestroyed, 1);
        }
        EXPECT_EQ(camera.deletions, 0);
        EXPECT_EQ(LiveAfterCollection(), baseline) << "component objects leaked";
        if (!attempt.failed) break;
    }
    // Exactly two global allocations: the wrapper and the frame callback.
    EXPECT_EQ(succeeding, 2u) << "the wrapper and the frame callback";
    Dispose(adapter);
    adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(camera.deletions, 1);
}

TEST(GlobalAllocationFailureInAdapters, HandleEvent_TheTextsAllocationFailing_RaisesAComponentErrorToTheUi) {
    QuietLog events;
    Ref<KivFldCommon::IKivManagedUICallback> adapter =
        New<KivManagedUiCallback>(std::make_unique<QuietCallback>(events));
    // Longer than any short-string buffer: the host's text needs a global allocation.
    const kiv::runtime::String text(u"the host pressed the big green button");
    // The thread's code page converter is set up once, before any allocation is made to fail.
    adapter->HandleEvent(text);
    std::size_t succeeding = 0;
    for (; succeeding < kAllocationLimit; ++succeeding) {
        SCOPED_TRACE(::testing::Message() << "global allocation " << succeeding + 1 << " fails");
        const int callsBefore = events.calls;
        const Attempt attempt = WithGlobalAllocationFailingAfter(succeeding, [&] {
            adapter->HandleEvent(text);
            return events.calls > callsBefore ? "delivered" : "not delivered";
        });
        if (attempt.failed) {
            // Unlike StartCapturingFrames, this adapter turns the failure into the runtime's
            // OutOfMemoryError for the UI that called it.
            EXPECT_STREQ(attempt.outcome, "OutOfMemoryError");
            EXPECT_EQ(events.calls, callsBefore) << "the host was called";
        } else {
            EXPECT_STREQ(attempt.outcome, "delivered");
            // The text is 37 ASCII characters, so the host's narrow string is 37 bytes.
            EXPECT_EQ(events.lastLength, 37u);
        }
        EXPECT_EQ(events.deletions, 0);
        if (!attempt.failed) break;
    }
    // Only the host's text needs a global allocation.
    EXPECT_EQ(succeeding, 1u) << "the host's text";
    Dispose(adapter);
    adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(events.deletions, 1);
}

}  // namespace
}  // namespace kiv::fld::testing
