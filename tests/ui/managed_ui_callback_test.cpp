// KivManagedUiCallback: what the host receives for each event text, what reaches the hosted UI
// back, and when, where and how often the host callback is deleted, also while events run on
// other threads.
#include "ui/managed_ui_callback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KivFldCommon/IKivManagedUICallback.hpp"
#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/host_doubles.hpp"
#include "support/thread_locale.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::EventLog;
using kiv::fld::testing::Gate;
using kiv::fld::testing::RecordingUiCallback;
using kiv::runtime::New;
using kiv::runtime::Ref;
using kiv::runtime::String;
using EventContract = KivFldCommon::IKivManagedUICallback;

// The adapter takes ownership of a RecordingUiCallback that reports each event and its own
// deletion into `log`, so tests read both from the log.
Ref<EventContract> AdapterOver(EventLog& log) {
    return New<KivManagedUiCallback>(std::make_unique<RecordingUiCallback>(log));
}

// Disposes through the adapter's IDisposable interface, the same way a hosted UI releases it.
void Dispose(const Ref<EventContract>& adapter) { adapter.Cast<kiv::runtime::IDisposable>()->Dispose(); }

class EventAdapter : public ::testing::Test {
protected:
    ~EventAdapter() override {
        // The host callback reports into m_log: let the adapter end before the log does.
        m_adapter.Reset();
        // Any finalization still pending for the adapter runs here, while m_log is alive, so the
        // host callback's deletion never reports into a destroyed log.
        kiv::runtime::CollectAndWaitForPendingFinalizers();
    }

    EventLog m_log;
    // Declared after m_log, so the log is constructed first and is still there when the adapter is
    // created over it.
    Ref<EventContract> m_adapter = AdapterOver(m_log);
};

TEST_F(EventAdapter, EventTextsReachTheHostAndAMissingTextArrivesEmpty) {
    struct Case {
        const char* name;
        String data;
        std::string expected;
    };
    // Null and empty texts both arrive as "", and the zero unit inside the third text survives.
    // The conversion therefore goes by length, not by a terminator: u"a\0b" becomes three bytes.
    const Case cases[] = {
        {"null", String(), ""},
        {"empty", String::Empty(), ""},
        {"text", String(u"button:ok"), "button:ok"},
        {"zero unit inside", String(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3)},
    };
    // The log records events in call order, so events[i] can be compared with cases[i].
    for (const Case& c : cases) m_adapter->HandleEvent(c.data);
    const auto events = m_log.Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(events[i], cases[i].expected);
    }
}

TEST_F(EventAdapter, EventTextsAreConvertedToTheThreadCodePage) {
    struct Case {
        const char* locale;
        std::u16string data;
        std::string expected;
    };
    // The same text yields different bytes per code page. "Grüße" is 5 bytes in Latin-1 (ü=0xFC,
    // ß=0xDF) but 7 in UTF-8 (ü=C3 BC, ß=C3 9F). The two GBK characters take 2 bytes each, and the
    // three EUC-JP characters take 6 bytes.
    const Case cases[] = {
        {kiv::fld::testing::kLatin1Locale,
         u"Gr\u00FC\u00DF"
         u"e",
         "Gr\xFC\xDF"
         "e"},
        {kiv::fld::testing::kGbkLocale, u"\u76F8\u673A", "\xCF\xE0\xBB\xFA"},
        {kiv::fld::testing::kEucJpLocale, u"\u30AB\u30E1\u30E9", "\xA5\xAB\xA5\xE1\xA5\xE9"},
        {kiv::fld::testing::kUtf8Locale,
         u"Gr\u00FC\u00DF"
         u"e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const Case& c : cases) {
        // The locale is scoped to one iteration: each event converts under its own code page, and
        // the previous locale is back before the next case.
        const kiv::fld::testing::ScopedThreadLocale locale(c.locale);
        m_adapter->HandleEvent(String(c.data));
    }
    const auto events = m_log.Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(cases[i].locale);
        EXPECT_EQ(events[i], cases[i].expected);
    }
}

TEST_F(EventAdapter, AHostExceptionReachesTheUiAndTheNextEventStillArrives) {
    // With raise set, the recording callback throws this text from HandleEvent, and the exception
    // travels back through the adapter to the caller.
    m_log.raise = "host dialog closed";
    try {
        m_adapter->HandleEvent(String(u"first"));
        ADD_FAILURE() << "the host's exception did not reach the UI";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "host dialog closed");
    }
    m_log.raise.clear();
    // Clearing raise shows a thrown event leaves the adapter usable; both texts are logged,
    // because the callback records before it throws.
    m_adapter->HandleEvent(String(u"second"));
    EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"first", "second"}));
    Dispose(m_adapter);
    // The event that threw no longer counts as running, so Dispose deletes the host callback at
    // once instead of waiting for that call to return.
    EXPECT_EQ(m_log.deletion.Deletions(), 1) << "no event counted as running any more";
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
}

TEST_F(EventAdapter, DisposeTwiceDeletesTheHostCallbackOnceOnTheDisposingThread) {
    Dispose(m_adapter);
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.Thread(), std::this_thread::get_id());
    // Disposing again, dropping the reference and collecting must all leave the single deletion
    // done by the first Dispose.
    Dispose(m_adapter);
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1) << "neither the second Dispose nor finalization deletes again";
    EXPECT_FALSE(m_log.deletion.OnFinalizerThread());
}

TEST_F(EventAdapter, AnAdapterNeverReleasedDeletesTheHostCallbackOnTheFinalizerThread) {
    // The adapter is never disposed; dropping the reference leaves it to the finalizer.
    m_adapter->HandleEvent(String(u"shown"));
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_TRUE(m_log.deletion.OnFinalizerThread());
}

// Dispose ends the need for finalization: the last release then deletes the adapter at once, on
// the releasing thread, instead of leaving it pending for the finalizer thread.
TEST(EventAdapterReclaim, TheLastReleaseDeletesADisposedAdapterAtOnceAndLeavesAnotherToTheFinalizer) {
    // Traced per case. Disposed: Reset lowers LiveCount by one at once, and the pending count
    // stays put. Not disposed: LiveCount is unchanged and one more object waits for finalization
    // until the next collection lowers it. Either way the host callback is deleted once.
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "not disposed");
        EventLog log;
        Ref<EventContract> adapter = AdapterOver(log);
        if (disposed) Dispose(adapter);
        // Collecting first clears leftovers from earlier tests or iterations, so the live and
        // pending counts taken next are a stable baseline.
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        const std::int64_t live = kiv::runtime::Object::LiveCount();
        const std::size_t pending = kiv::runtime::PendingFinalizationCount();
        adapter.Reset();
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), disposed ? live - 1 : live);
        EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), disposed ? pending : pending + 1);
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), live - 1);
        EXPECT_EQ(log.deletion.Deletions(), 1);
        EXPECT_EQ(log.deletion.OnFinalizerThread(), !disposed);
    }
}

TEST_F(EventAdapter, AfterReleaseEventsAreDroppedSilently) {
    Dispose(m_adapter);
    // m_adapter still references the adapter, so it exists; after Dispose its events, null text
    // included, go nowhere and throw nothing.
    EXPECT_NO_THROW(m_adapter->HandleEvent(String(u"late")));
    EXPECT_NO_THROW(m_adapter->HandleEvent(String()));
    EXPECT_TRUE(m_log.Events().empty());
}

// Without a host callback nothing is there to call or delete: events create no component object,
// Dispose deletes nothing (the adapter lives on while referenced), and the adapter itself is
// reclaimed like any other, at once when disposed, else by the finalizer.
TEST(EventAdapterWithoutCallback, DropsEventsAndReleasesNothing) {
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "not disposed");
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        const std::int64_t baseline = kiv::runtime::Object::LiveCount();
        // The adapter is created with no host callback at all.
        Ref<EventContract> adapter = New<KivManagedUiCallback>(nullptr);
        EXPECT_NO_THROW(adapter->HandleEvent(String(u"nobody listens")));
        EXPECT_NO_THROW(adapter->HandleEvent(String()));
        if (disposed) {
            EXPECT_NO_THROW(Dispose(adapter));
            EXPECT_NO_THROW(Dispose(adapter));
        }
        // Neither the events nor Dispose created any further runtime object; only the adapter is
        // counted above the baseline.
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), baseline + 1) << "only the adapter, still alive";
        const std::size_t pending = kiv::runtime::PendingFinalizationCount();
        adapter.Reset();
        // Same rule as for an adapter with a callback: a disposed adapter is reclaimed at the last
        // release, an undisposed one waits for the finalizer.
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), disposed ? baseline : baseline + 1);
        EXPECT_EQ(kiv::runtime::PendingFinalizationCount(), disposed ? pending : pending + 1);
        kiv::runtime::CollectAndWaitForPendingFinalizers();
        EXPECT_EQ(kiv::runtime::Object::LiveCount(), baseline);
    }
}

// The two promises for events on other threads: Dispose during an event, and the hosted UI
// dropping its last reference during an event. The host blocks in HandleEvent until the test lets
// it go.
class EventAdapterDuringAnEvent : public ::testing::Test {
protected:
    ~EventAdapterDuringAnEvent() override {
        // Opening the gate first lets a caller blocked in the host return; joining before the
        // reset makes sure no event is still running when the adapter and log go.
        m_gate.Open();
        if (m_caller.joinable()) m_caller.join();
        m_adapter.Reset();
        kiv::runtime::CollectAndWaitForPendingFinalizers();
    }

    // Raises the event on a thread of its own, through a plain pointer like a hosted UI that may
    // drop its reference meanwhile, and waits until the host is inside HandleEvent.
    void StartBlockedEvent() {
        m_log.gate = &m_gate;
        // The thread captures a plain pointer, not a Ref, so the test alone decides when the last
        // reference is dropped.
        EventContract* adapter = m_adapter.Get();
        m_caller = std::thread([adapter] { adapter->HandleEvent(String(u"slow")); });
        // Blocks until the host callback is inside HandleEvent; without this, Dispose or Reset
        // could run before the event began and the test would check nothing.
        m_gate.WaitForArrivals(1);
    }

    std::thread::id FinishEvent() {
        // The id is read before join, because a joined std::thread reports a default id.
        const std::thread::id caller = m_caller.get_id();
        m_gate.Open();
        m_caller.join();
        return caller;
    }

    Gate m_gate;
    EventLog m_log;
    Ref<EventContract> m_adapter = AdapterOver(m_log);
    std::thread m_caller;
};

TEST_F(EventAdapterDuringAnEvent, DisposeLeavesTheHostCallbackToTheEventWhichDeletesItOnReturn) {
    StartBlockedEvent();
    Dispose(m_adapter);
    EXPECT_EQ(m_log.deletion.Deletions(), 0) << "deleted while its HandleEvent was running";
    const std::thread::id caller = FinishEvent();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
    // The deletion Dispose deferred is done by the returning event, on the caller thread, not on
    // the disposing one.
    EXPECT_EQ(m_log.deletion.Thread(), caller);
}

TEST_F(EventAdapterDuringAnEvent, DroppingTheLastReferenceDefersFinalizationUntilTheEventReturns) {
    StartBlockedEvent();
    m_adapter.Reset();
    // Even a forced collection with the last reference gone must not finalize the adapter while
    // its event is running.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 0) << "finalized while its HandleEvent was running";
    FinishEvent();
    // Only after the event returns does the next collection finalize it, on the finalizer thread.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    EXPECT_EQ(m_log.deletion.CallsInProgressAtDeletion(), 0);
    EXPECT_TRUE(m_log.deletion.OnFinalizerThread());
    EXPECT_EQ(m_log.Events(), std::vector<std::string>{"slow"});
}

TEST_F(EventAdapterDuringAnEvent, DisposeAndDroppingTheLastReferenceDuringTheEvent) {
    StartBlockedEvent();
    Dispose(m_adapter);
    m_adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_log.deletion.Deletions(), 0);
    const std::thread::id caller = FinishEvent();
    EXPECT_EQ(m_log.deletion.Deletions(), 1);
    // Dispose wins over finalization here: the event deletes the host callback on return, on its
    // own thread.
    EXPECT_EQ(m_log.deletion.Thread(), caller);
}

TEST(EventAdapterConcurrency, EventsRacingWithDisposeNeverOutliveTheHostCallback) {
    constexpr int kRaisers = 3;
    constexpr int kEventsPerRaiser = 2000;
    EventLog log;
    Ref<EventContract> adapter = AdapterOver(log);
    std::atomic<int> started{0};
    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r) {
        // Each raiser holds its own Ref, named keep, so the adapter outlives the test's Dispose;
        // only Dispose races with the events.
        raisers.emplace_back([&, keep = adapter] {
            ++started;
            const String event(u"tick");
            for (int i = 0; i < kEventsPerRaiser; ++i) keep->HandleEvent(event);
        });
    }
    while (started < kRaisers) std::this_thread::yield();
    Dispose(adapter);
    for (auto& raiser : raisers) raiser.join();
    // Whatever the interleaving, the host callback is deleted once, and never while one of its
    // calls is running.
    EXPECT_EQ(log.deletion.Deletions(), 1);
    EXPECT_EQ(log.deletion.CallsInProgressAtDeletion(), 0);
    adapter.Reset();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    // Finalizing the disposed adapter adds no second deletion.
    EXPECT_EQ(log.deletion.Deletions(), 1);
}

}  // namespace
}  // namespace kiv::fld
