// The exported classes as a host sees them: only the public headers and the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/fld/kivfld.hpp"

namespace {

using namespace kiv::fld;

template <class Handle>
class EveryHandle : public ::testing::Test {};

using Handles = ::testing::Types<KivEmail, ExternalGpsProvider, KivZipArchive, KivManagedUi, InfoBoxManagedUi,
                                 RegisterBoxManagedUi, SettingsManagedUi, MapAreasManagedUi, KivCameraProviderCallback>;
TYPED_TEST_SUITE(EveryHandle, Handles);

TYPED_TEST(EveryHandle, EmptyHandlesCopyMoveAndAssignAsEmpty) {
    static_assert(sizeof(TypeParam) == sizeof(std::shared_ptr<void>), "a handle is one shared_ptr");
    TypeParam empty;
    EXPECT_FALSE(empty);
    TypeParam copy(empty);
    EXPECT_FALSE(copy);
    TypeParam moved(std::move(copy));
    EXPECT_FALSE(moved);
    copy = moved;
    moved = std::move(copy);
    const TypeParam& alias = moved;
    moved = alias;  // self-assignment
    EXPECT_FALSE(moved);
}

TEST(PublicApi, OperationsOnEmptyHandlesReportFailure) {
    EXPECT_FALSE(KivEmail().SendMail("a", "b", "c", {"d"}));
    EXPECT_EQ(ExternalGpsProvider().Invoke("?VERSION;"), "");
    KivZipArchive zip;
    EXPECT_FALSE(zip.Open("/tmp/x.zip", 1));
    EXPECT_FALSE(zip.AddFile("/tmp/a", "a"));
    EXPECT_FALSE(zip.ExtractEntryToFile("a", "/tmp/a", true));
    EXPECT_EQ(zip.GetEntries(), std::nullopt);
    EXPECT_FALSE(zip.Close());
    KivManagedUi ui;
    EXPECT_FALSE(ui.StopUI());
    EXPECT_FALSE(ui.UpdateUI("data"));
}

// What a map-areas UI (loaded from disk) received, as its events tell; and the frame callback its
// capture handed to the host camera.
struct MapAreasRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::unique_ptr<KivCameraProviderCallback> callback;

    template <class Done>
    bool WaitFor(Done&& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
    std::vector<std::string> EventsStartingWith(const std::string& prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const std::string& event : events)
            if (event.rfind(prefix, 0) == 0) found.push_back(event);
        return found;
    }
};

class RecordedEvents final : public IKivManagedUiCallback {
public:
    explicit RecordedEvents(std::shared_ptr<MapAreasRecord> record) : m_record(std::move(record)) {}
    void HandleEvent(const std::string& data) override {
        std::lock_guard lock(m_record->mutex);
        m_record->events.push_back(data);
        m_record->changed.notify_all();
    }

private:
    std::shared_ptr<MapAreasRecord> m_record;
};

class KeepingCamera final : public IKivCameraProvider {
public:
    explicit KeepingCamera(std::shared_ptr<MapAreasRecord> record) : m_record(std::move(record)) {}
    bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback> callbackHandler, int) override {
        std::lock_guard lock(m_record->mutex);
        m_record->callback = std::move(callbackHandler);
        m_record->changed.notify_all();
        return true;
    }
    bool StopCapturingFrames() override { return true; }
    int GetNumberOfCameras() override { return 1; }
    bool SwitchCamera() override { return true; }

private:
    std::shared_ptr<MapAreasRecord> m_record;
};

// Empty frame callbacks next to a valid one for the same receiver: only the valid one's frame and
// error may reach it, which the UI's frame report and error events show.
TEST(PublicApi, FramesAndErrorsOnEmptyFrameCallbacksReachNoReceiver) {
    auto record = std::make_shared<MapAreasRecord>();
    MapAreasManagedUi ui = MapAreasManagedUi::CreateInstance();
    ASSERT_TRUE(ui);
    ASSERT_TRUE(ui.StartUI(std::make_unique<RecordedEvents>(record), "report_interval=0", nullptr,
                           std::make_unique<KeepingCamera>(record)));
    ASSERT_TRUE(record->WaitFor([&] { return record->callback != nullptr; }));
    KivCameraProviderCallback valid;
    {
        std::lock_guard lock(record->mutex);
        valid = *record->callback;
    }
    ASSERT_TRUE(valid);
    KivCameraProviderCallback movedFrom = valid;
    const KivCameraProviderCallback movedTo = std::move(movedFrom);
    KivCameraProviderCallback defaultConstructed;

    unsigned char frame[4] = {1, 2, 3, 4};
    for (KivCameraProviderCallback* empty : {&defaultConstructed, &movedFrom}) {
        EXPECT_FALSE(*empty);
        empty->HandleFrame(4, frame);
        empty->HandleFrame(0, nullptr);
        empty->HandleError("must not arrive");
    }
    valid.HandleFrame(4, frame);
    valid.HandleError("arrives");
    // Errors reach the UI in order: an error from an empty callback would have come first.
    ASSERT_TRUE(record->WaitFor([&] {
        return std::find(record->events.begin(), record->events.end(), "camera-error:arrives") != record->events.end();
    }));
    ASSERT_TRUE(ui.UpdateUI("action=report_frames"));
    ASSERT_TRUE(ui.StopUI());

    EXPECT_EQ(record->EventsStartingWith("camera-error:"), std::vector<std::string>{"camera-error:arrives"});
    const std::vector<std::string> reports = record->EventsStartingWith("frames:");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().rfind("frames:received=1 rejected=0 bytes=4 ", 0), 0u) << reports.front();
    std::lock_guard lock(record->mutex);
    record->callback.reset();
}

// Records the order in which the bridge deletes the host objects it was given.
struct DeletionLog {
    std::vector<std::string> deleted;
};

class LoggedCallback final : public IKivManagedUiCallback {
public:
    explicit LoggedCallback(DeletionLog& log) : m_log(log) {}
    ~LoggedCallback() override { m_log.deleted.push_back("callback"); }
    void HandleEvent(const std::string&) override {}

private:
    DeletionLog& m_log;
};

class LoggedCamera final : public IKivCameraProvider {
public:
    explicit LoggedCamera(DeletionLog& log) : m_log(log) {}
    ~LoggedCamera() override { m_log.deleted.push_back("camera"); }
    bool StartCapturingFrames(std::unique_ptr<KivCameraProviderCallback>, int) override { return true; }
    bool StopCapturingFrames() override { return true; }
    int GetNumberOfCameras() override { return 1; }
    bool SwitchCamera() override { return true; }

private:
    DeletionLog& m_log;
};

TEST(PublicApi, StartUiOnAnEmptyHandleDeletesTheCallbackThenTheCamera) {
    DeletionLog log;
    EXPECT_FALSE(MapAreasManagedUi().StartUI(std::make_unique<LoggedCallback>(log), "data", nullptr,
                                             std::make_unique<LoggedCamera>(log)));
    EXPECT_EQ(log.deleted, (std::vector<std::string>{"callback", "camera"}));
}

}  // namespace
