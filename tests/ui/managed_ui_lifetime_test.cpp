// How long a hosted-UI call keeps its objects: a host that drops its last UI handle from inside an
// event the hosted UI raises during the call, a StartUI that raises while the collector runs, and
// an event that arrives after the event adapter's last reference is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "KivFldCommon/ManagedUIClasses.hpp"
#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/host_doubles.hpp"
#include "test_uis.hpp"
#include "ui/managed_ui_callback.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::CameraLog;
using kiv::fld::testing::DeletionRecord;
using kiv::fld::testing::EventLog;
using kiv::fld::testing::RecordingCamera;
using kiv::fld::testing::RecordingUiCallback;
using kiv::fld::testing::RunningCall;
using kiv::runtime::Ref;
using kiv::runtime::String;
using EventContract = KivFldCommon::IKivManagedUICallback;
using CameraContract = KivFldCommon::IKivCameraProvider;

// ---- The host drops its last UI handle from inside the call ----

// What a ClosingUi did; outlives it. One at a time (ClosingUiLog::current).
struct ClosingUiLog {
    static inline ClosingUiLog* current = nullptr;

    /// The operation from inside which the UI raises its "closed" event.
    std::string closeFrom;
    std::atomic<int> callsInProgress{0};
    DeletionRecord deletion;
};

// Raises "closed" through its event adapter from inside the operation the log names, as a UI
// that closes its window does; after the event it touches nothing of its own.
class ClosingUi final : public KivFldCommon::IKivManagedUI {
public:
    ClosingUi() : m_log(*ClosingUiLog::current) {}
    ~ClosingUi() override { m_log.deletion.Record(m_log.callsInProgress.load()); }

    void StartUI(const Ref<EventContract>& callbackHandler, const String&, kiv::runtime::PointerValue,
                 const Ref<CameraContract>&) override {
        m_events = callbackHandler;
        Operate("StartUI", callbackHandler);
    }
    void StopUI() override { Operate("StopUI", m_events); }
    void UpdateUI(const String&) override { Operate("UpdateUI", m_events); }

private:
    void Operate(const std::string& operation, Ref<EventContract> events) {
        ClosingUiLog& log = m_log;
        const RunningCall running(log.callsInProgress);
        if (operation == log.closeFrom) events->HandleEvent(String(u"closed"));
    }

    ClosingUiLog& m_log;
    Ref<EventContract> m_events;
};

// A host callback that drops the host's last UI handle, the object the call runs on, on "closed".
class DroppingCallback final : public IKivManagedUiCallback {
public:
    explicit DroppingCallback(std::unique_ptr<KivManagedUi>& handle) : m_handle(handle) {}
    void HandleEvent(const std::string& data) override {
        if (data == "closed") m_handle.reset();
    }

private:
    std::unique_ptr<KivManagedUi>& m_handle;
};

struct UiOperation {
    const char* name;
    std::function<bool(KivManagedUi&, std::unique_ptr<KivManagedUi>&)> call;
};

void PrintTo(const UiOperation& operation, std::ostream* os) { *os << operation.name; }

class HostDroppingTheLastHandle : public ::testing::TestWithParam<UiOperation> {
protected:
    HostDroppingTheLastHandle() { ClosingUiLog::current = &m_log; }
    ~HostDroppingTheLastHandle() override {
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        ClosingUiLog::current = nullptr;
    }

    ClosingUiLog m_log;
    std::unique_ptr<kiv::fld::testing::ScopedTestComponent> m_registration =
        kiv::fld::testing::RegisterUi<ClosingUi>(KivFldCommon::KivFldInfoBoxManagedUIClass);
};

TEST_P(HostDroppingTheLastHandle, TheHostedUiOutlivesTheCallAndEndsOnceAfterIt) {
    auto handle = std::make_unique<KivManagedUi>(InfoBoxManagedUi::CreateInstance());
    ASSERT_TRUE(*handle);
    m_log.closeFrom = GetParam().name;
    if (m_log.closeFrom != "StartUI") {
        ASSERT_TRUE(handle->StartUI(std::make_unique<DroppingCallback>(handle), "data", nullptr, nullptr));
    }

    KivManagedUi& ui = *handle;
    EXPECT_TRUE(GetParam().call(ui, handle));

    EXPECT_FALSE(handle) << "the host dropped its handle during the call";
    // A garbage-collected runtime reclaims the UI only when it collects.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1) << "the hosted UI ended with the last handle";
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0) << "the hosted UI was deleted inside its own call";
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, HostDroppingTheLastHandle,
    ::testing::Values(
        UiOperation{"StartUI",
                    [](KivManagedUi& ui, std::unique_ptr<KivManagedUi>& handle) {
                        return ui.StartUI(std::make_unique<DroppingCallback>(handle), "data", nullptr, nullptr);
                    }},
        UiOperation{"StopUI", [](KivManagedUi& ui, std::unique_ptr<KivManagedUi>&) { return ui.StopUI(); }},
        UiOperation{"UpdateUI", [](KivManagedUi& ui, std::unique_ptr<KivManagedUi>&) { return ui.UpdateUI("more"); }}),
    [](const ::testing::TestParamInfo<UiOperation>& info) { return std::string(info.param.name); });

// ---- A StartUI that raises while the collector runs ----

// Raised by RaisingWhileCollectingUi; runs `dropped` when the bridge drops it, which happens
// inside KivManagedUi::StartUI after the hosted UI's frames are gone.
class DroppedError final : public kiv::runtime::InvalidOperationError {
public:
    explicit DroppedError(std::function<void()> dropped)
        : InvalidOperationError(kiv::fld::testing::kUiRefused), m_dropped(std::move(dropped)) {}
    DroppedError(const DroppedError&) = default;
    ~DroppedError() override {
        if (m_dropped) m_dropped();
    }

private:
    std::function<void()> m_dropped;
};

// What RaisingWhileCollectingUi does around its raise; one at a time.
struct CollectingHooks {
    static inline CollectingHooks* current = nullptr;

    std::function<void()> beforeRaising;
    std::function<void()> whenErrorDropped;
};

// Keeps neither adapter and raises from StartUI, as a UI that fails to open does.
class RaisingWhileCollectingUi final : public KivFldCommon::IKivManagedUI {
public:
    void StartUI(const Ref<EventContract>&, const String&, kiv::runtime::PointerValue,
                 const Ref<CameraContract>&) override {
        CollectingHooks& hooks = *CollectingHooks::current;
        if (hooks.beforeRaising) hooks.beforeRaising();
        throw DroppedError(hooks.whenErrorDropped);
    }
    void StopUI() override {}
    void UpdateUI(const String&) override {}
};

// Unreferenced adapters waiting for finalization, one short of an automatic collection.
void FillPendingFinalizationToJustBelowTheThreshold() {
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    for (int i = 0; i < 255; ++i) kiv::runtime::New<KivManagedUiCallback>(nullptr).Reset();
    ASSERT_EQ(kiv::runtime::PendingFinalizationCount(), 255u);
}

// The collector may run at any moment of StartUI; none of them may delete a host object before
// StartUI returns. Afterwards both go with their adapters, on the finalizer thread, as before.
TEST(StartUiRaisingWhileTheCollectorRuns, NeitherHostObjectIsDeletedBeforeStartUiReturns) {
    struct Moment {
        const char* name;
        bool fillPending;
        bool collectBeforeRaising;
        bool collectWhenErrorDropped;
    };
    const Moment moments[] = {
        {"forced while the hosted UI's StartUI runs", false, true, false},
        {"forced as the bridge drops the hosted UI's error", false, false, true},
        {"automatically, at 256 pending objects, awaited as the error is dropped", true, false, false},
    };
    const auto registration =
        kiv::fld::testing::RegisterUi<RaisingWhileCollectingUi>(KivFldCommon::KivFldInfoBoxManagedUIClass);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        EventLog events;
        CameraLog camera;
        int deletedBeforeRaising = -1;
        int deletedWhenErrorDropped = -1;
        const auto deletions = [&] { return events.deletion.Deletions() + camera.deletion.Deletions(); };
        CollectingHooks hooks;
        hooks.beforeRaising = [&] {
            if (moment.collectBeforeRaising) kiv::runtime::CollectAndWaitForPendingFinalizers();
            deletedBeforeRaising = deletions();
        };
        hooks.whenErrorDropped = [&] {
            if (moment.collectWhenErrorDropped)
                kiv::runtime::CollectAndWaitForPendingFinalizers();
            else
                kiv::runtime::WaitForPendingFinalizers();
            deletedWhenErrorDropped = deletions();
        };
        CollectingHooks::current = &hooks;
        InfoBoxManagedUi ui = InfoBoxManagedUi::CreateInstance();
        if (moment.fillPending) FillPendingFinalizationToJustBelowTheThreshold();

        EXPECT_FALSE(ui.StartUI(std::make_unique<RecordingUiCallback>(events), "data", nullptr,
                                std::make_unique<RecordingCamera>(camera)));

        EXPECT_EQ(deletedBeforeRaising, 0);
        EXPECT_EQ(deletedWhenErrorDropped, 0) << "a host object was deleted before StartUI returned";
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(events.deletion.Deletions(), 1);
        EXPECT_EQ(camera.deletion.Deletions(), 1);
        EXPECT_TRUE(events.deletion.OnFinalizerThread());
        EXPECT_TRUE(camera.deletion.OnFinalizerThread());
        CollectingHooks::current = nullptr;
    }
}

// ---- An event that arrives after the event adapter's last reference is gone ----

// A hosted UI that calls through a pointer it no longer holds is at fault, but the adapter, already
// on its way to finalization, must refuse the event rather than be queued and deleted twice.
TEST(LateEvent, IsRefusedAndTheHostCallbackIsDeletedOnceByFinalization) {
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EventLog log;
    Ref<EventContract> adapter = kiv::runtime::New<KivManagedUiCallback>(std::make_unique<RecordingUiCallback>(log));
    EventContract* const stale = adapter.Get();
    adapter.Reset();
    ASSERT_EQ(log.deletion.Deletions(), 0) << "waiting for finalization";

    try {
        stale->HandleEvent(String(u"too late"));
        ADD_FAILURE() << "the late event was accepted";
    } catch (const kiv::runtime::InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A component object was called after its last reference had been released.");
    }
    EXPECT_TRUE(log.Events().empty()) << "the host callback was called";
    EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), 1u) << "queued for finalization once";

    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(log.deletion.Deletions(), 1);
    EXPECT_TRUE(log.deletion.OnFinalizerThread());
}

}  // namespace
}  // namespace kiv::fld
