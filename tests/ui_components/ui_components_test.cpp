// The four sample UI libraries driven as a host drives them: through the public UI kinds, with a
// recording event callback and, for the map-areas UI, a camera that delivers frames on threads of
// its own. This program does not link the UI libraries; the runtime loads them from disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.hpp"
#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/collector.hpp"
#include "support/host_doubles.hpp"
#include "support/thread_locale.hpp"
#include "threaded_camera.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::CameraScript;
using kiv::fld::testing::DeletionRecord;
using kiv::fld::testing::ScopedThreadLocale;
using kiv::fld::testing::ScriptedFrame;
using kiv::fld::testing::ThreadedCamera;

// Bounds every wait, so that a hang fails the test instead of blocking it.
constexpr auto kPatience = std::chrono::seconds(30);

/// Everything a host callback saw; outlives the callback.
struct EventRecord {
    // Guards events, threads and deleted. HandleEvent writes from the UI thread while the test
    // reads from its own, so every read goes through Events, Threads or one of the Wait methods.
    std::mutex mutex;
    // Notified on each recorded event and on the callback's destruction; each wait re-checks its
    // predicate on every wakeup, so spurious or unrelated wakeups are harmless.
    std::condition_variable changed;
    // In arrival order; the tests check the first, the last and the relative position of events,
    // so the order matters.
    std::vector<std::string> events;
    // Each distinct thread that ran HandleEvent; a set, so its size counts threads, not events.
    std::set<std::thread::id> threads;
    bool deleted = false;
    // Counts the callback's destructions and, as the tests read it, the thread they ran on and
    // whether that was the finalizer thread.
    DeletionRecord deletion;
    /// HandleEvent throws std::runtime_error("host refused <event>") for this event text.
    std::string throwOn;
    /// Runs inside HandleEvent after the event is recorded. Set before the callback is handed over.
    std::function<void(const std::string&)> onEvent;

    // Returns a copy taken under the lock, so the caller can iterate it while the UI thread keeps
    // appending.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::set<std::thread::id> Threads() {
        std::lock_guard lock(mutex);
        return threads;
    }
    // Waits at most kPatience for the event to appear anywhere in events, not only as the newest
    // one; wait_for returns the predicate's value, so a timeout gives false and the caller's
    // ASSERT fails instead of hanging.
    bool WaitForEvent(const std::string& event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience,
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    // Same bounded wait, for ~RecordingCallback setting deleted; tests that stop the UI from
    // inside an event use it to know the stop has completed.
    bool WaitForDeletion() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return deleted; });
    }
};

// The host event adapter handed to the UIs. It writes into an EventRecord it does not own, so
// every test declares the record before the UI, and the record outlives the UI and its adapter.
class RecordingCallback final : public IKivManagedUiCallback {
public:
    explicit RecordingCallback(EventRecord& record) : m_record(record) {}
    // Runs on whatever thread the UI releases the adapter on; the tests compare deletion.Thread()
    // with the UI thread or with the test thread.
    ~RecordingCallback() override {
        m_record.deletion.Record(0);
        // Notified under the lock: a waiter that sees the deletion may end the record at once.
        std::lock_guard lock(m_record.mutex);
        m_record.deleted = true;
        m_record.changed.notify_all();
    }

    // Records first, then runs onEvent, then throws. An event that makes it throw is still in
    // events, and onEvent still runs for it.
    void HandleEvent(const std::string& data) override {
        {
            // The lock is released before onEvent runs, so onEvent may call StopUI or UpdateUI,
            // which raise further events on this thread, without relocking a mutex this thread
            // still holds.
            std::lock_guard lock(m_record.mutex);
            m_record.events.push_back(data);
            m_record.threads.insert(std::this_thread::get_id());
            m_record.changed.notify_all();
        }
        if (m_record.onEvent) m_record.onEvent(data);
        // Thrown after recording; the tests expect the UI to catch it, keep delivering later
        // events and report it on standard error.
        if (data == m_record.throwOn) throw std::runtime_error("host refused " + data);
    }

private:
    EventRecord& m_record;
};

// The adapter's ownership passes to the UI through StartUI; the record stays with the caller.
std::unique_ptr<IKivManagedUiCallback> Callback(EventRecord& record) {
    return std::make_unique<RecordingCallback>(record);
}

// The camera, like the callback, is handed over with StartUI. Tests read the script's calls,
// intervals and deletion afterwards, so the script is declared before the UI that owns the camera.
std::unique_ptr<IKivCameraProvider> Camera(CameraScript& script) { return std::make_unique<ThreadedCamera>(script); }

/// Redirects one standard stream into a file while it lives; Finish gives what was written.
class CapturedStream {
public:
    // Flushes the stdio buffer first so that earlier text goes to the real stream. It then saves
    // the descriptor with dup and points the descriptor at an anonymous temporary file with dup2.
    CapturedStream(std::FILE* stream, int fd) : m_stream(stream), m_fd(fd) {
        std::fflush(m_stream);
        m_saved = ::dup(m_fd);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), m_fd);
    }
    ~CapturedStream() { Finish(); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Only the first call does the work: it flushes, restores the saved descriptor, reads the
    // whole file back and closes it. Later calls, including the destructor's, return the same
    // text.
    std::string Finish() {
        if (!m_file) return m_text;
        // Flushes again before restoring; otherwise text buffered during the capture would reach
        // the real stream after dup2 instead of the file.
        std::fflush(m_stream);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        // Writing left the file position at the end, so it is rewound before the file is read
        // back.
        std::rewind(m_file);
        char buffer[4096];
        // Appends 4096-byte chunks until fread returns 0.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) m_text.append(buffer, n);
        std::fclose(m_file);
        // A null file marks the capture as finished for later calls.
        m_file = nullptr;
        return m_text;
    }

private:
    std::FILE* m_stream;
    int m_fd;
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    std::string m_text;
};

class CapturedStdout : public CapturedStream {
public:
    CapturedStdout() : CapturedStream(stdout, STDOUT_FILENO) {}
};

class CapturedStderr : public CapturedStream {
public:
    CapturedStderr() : CapturedStream(stderr, STDERR_FILENO) {}
};

// Splits on '\n' and drops the separators. A trailing newline adds no empty line, but empty lines
// in the middle are kept. Example: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives {}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Any text after the last newline.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Searches the process's memory map for "/lib<name>.so" as a substring, so any directory and any
// suffix after ".so" match.
bool LibraryLoaded(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("/lib" + library + ".so") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// What every UI kind does alike.

struct UiKind {
    const char* name;
    const char* library;
    // Returns the generic handle type, so one test body can drive every kind.
    KivManagedUi (*create)();
    const char* startData;
    /// UpdateUI data that makes the UI raise `updateEvent`, numbered so that updates differ.
    std::string (*update)(int number);
    // The info box ignores the number, because it raises "updated" for every update. The other
    // kinds raise "added:" with the key and value, because each numbered update uses a key not in
    // the start data.
    std::string (*updateEvent)(int number);
};

// One entry per sample UI library. name names the test instances and is also used to look up kinds
// by name.
const UiKind kKinds[] = {
    {"InfoBox", "KivFldInfoBoxManagedUI", [] { return KivManagedUi(InfoBoxManagedUi::CreateInstance()); }, "Hello",
     [](int n) { return "text " + std::to_string(n); }, [](int) { return std::string("updated"); }},
    {"RegisterBox", "KivFldRegisterBoxManagedUI", [] { return KivManagedUi(RegisterBoxManagedUi::CreateInstance()); },
     "name=Ada", [](int n) { return "field" + std::to_string(n) + "=x"; },
     [](int n) { return "added:field" + std::to_string(n) + "=x"; }},
    {"Settings", "KivFldSettingsManagedUI", [] { return KivManagedUi(SettingsManagedUi::CreateInstance()); }, "gps=on",
     [](int n) { return "option" + std::to_string(n) + "=off"; },
     [](int n) { return "added:option" + std::to_string(n) + "=off"; }},
    {"MapAreas", "KivFldMapAreasManagedUI", [] { return KivManagedUi(MapAreasManagedUi::CreateInstance()); },
     "harbour=north quay", [](int n) { return "area" + std::to_string(n) + "=field"; },
     [](int n) { return "added:area" + std::to_string(n) + "=field"; }},
};

// Lets gtest print the parameter by its name in failure messages instead of dumping its bytes.
void PrintTo(const UiKind& kind, std::ostream* out) { *out << kind.name; }

class EveryUiKind : public ::testing::TestWithParam<UiKind> {
protected:
    // Runs the runtime's collector and waits for pending finalizers after each test. The
    // destructor body runs before m_record is destroyed, so finalizers still find the record
    // alive.
    ~EveryUiKind() override { kiv::runtime::CollectAndWaitForPendingFinalizers(); }

    // Refers to the current parameter for the whole test.
    const UiKind& m_kind = GetParam();
    EventRecord m_record;
};

// Only the creation has to load the library; the process map is read after it.
TEST_P(EveryUiKind, HostCreateInstancexLibraryOnDiskxLoadedAndValid) {
    const KivManagedUi ui = m_kind.create();
    EXPECT_TRUE(ui);
    EXPECT_TRUE(LibraryLoaded(m_kind.library)) << "the runtime loads lib" << m_kind.library << ".so from disk";
}

TEST_P(EveryUiKind, HostStartStopxRunningUixEventsOnOneUiThreadAndCallbackDeletedThereOnce) {
    KivManagedUi ui = m_kind.create();
    // The generic kinds are started with null resources and no camera.
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());

    // StopUI returns after the UI thread raised its last event and released the adapters.
    const std::vector<std::string> events = m_record.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "shown");
    EXPECT_EQ(events.back(), "closed");
    const std::set<std::thread::id> threads = m_record.Threads();
    // Every event, from shown to closed, comes from a single thread, and that thread is not the
    // test thread.
    ASSERT_EQ(threads.size(), 1u) << "one UI thread raises every event";
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    // The callback is deleted exactly once, on the UI thread, and not by the runtime's finalizer.
    EXPECT_EQ(m_record.deletion.Deletions(), 1);
    EXPECT_EQ(m_record.deletion.Thread(), *threads.begin()) << "the UI thread disposes of the event adapter";
    EXPECT_FALSE(m_record.deletion.OnFinalizerThread());
}

TEST_P(EveryUiKind, HostDropsLastHandlexRunningUixClosedJoinedAndCallbackDeletedOnce) {
    KivManagedUi ui = m_kind.create();
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    // Assigning an empty handle drops the last reference. The checks right after it do not wait,
    // so dropping the handle must itself join the UI thread and delete the callback.
    ui = KivManagedUi();

    EXPECT_EQ(m_record.deletion.Deletions(), 1) << "the UI's end waits for its thread";
    const std::vector<std::string> events = m_record.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "closed");
}

TEST_P(EveryUiKind, HostStartUIxAlreadyRunningxFalseAndOnlyTheSecondCallbackDeleted) {
    KivManagedUi ui = m_kind.create();
    EventRecord second;
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    // A second start while the UI runs returns false and deletes its own callback before
    // returning; the first callback stays held.
    EXPECT_FALSE(ui.StartUI(Callback(second), m_kind.startData, nullptr, nullptr));
    EXPECT_EQ(second.deletion.Deletions(), 1) << "a refused start releases what it was given at once";
    EXPECT_EQ(m_record.deletion.Deletions(), 0);

    // The running UI still uses the first callback: the update's event goes to m_record and
    // nothing reaches second.
    ASSERT_TRUE(ui.UpdateUI(m_kind.update(1)));
    ASSERT_TRUE(ui.StopUI());
    const std::vector<std::string> events = m_record.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), m_kind.updateEvent(1)), events.end());
    EXPECT_EQ(events.back(), "closed");
    EXPECT_TRUE(second.Events().empty());
    EXPECT_EQ(m_record.deletion.Deletions(), 1);
}

TEST_P(EveryUiKind, HostStartUIxAfterStopxRunsAgainWithTheNewCallback) {
    KivManagedUi ui = m_kind.create();
    EventRecord second;
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());
    // A stopped UI can start again; the second run raises its own shown and closed through the new
    // callback.
    ASSERT_TRUE(ui.StartUI(Callback(second), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());

    EXPECT_EQ(m_record.deletion.Deletions(), 1);
    EXPECT_EQ(second.deletion.Deletions(), 1);
    const std::vector<std::string> events = second.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "shown");
    EXPECT_EQ(events.back(), "closed");
}

TEST_P(EveryUiKind, HostUpdateAndStopxNotRunningxUpdateFalseStopTrue) {
    KivManagedUi ui = m_kind.create();
    // An update needs a running UI, both before the first start and after a stop, while StopUI
    // succeeds in either state.
    EXPECT_FALSE(ui.UpdateUI(m_kind.update(1))) << "before the first start";
    EXPECT_TRUE(ui.StopUI()) << "stopping a stopped UI is no failure";
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());
    EXPECT_FALSE(ui.UpdateUI(m_kind.update(2))) << "after the stop";
    EXPECT_TRUE(ui.StopUI());
}

TEST_P(EveryUiKind, UiEventxHostThrowsxLaterEventsStillDelivered) {
    // The first event throws from the host; the update event and closed must still arrive after
    // it.
    m_record.throwOn = "shown";
    KivManagedUi ui = m_kind.create();
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.UpdateUI(m_kind.update(1)));
    ASSERT_TRUE(ui.StopUI());

    const std::vector<std::string> events = m_record.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), m_kind.updateEvent(1)), events.end());
    EXPECT_EQ(events.back(), "closed");
    EXPECT_EQ(m_record.deletion.Deletions(), 1);
}

TEST_P(EveryUiKind, UiEventxHostStopsTheUiInsideAnEventxUiClosesWithoutDeadlock) {
    KivManagedUi ui = m_kind.create();
    std::atomic<int> stopResult{-1};
    // The lambda holds its own copy of the handle, so it calls StopUI on the UI thread without
    // using the test's ui.
    KivManagedUi copy = ui;
    m_record.onEvent = [&stopResult, copy](const std::string& event) mutable {
        // StopUI runs inside HandleEvent, on the UI thread itself; it must return true instead of
        // waiting for its own thread to end.
        if (event == "shown") stopResult = copy.StopUI() ? 1 : 0;
    };
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));

    // The test thread never stops the UI; it takes the callback's deletion as the sign that the
    // stop from inside the event completed.
    ASSERT_TRUE(m_record.WaitForDeletion());
    EXPECT_EQ(stopResult.load(), 1);
    EXPECT_EQ(m_record.Events().back(), "closed");
    EXPECT_FALSE(ui.UpdateUI(m_kind.update(1))) << "the UI has stopped";
    // Destroys the lambda and the handle copy it holds, so ui is the last handle when it goes out
    // of scope.
    m_record.onEvent = nullptr;
}

TEST_P(EveryUiKind, UiEventxHostUpdatesInsideAnEventxUpdateAppliedAfterThatEvent) {
    KivManagedUi ui = m_kind.create();
    std::atomic<int> updateResult{-1};
    KivManagedUi copy = ui;
    const std::string update = m_kind.update(7);
    m_record.onEvent = [&updateResult, copy, update](const std::string& event) mutable {
        // Updates from inside an event; the update's event must be recorded after shown.
        if (event == "shown") updateResult = copy.UpdateUI(update) ? 1 : 0;
    };
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    // Waits for the update's event before stopping, so the stop cannot come before the update made
    // inside the event has raised its event.
    ASSERT_TRUE(m_record.WaitForEvent(m_kind.updateEvent(7)));
    ASSERT_TRUE(ui.StopUI());

    EXPECT_EQ(updateResult.load(), 1);
    const std::vector<std::string> events = m_record.Events();
    const auto shown = std::find(events.begin(), events.end(), "shown");
    const auto updated = std::find(events.begin(), events.end(), m_kind.updateEvent(7));
    // The wait above proved the update event is present, so this compares positions within the
    // same vector.
    EXPECT_LT(shown, updated);
    m_record.onEvent = nullptr;
}

TEST_P(EveryUiKind, HostUpdateUIxFromSeveralThreadsxEveryUpdateAppliedOnce) {
    KivManagedUi ui = m_kind.create();
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    constexpr int kThreads = 4;
    constexpr int kUpdatesPerThread = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread drives the UI through its own copy of the handle.
            KivManagedUi copy = ui;
            for (int i = 0; i < kUpdatesPerThread; ++i) {
                // Numbers t * 10 + i run from 0 to 39 over the four threads, each used once, so
                // every update differs from every other.
                if (!copy.UpdateUI(m_kind.update(t * kUpdatesPerThread + i))) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(ui.StopUI());

    EXPECT_EQ(failures.load(), 0);
    const std::vector<std::string> events = m_record.Events();
    for (int n = 0; n < kThreads * kUpdatesPerThread; ++n) {
        SCOPED_TRACE(n);
        // For the info box every update raises the same "updated", so all 40 are counted under
        // each n; every other kind raises each numbered event exactly once.
        EXPECT_EQ(std::count(events.begin(), events.end(), m_kind.updateEvent(n)),
                  m_kind.updateEvent(0) == m_kind.updateEvent(1) ? kThreads * kUpdatesPerThread : 1);
    }
}

TEST_P(EveryUiKind, HostEventTextxThreadLocalexEventsInTheCodePageOfTheStartingThread) {
    // An update whose text is the only non-ASCII part: the field or area value, or the info box text.
    struct Case {
        const char* locale;
        std::string value;  // in that locale's code page
    };
    const Case cases[] = {{kiv::fld::testing::kUtf8Locale, "Z\xC3\xBCrich"},
                          {kiv::fld::testing::kLatin1Locale, "Z\xFCrich"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EventRecord record;
        // Sets the locale of this thread only, for one loop pass. The UI is created and started
        // under it, so its events must come back in that locale's code page.
        const ScopedThreadLocale locale(c.locale);
        ASSERT_TRUE(locale.Active());
        KivManagedUi ui = m_kind.create();
        ASSERT_TRUE(ui.StartUI(Callback(record), m_kind.startData, nullptr, nullptr));
        const std::string update = m_kind.update(1);
        const std::string expected = m_kind.updateEvent(1);
        // The info box raises "updated" whatever its text; the others echo the value.
        const bool echoes = expected != "updated";
        // Echoing kinds keep the key and '=' of the numbered update and get the value after them,
        // so "field1=x" becomes "field1=" followed by the value. The info box gets the bare value.
        const std::string data = echoes ? update.substr(0, update.find('=') + 1) + c.value : c.value;
        ASSERT_TRUE(ui.UpdateUI(data));
        ASSERT_TRUE(ui.StopUI());
        const std::vector<std::string> events = record.Events();
        // Built the same way from the expected event: "added:field1=x" becomes "added:field1="
        // followed by the value. For the info box it is just "updated".
        const std::string wanted = echoes ? expected.substr(0, expected.find('=') + 1) + c.value : expected;
        EXPECT_NE(std::find(events.begin(), events.end(), wanted), events.end()) << ::testing::PrintToString(events);
    }
}

TEST_P(EveryUiKind, UiEventxHostThrowsxReportedOnStandardErrorNotInTheDrawing) {
    m_record.throwOn = "shown";
    // Both captures start before the UI is created, so everything the UI prints during the test
    // goes to the files.
    CapturedStdout output;
    CapturedStderr errors;
    KivManagedUi ui = m_kind.create();
    ASSERT_TRUE(ui.StartUI(Callback(m_record), m_kind.startData, nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());
    const std::string errorText = errors.Finish();
    const std::string outputText = output.Finish();

    // Takes the first drawn line up to its first space as the UI's own prefix, such as
    // "[info-box]", so the same checks fit every kind.
    const std::string prefix = Lines(outputText).at(0).substr(0, Lines(outputText).at(0).find(' '));
    // Standard error holds exactly one line, the report of the refused event with the host's
    // exception text.
    EXPECT_EQ(Lines(errorText), std::vector<std::string>{prefix + " event 'shown' not delivered: host refused shown"});
    EXPECT_EQ(outputText.find("not delivered"), std::string::npos) << outputText;
    // The drawing still ends with the closed line after the failed delivery.
    EXPECT_EQ(Lines(outputText).back(), prefix + " closed");
}

// Names each instance after its kind, for example InfoBox, instead of an index.
INSTANTIATE_TEST_SUITE_P(UiComponents, EveryUiKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<UiKind>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The info box.

TEST(InfoBoxUi, HostStartUIxTextxFramedBoxOnStandardOutput) {
    EventRecord record;
    CapturedStdout output;
    InfoBoxManagedUi ui = InfoBoxManagedUi::CreateInstance();
    // Each row is its line padded to the longest one, six characters for "world!", with a space on
    // each side and the bars: ten columns, the same width as the edges.
    ASSERT_TRUE(ui.StartUI(Callback(record), "Hello\nworld!", nullptr, nullptr));
    // Each update draws a whole new box. "Bye" is shorter than the title, and its box keeps the
    // same ten columns that the " Info " title needs.
    ASSERT_TRUE(ui.UpdateUI("Bye"));
    ASSERT_TRUE(ui.StopUI());
    const std::vector<std::string> lines = Lines(output.Finish());

    // The test runs in the C locale, so the frame is drawn in ASCII.
    const std::vector<std::string> expected = {
        "[info-box] +- Info -+", "[info-box] | Hello  |", "[info-box] | world! |", "[info-box] +--------+",
        "[info-box] +- Info -+", "[info-box] | Bye    |", "[info-box] +--------+", "[info-box] closed",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(record.Events(), (std::vector<std::string>{"shown", "updated", "closed"}));
}

TEST(InfoBoxUi, HostStartUIxUtf8LocalexBoxDrawingFrame) {
    EventRecord record;
    CapturedStdout output;
    {
        // Scoped to the block, so the locale ends before the output is read back.
        const ScopedThreadLocale locale(kiv::fld::testing::kUtf8Locale);
        ASSERT_TRUE(locale.Active());
        InfoBoxManagedUi ui = InfoBoxManagedUi::CreateInstance();
        ASSERT_TRUE(ui.StartUI(Callback(record),
                               "Gr\xC3\xBC\xC3\x9F"
                               "e",
                               nullptr, nullptr));
        ASSERT_TRUE(ui.StopUI());
    }
    const std::vector<std::string> lines = Lines(output.Finish());
    const std::vector<std::string> expected = {
        "[info-box] \xE2\x94\x8C\xE2\x94\x80 Info \xE2\x94\x80\xE2\x94\x90",
        "[info-box] \xE2\x94\x82 Gr\xC3\xBC\xC3\x9F"
        "e  \xE2\x94\x82",
        "[info-box] \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x98",
        "[info-box] closed",
    };
    EXPECT_EQ(lines, expected);
}

TEST(InfoBoxUi, HostStartUIxTerminalControlSequencesInTextxShownHarmless) {
    EventRecord record;
    CapturedStdout output;
    InfoBoxManagedUi ui = InfoBoxManagedUi::CreateInstance();
    // Text containing an escape sequence, a bell and a carriage return.
    ASSERT_TRUE(ui.StartUI(Callback(record), "\x1b[2J\x1b]0;pwned\x07wiped\rover", nullptr, nullptr));
    ASSERT_TRUE(ui.StopUI());
    const std::string text = output.Finish();

    // None of the three control characters reaches standard output.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Each control character becomes one '?' in place, and the rest of the text is kept in order.
    EXPECT_NE(text.find("| ?[2J?]0;pwned?wiped?over |"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// The register box and the settings UI.

struct FieldsCase {
    const char* name;
    const char* start;
    std::vector<std::string> updates;
    /// Events between "shown" and "closed".
    std::vector<std::string> expected;
};

// Each case starts, applies its updates in turn and expects only these events between shown and
// closed. Rules the cases show: unchanged values and repeated updates raise nothing, and new keys
// raise added. Keys and values are trimmed, CRLF line ends are accepted, and '#' lines and blank
// lines are skipped. A line splits at its first '=', and an empty value still counts as a change.
const FieldsCase kFieldsCases[] = {
    {"changed value", "name=Ada\nphone=1", {"phone=2"}, {"changed:phone=2"}},
    {"same value raises nothing", "name=Ada\nphone=1", {"name=Ada"}, {}},
    {"new key is added", "name=Ada", {"email=ada@example.org"}, {"added:email=ada@example.org"}},
    {"several in update order",
     "name=Ada\nphone=1",
     {"phone=3\nname=Grace\nfax=9"},
     {"changed:phone=3", "changed:name=Grace", "added:fax=9"}},
    {"one update after another", "phone=1", {"phone=2", "phone=3", "phone=3"}, {"changed:phone=2", "changed:phone=3"}},
    {"blanks, CRLF, comments, '=' in the value",
     "note=a",
     {"# a comment\r\n\r\n  note =  b=c  \r\n"},
     {"changed:note=b=c"}},
    {"empty value", "note=a", {"note="}, {"changed:note="}},
    {"empty start data", "", {"first=1"}, {"added:first=1"}},
    {"empty update", "name=Ada", {""}, {}},
};

// Dereferences find_if's result directly, so name must be one of kKinds' names.
const UiKind& FieldsKind(const char* name) {
    return *std::find_if(std::begin(kKinds), std::end(kKinds),
                         [&](const UiKind& kind) { return std::string(kind.name) == name; });
}

TEST(FieldsUi, HostUpdateUIxFieldChangesxOneEventPerAddedOrChangedField) {
    for (const char* kindName : {"RegisterBox", "Settings"}) {
        const UiKind& kind = FieldsKind(kindName);
        for (const FieldsCase& c : kFieldsCases) {
            SCOPED_TRACE(std::string(kindName) + ": " + c.name);
            EventRecord record;
            KivManagedUi ui = kind.create();
            ASSERT_TRUE(ui.StartUI(Callback(record), c.start, nullptr, nullptr));
            for (const std::string& update : c.updates) EXPECT_TRUE(ui.UpdateUI(update));
            ASSERT_TRUE(ui.StopUI());
            std::vector<std::string> expected = {"shown"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            expected.push_back("closed");
            // Both field kinds must behave alike for every case, down to the order of the events.
            EXPECT_EQ(record.Events(), expected);
        }
    }
}

struct RefusedDataCase {
    const char* name;
    const char* data;
};

// Each case also follows a valid line in the update test, where the whole text must be refused.
const RefusedDataCase kRefusedFieldData[] = {
    {"line without '='", "name=Ada\nphone"},
    {"empty key", " = value"},
    {"control character in the key", "na\x01me=Ada"},
};

TEST(FieldsUi, HostStartUIxRefusedDataxFalseAndCallbackDeletedBeforeItReturns) {
    for (const char* kindName : {"RegisterBox", "Settings"}) {
        for (const RefusedDataCase& c : kRefusedFieldData) {
            SCOPED_TRACE(std::string(kindName) + ": " + c.name);
            EventRecord record;
            KivManagedUi ui = FieldsKind(kindName).create();
            // The refusal is synchronous: the callback is deleted on the test thread before
            // StartUI returns, and no event is raised, not even shown.
            EXPECT_FALSE(ui.StartUI(Callback(record), c.data, nullptr, nullptr));
            EXPECT_EQ(record.deletion.Deletions(), 1);
            EXPECT_EQ(record.deletion.Thread(), std::this_thread::get_id());
            EXPECT_TRUE(record.Events().empty());
        }
    }
}

TEST(FieldsUi, HostUpdateUIxRefusedDataxFalseNothingChangesAndTheUiGoesOn) {
    for (const char* kindName : {"RegisterBox", "Settings"}) {
        for (const RefusedDataCase& c : kRefusedFieldData) {
            SCOPED_TRACE(std::string(kindName) + ": " + c.name);
            EventRecord record;
            KivManagedUi ui = FieldsKind(kindName).create();
            ASSERT_TRUE(ui.StartUI(Callback(record), "name=Ada", nullptr, nullptr));
            // Refused as a whole: the valid line before the bad one is not applied either.
            EXPECT_FALSE(ui.UpdateUI(std::string("name=Grace\n") + c.data));
            // After the refused update the UI keeps its old state, so Lin is a change from Ada and
            // raises an event.
            EXPECT_TRUE(ui.UpdateUI("name=Lin"));
            ASSERT_TRUE(ui.StopUI());
            EXPECT_EQ(record.Events(), (std::vector<std::string>{"shown", "changed:name=Lin", "closed"}));
        }
    }
}

TEST(FieldsUi, HostStartUIxFieldsxRegisterFormAndSettingsCheckBoxesOnStandardOutput) {
    struct Case {
        const char* kind;
        const char* data;
        std::vector<std::string> expected;
    };
    // The register form pads labels to the longest key and colon: "email:" sets the width, so
    // "name:" gets two spaces. In the settings, on gives [x], off and False give [ ], and a value
    // like metric gets no box, only "key = value".
    const Case cases[] = {
        {"RegisterBox",
         "name=Ada\nemail=ada@example.org",
         {"[register-box] +- Register -------------+", "[register-box] | name:  Ada             |",
          "[register-box] | email: ada@example.org |", "[register-box] +------------------------+",
          "[register-box] changed  name: Grace", "[register-box] closed"}},
        {"Settings",
         "gps=on\nlogging=False\nunits=metric",
         {"[settings] +- Settings ----------+", "[settings] | [x] gps (on)        |",
          "[settings] | [ ] logging (False) |", "[settings] |     units = metric  |",
          "[settings] +---------------------+", "[settings] changed  [ ] gps (off)", "[settings] closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EventRecord record;
        CapturedStdout output;
        KivManagedUi ui = FieldsKind(c.kind).create();
        ASSERT_TRUE(ui.StartUI(Callback(record), c.data, nullptr, nullptr));
        // Each kind's update changes one field; the change line after the box shows it in the same
        // form as a row.
        ASSERT_TRUE(ui.UpdateUI(std::string(c.kind) == "Settings" ? "gps=off" : "name=Grace"));
        ASSERT_TRUE(ui.StopUI());
        EXPECT_EQ(Lines(output.Finish()), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The map-areas UI and the host's camera.

std::uint32_t Crc(const std::string& bytes) {
    // The shared CRC-32 helper, over the string's raw bytes.
    return kivfld::components::Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Builds the exact statistics event of the map-areas UI, with the checksum as eight lowercase hex
// digits; a zero checksum prints as 00000000.
std::string FramesEvent(std::uint64_t received, std::uint64_t rejected, std::uint64_t bytes, std::uint32_t checksum) {
    char text[160];
    std::snprintf(text, sizeof text, "frames:received=%llu rejected=%llu bytes=%llu checksum=%08x",
                  static_cast<unsigned long long>(received), static_cast<unsigned long long>(rejected),
                  static_cast<unsigned long long>(bytes), static_cast<unsigned>(checksum));
    return text;
}

// Deterministic bytes (i * 7 + seed) & 0xFF; with seed 3 the first bytes are 3, 10 and 17.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

class MapAreasUiTest : public ::testing::Test {
protected:
    ~MapAreasUiTest() override { kiv::runtime::CollectAndWaitForPendingFinalizers(); }

    // Hands m_ui a fresh adapter and a camera on m_camera; the UI deletes both, and the records
    // stay with the fixture.
    bool Start(const std::string& data) { return m_ui.StartUI(Callback(m_record), data, nullptr, Camera(m_camera)); }
    bool EventSeen(const std::string& event) {
        const std::vector<std::string> events = m_record.Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    EventRecord m_record;
    CameraScript m_camera;
    // Declared last, so it is destroyed before the record and the camera script and releases its
    // host objects while they still exist.
    MapAreasManagedUi m_ui = MapAreasManagedUi::CreateInstance();
};

TEST_F(MapAreasUiTest, CameraFramesxScriptedFramesxStatisticsCountBytesAndChecksum) {
    struct Case {
        const char* name;
        std::vector<ScriptedFrame> frames;
        int deliveryThreads;
        std::uint64_t received, rejected, bytes;
        std::uint32_t checksum;
    };
    const std::string big = Pattern(100000, 3);
    // The checksum is the sum of the per-frame CRCs, wrapping in uint32_t, so frame order and
    // delivery thread do not change it. In the second case only "ok" and one empty frame are
    // accepted: received 2, rejected 2, bytes 2. The two-thread case doubles every count.
    const Case cases[] = {
        {"three frames", {{"abc"}, {""}, {big}}, 1, 3, 0, 3 + big.size(), Crc("abc") + Crc("") + Crc(big)},
        {"negative length and missing address are refused unread",
         {{"xyz", -5}, {"", 10, true}, {"ok"}, {"", 0, true}},
         1,
         2,
         2,
         2,
         Crc("ok") + Crc("")},
        {"two camera threads at once", {{"abc"}, {big}}, 2, 4, 0, 2 * (3 + big.size()), 2 * (Crc("abc") + Crc(big))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecord record;
        CameraScript camera;
        camera.frames = c.frames;
        camera.deliveryThreads = c.deliveryThreads;
        KivManagedUi ui = MapAreasManagedUi::CreateInstance();
        // The camera must receive the start data's frame_interval of 25, as Intervals() shows
        // below. With report_interval=0 no periodic report arrives, so the requested report is the
        // newest event.
        ASSERT_TRUE(ui.StartUI(Callback(record), "frame_interval=25\nreport_interval=0", nullptr, Camera(camera)));
        // Waits until the camera has made every delivery of one capture, from each delivery
        // thread, before asking for the statistics.
        ASSERT_TRUE(camera.WaitForDeliveries(camera.DeliveriesPerCapture()));
        // The report is raised before UpdateUI returns, so back() can be read at once.
        ASSERT_TRUE(ui.UpdateUI("action=report_frames"));
        const std::string expected = FramesEvent(c.received, c.rejected, c.bytes, c.checksum);
        EXPECT_EQ(record.Events().back(), expected);
        ASSERT_TRUE(ui.StopUI());

        // The statistics again as the last report before the close.
        const std::vector<std::string> events = record.Events();
        ASSERT_GE(events.size(), 3u);
        // StopUI raises capture-stopped, then the statistics once more, then closed.
        EXPECT_EQ(events[events.size() - 3], "capture-stopped");
        EXPECT_EQ(events[events.size() - 2], expected);
        EXPECT_EQ(events.back(), "closed");
        EXPECT_EQ(camera.Intervals(), std::vector<int>{25});
    }
}

TEST_F(MapAreasUiTest, HostStartStopxCameraxCountedStartedStoppedAndDeletedOnTheUiThreadOnce) {
    m_camera.numberOfCameras = 3;
    m_camera.frames = {{"frame"}};
    ASSERT_TRUE(Start("harbour=north quay\nfield=east\nreport_interval=0"));
    ASSERT_TRUE(m_camera.WaitForDeliveries(1));
    ASSERT_TRUE(m_ui.StopUI());

    // Exactly one count, one start and one stop, in that order.
    EXPECT_EQ(m_camera.Calls(),
              (std::vector<std::string>{"GetNumberOfCameras", "StartCapturingFrames", "StopCapturingFrames"}));
    EXPECT_EQ(m_record.Events(),
              (std::vector<std::string>{"shown", "cameras:3", "capturing:interval=100", "capture-stopped",
                                        FramesEvent(1, 0, 5, Crc("frame")), "closed"}));
    EXPECT_EQ(m_camera.deletion.Deletions(), 1);
    // The camera is deleted on the thread that raised every event, the UI thread.
    EXPECT_EQ(m_camera.deletion.Thread(), *m_record.Threads().begin());
    EXPECT_EQ(m_record.deletion.Deletions(), 1);
}

TEST_F(MapAreasUiTest, HostDropsLastHandlexCapturingxCaptureStoppedAndCameraDeletedOnce) {
    m_camera.frames = {{"frame"}};
    ASSERT_TRUE(Start(""));
    ASSERT_TRUE(m_camera.WaitForDeliveries(1));
    // Dropping the fixture's handle stops the capture and deletes both host objects before the
    // next line, as in the generic test.
    m_ui = MapAreasManagedUi();

    EXPECT_EQ(m_camera.Calls().back(), "StopCapturingFrames");
    EXPECT_EQ(m_camera.deletion.Deletions(), 1);
    EXPECT_EQ(m_record.deletion.Deletions(), 1);
    EXPECT_EQ(m_record.Events().back(), "closed");
}

TEST_F(MapAreasUiTest, HostUpdateUIxSwitchCameraActionxCameraSwitchedAndEventRaised) {
    ASSERT_TRUE(Start(""));
    // One update can carry the same action on several lines; each is carried out, in order.
    ASSERT_TRUE(m_ui.UpdateUI("action=switch_camera\naction=switch_camera"));
    const std::vector<std::string> calls = m_camera.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchCamera"), 2);
    EXPECT_EQ(m_record.Events().back(), "camera-switched");
    ASSERT_TRUE(m_ui.StopUI());
}

TEST_F(MapAreasUiTest, HostUpdateUIxNewFrameIntervalxCaptureRestartedAtTheNewInterval) {
    ASSERT_TRUE(Start("frame_interval=40"));
    // Setting the interval the capture already uses restarts nothing, as the calls below show:
    // only the change to 15 restarts it.
    ASSERT_TRUE(m_ui.UpdateUI("frame_interval=40"));
    ASSERT_TRUE(m_ui.UpdateUI("frame_interval=15"));
    ASSERT_TRUE(m_ui.StopUI());

    EXPECT_EQ(m_camera.Intervals(), (std::vector<int>{40, 15}));
    EXPECT_EQ(m_camera.Calls(),
              (std::vector<std::string>{"GetNumberOfCameras", "StartCapturingFrames", "StopCapturingFrames",
                                        "StartCapturingFrames", "StopCapturingFrames"}));
    EXPECT_TRUE(EventSeen("capturing:interval=15"));
}

TEST_F(MapAreasUiTest, CameraErrorxHandleErrorxCameraErrorEvent) {
    // The second error is empty. WaitForDeliveries(2) and the wait for its bare "camera-error:"
    // event show that both errors reached the UI before the first one is checked.
    m_camera.errors = {"lens cap on", ""};
    ASSERT_TRUE(Start(""));
    ASSERT_TRUE(m_camera.WaitForDeliveries(2));
    ASSERT_TRUE(m_record.WaitForEvent("camera-error:"));
    ASSERT_TRUE(m_ui.StopUI());
    EXPECT_TRUE(EventSeen("camera-error:lens cap on"));
}

TEST_F(MapAreasUiTest, CameraStartxHostCameraThrowsxCameraErrorEventAndTheUiGoesOn) {
    // StartCapturingFrames throws. The UI raises that as a camera error, raises no capturing
    // event, and keeps applying updates.
    m_camera.startRaises = "camera busy";
    ASSERT_TRUE(Start("harbour=north"));
    ASSERT_TRUE(m_ui.UpdateUI("harbour=south"));
    ASSERT_TRUE(m_ui.StopUI());

    EXPECT_EQ(m_record.Events(), (std::vector<std::string>{"shown", "cameras:2", "camera-error:camera busy",
                                                           "changed:harbour=south", "closed"}));
    EXPECT_EQ(m_camera.deletion.Deletions(), 1);
}

TEST_F(MapAreasUiTest, CameraErrorxThrowOrHandleErrorxReportedOnStandardErrorApartFromTheDrawing) {
    struct Case {
        const char* name;
        std::string startRaises;
        std::vector<std::string> errors;
        std::string event;
        std::string report;
    };
    // The error text is raised unchanged in the event, but each control character becomes '?' in
    // the report on standard error.
    const Case cases[] = {
        {"StartCapturingFrames throws",
         "camera \x1b[2Jbusy",
         {},
         "camera-error:camera \x1b[2Jbusy",
         "[map-areas] camera error: camera ?[2Jbusy"},
        {"HandleError",
         "",
         {"lens\x07"
          "cap on"},
         "camera-error:lens\x07"
         "cap on",
         "[map-areas] camera error: lens?cap on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecord record;
        CameraScript camera;
        camera.startRaises = c.startRaises;
        camera.errors = c.errors;
        CapturedStdout output;
        CapturedStderr errors;
        KivManagedUi ui = MapAreasManagedUi::CreateInstance();
        ASSERT_TRUE(ui.StartUI(Callback(record), "harbour=north", nullptr, Camera(camera)));
        ASSERT_TRUE(record.WaitForEvent(c.event));
        ASSERT_TRUE(ui.StopUI());
        // Exactly one line on standard error per case.
        EXPECT_EQ(Lines(errors.Finish()), std::vector<std::string>{c.report});
        const std::vector<std::string> drawn = Lines(output.Finish());
        ASSERT_GE(drawn.size(), 4u);
        // drawn[1] is the first area row. The box is drawn as usual, and no drawn line carries the
        // error.
        EXPECT_EQ(drawn[1], "[map-areas] | harbour  north |");
        EXPECT_EQ(drawn.back(), "[map-areas] closed");
        for (const std::string& line : drawn) EXPECT_EQ(line.find("camera error"), std::string::npos) << line;
    }
}

TEST_F(MapAreasUiTest, HostStartUIxNoCamerasCountedxNoCaptureStarted) {
    // A zero and a negative count both leave nothing to capture from: only the count is asked, and
    // the event repeats the count as given.
    for (const int count : {0, -1}) {
        SCOPED_TRACE(count);
        EventRecord record;
        CameraScript camera;
        camera.numberOfCameras = count;
        KivManagedUi ui = MapAreasManagedUi::CreateInstance();
        ASSERT_TRUE(ui.StartUI(Callback(record), "", nullptr, Camera(camera)));
        ASSERT_TRUE(ui.StopUI());
        EXPECT_EQ(camera.Calls(), std::vector<std::string>{"GetNumberOfCameras"});
        EXPECT_EQ(record.Events(), (std::vector<std::string>{"shown", "cameras:" + std::to_string(count), "closed"}));
        EXPECT_EQ(camera.deletion.Deletions(), 1);
    }
}

TEST_F(MapAreasUiTest, HostStartUIxNoCameraxNoCameraEventAndSwitchingReportsIt) {
    // Without any camera there is no cameras: event. no-camera is raised at the start and again
    // for the switch action, and report_frames still answers, with zero statistics.
    ASSERT_TRUE(m_ui.StartUI(Callback(m_record), "", nullptr, nullptr));
    ASSERT_TRUE(m_ui.UpdateUI("action=switch_camera"));
    ASSERT_TRUE(m_ui.UpdateUI("action=report_frames"));
    ASSERT_TRUE(m_ui.StopUI());
    EXPECT_EQ(m_record.Events(),
              (std::vector<std::string>{"shown", "no-camera", "no-camera", FramesEvent(0, 0, 0, 0), "closed"}));
}

TEST_F(MapAreasUiTest, UiTickxReportIntervalxStatisticsReportedWithoutBeingAsked) {
    m_camera.frames = {{"tick"}};
    ASSERT_TRUE(Start("report_interval=10"));
    // Waiting for the statistics event before stopping makes sure at least one periodic report was
    // raised.
    ASSERT_TRUE(m_record.WaitForEvent(FramesEvent(1, 0, 4, Crc("tick"))));
    ASSERT_TRUE(m_ui.StopUI());
    const std::vector<std::string> events = m_record.Events();
    const auto reports = std::count(events.begin(), events.end(), FramesEvent(1, 0, 4, Crc("tick")));
    EXPECT_EQ(reports, 2) << "one periodic report (unchanged statistics are not repeated) and the final one";
}

TEST_F(MapAreasUiTest, HostStartAndUpdatexRefusedDataxFalseAndHostObjectsOfARefusedStartDeleted) {
    // Start data is refused for a frame_interval of zero, above 60000, not a number or beyond int,
    // a negative report_interval, an action line, or a line without '='.
    const RefusedDataCase startCases[] = {
        {"frame_interval zero", "frame_interval=0"},
        {"frame_interval above a minute", "frame_interval=60001"},
        {"frame_interval not a number", "frame_interval=fast"},
        {"frame_interval beyond int", "frame_interval=99999999999"},
        {"report_interval negative", "report_interval=-1"},
        {"action in the start data", "action=report_frames"},
        {"line without '='", "harbour"},
    };
    for (const RefusedDataCase& c : startCases) {
        SCOPED_TRACE(c.name);
        EventRecord record;
        CameraScript camera;
        KivManagedUi ui = MapAreasManagedUi::CreateInstance();
        EXPECT_FALSE(ui.StartUI(Callback(record), c.data, nullptr, Camera(camera)));
        EXPECT_EQ(record.deletion.Deletions(), 1);
        EXPECT_EQ(camera.deletion.Deletions(), 1);
        // The refused start deletes the camera without asking it anything.
        EXPECT_TRUE(camera.Calls().empty());
    }
    ASSERT_TRUE(Start(""));
    // Updates refuse an unknown action and a zero interval too, and the UI still answers a valid
    // action afterwards.
    EXPECT_FALSE(m_ui.UpdateUI("action=dance"));
    EXPECT_FALSE(m_ui.UpdateUI("frame_interval=0"));
    EXPECT_TRUE(m_ui.UpdateUI("action=report_frames"));
    ASSERT_TRUE(m_ui.StopUI());
}

TEST_F(MapAreasUiTest, HostStartUIxAreasxListedInAFrameOnStandardOutput) {
    m_camera.numberOfCameras = 1;
    CapturedStdout output;
    ASSERT_TRUE(Start("harbour=north quay\nfield=east\nreport_interval=0"));
    ASSERT_TRUE(m_ui.UpdateUI("field=west"));
    ASSERT_TRUE(m_ui.StopUI());
    // Area rows pad each key to the longest, "harbour", plus two spaces, and report_interval is a
    // setting, not an area, so it is not listed. No frames were scripted, so the final statistics
    // are all zero.
    const std::vector<std::string> expected = {
        "[map-areas] +- Map areas ---------+",
        "[map-areas] | harbour  north quay |",
        "[map-areas] | field    east       |",
        "[map-areas] +---------------------+",
        "[map-areas] cameras: 1",
        "[map-areas] capturing every 100 ms",
        "[map-areas] changed  field  west",
        "[map-areas] capture stopped",
        "[map-areas] frames: 0 received, 0 bytes, checksum 00000000",
        "[map-areas] closed",
    };
    EXPECT_EQ(Lines(output.Finish()), expected);
}

}  // namespace
}  // namespace kiv::fld
