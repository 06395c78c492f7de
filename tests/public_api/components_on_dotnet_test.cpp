// The facades and a hosted UI over the real C# component libraries, found on disk beside the
// bridge, as a host on .NET uses them. (The embedded runtime ships no component libraries, hence
// .NET only.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/fld/kivfld.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::fld;

// Makes a unique folder under the system temp directory and removes it, with everything the test
// wrote there, when the object goes out of scope. mkdtemp replaces the trailing XXXXXX of the
// pattern in place, so the pattern must be a writable string and its data() is passed.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "kivfld-public-api-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Reads the whole file in binary mode, so bytes come back exactly as written, with no line-ending
// translation; a file that cannot be opened yields an empty string.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each factory must hand back a handle that tests true, which needs its C# component library to be
// found and loaded from beside the bridge.
TEST(PublicApiOnDotnet, FacadeFactoriesFindTheirComponentLibrariesOnDisk) {
    EXPECT_TRUE(KivEmail::CreateInstance());
    EXPECT_TRUE(ExternalGpsProvider::CreateInstance());
    EXPECT_TRUE(KivZipArchive::CreateInstance());
}

// Four threads each copy and drop one handle 1000 times, with the handle captured by value in each
// lambda, so the shared ownership count rises and falls on several threads at once; the original
// handle must still be valid after every thread is joined.
TEST(PublicApiOnDotnet, HandleCopiesMayBeDroppedOnAnyThread) {
    KivEmail email = KivEmail::CreateInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([email] {
            for (int i = 0; i < 1000; ++i) {
                KivEmail copy = email;
                EXPECT_TRUE(copy);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(email);
}

TEST(PublicApiOnDotnet, AZipArchiveIsWrittenListedAndExtractedByteForByte) {
    const TemporaryFolder folder;
    const fs::path source = folder.Path() / "readings.csv";
    // The non-ASCII bytes make the byte-for-byte comparison after extraction catch any text-mode
    // or code-page conversion on the way in or out.
    const std::string content = "t,value\n1,20.5\n2,\xC3\xA9t\xC3\xA9\n";
    std::ofstream(source, std::ios::binary) << content;
    const std::string archive = (folder.Path() / "demo.zip").string();

    KivZipArchive zip = KivZipArchive::CreateInstance();
    // As used here, mode 1 opens the archive to create it and add entries, and mode 0 opens it to
    // list and extract; mode 7 is refused further down.
    ASSERT_TRUE(zip.Open(archive, 1));
    EXPECT_TRUE(zip.AddFile(source.string(), "data/readings.csv"));
    EXPECT_FALSE(zip.AddFile((folder.Path() / "missing").string(), "missing")) << "a missing file is refused";
    EXPECT_TRUE(zip.Close());

    ASSERT_TRUE(zip.Open(archive, 0));
    // The listing is the entry names, each ended by a newline; nullopt is what an empty handle
    // answers.
    EXPECT_EQ(zip.GetEntries(), std::optional<std::string>("data/readings.csv\n"));
    const std::string extracted = (folder.Path() / "out.csv").string();
    EXPECT_TRUE(zip.ExtractEntryToFile("data/readings.csv", extracted, false));
    EXPECT_EQ(Read(extracted), content);
    // The last argument false forbids overwriting, so a second extraction onto the file just
    // written must fail.
    EXPECT_FALSE(zip.ExtractEntryToFile("data/readings.csv", extracted, false)) << "no overwrite without asking";
    EXPECT_TRUE(zip.Close());
    EXPECT_FALSE(zip.Open(archive, 7)) << "an unknown mode is refused";
}

// The environment variables are set only after CreateInstance started the runtime, so the
// component must read them when SendMail runs. They are unset at once so that later tests do not
// inherit them.
TEST(PublicApiOnDotnet, AMailGoesToThePickupFolderTheHostNamedAfterTheRuntimeStarted) {
    const TemporaryFolder folder;
    KivEmail email = KivEmail::CreateInstance();  // the runtime runs from here on
    const fs::path attachment = folder.Path() / "note.txt";
    std::ofstream(attachment) << "attached\n";
    ::setenv("KIVFLD_MAIL_PICKUP_DIR", (folder.Path() / "pickup").c_str(), 1);
    ::setenv("KIVFLD_MAIL_FROM", "host@example.org", 1);
    const bool sent = email.SendMail("Anna <anna@example.org>", "Report", "Body\n", {attachment.string()});
    ::unsetenv("KIVFLD_MAIL_PICKUP_DIR");
    ::unsetenv("KIVFLD_MAIL_FROM");
    ASSERT_TRUE(sent);
    std::vector<fs::path> messages;
    // The component creates the pickup folder itself, and exactly one message file must be there.
    for (const auto& entry : fs::directory_iterator(folder.Path() / "pickup")) messages.push_back(entry.path());
    ASSERT_EQ(messages.size(), 1u);
    const std::string message = Read(messages[0]);
    EXPECT_NE(message.find("To: Anna <anna@example.org>"), std::string::npos) << message;
    EXPECT_NE(message.find("Subject: Report"), std::string::npos) << message;
    EXPECT_NE(message.find("note.txt"), std::string::npos) << message;
    // A CR LF inside the recipient would start a new header line, so SendMail must refuse the
    // mail.
    EXPECT_FALSE(email.SendMail("anna@example.org\r\nBcc: x@example.org", "s", "b", {})) << "header injection";
}

TEST(PublicApiOnDotnet, TheGpsProviderAnswersEmptyWhenNoGpsdListens) {
    ExternalGpsProvider gps = ExternalGpsProvider::CreateInstance();
    ::setenv("KIVFLD_GPSD_HOST", "127.0.0.1", 1);
    ::setenv("KIVFLD_GPSD_PORT", "1", 1);  // nothing listens on port 1 here
    // With nothing listening, Invoke answers an empty string rather than raising.
    EXPECT_EQ(gps.Invoke("?VERSION;"), "");
    ::unsetenv("KIVFLD_GPSD_HOST");
    ::unsetenv("KIVFLD_GPSD_PORT");
}

// What a map-areas UI (loaded from disk) received, as its events tell; and the frame callback its
// capture handed to the host camera.
struct MapAreasRecord {
    // Guards events and callback, which the UI's threads write and the test reads.
    std::mutex mutex;
    // Notified after every change to events or callback, so WaitFor re-checks its condition.
    std::condition_variable changed;
    std::vector<std::string> events;
    std::unique_ptr<KivCameraProviderCallback> callback;

    // Waits up to 30 seconds for the condition, which is checked under the mutex; it returns false
    // on a timeout, and the callers' ASSERT turns that into a failure instead of a hang.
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

// Appends each UI event under the record's lock and wakes any waiter, since events may arrive on a
// thread other than the test's.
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

// Keeps the frame callback the UI hands over when capture starts, so the test can push frames and
// errors through it.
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
TEST(PublicApiOnDotnet, FramesAndErrorsOnEmptyFrameCallbacksReachNoReceiver) {
    auto record = std::make_shared<MapAreasRecord>();
    MapAreasManagedUi ui = MapAreasManagedUi::CreateInstance();
    ASSERT_TRUE(ui);
    ASSERT_TRUE(ui.StartUI(std::make_unique<RecordedEvents>(record), "report_interval=0", nullptr,
                           std::make_unique<KeepingCamera>(record)));
    ASSERT_TRUE(record->WaitFor([&] { return record->callback != nullptr; }));
    KivCameraProviderCallback valid;
    {
        std::lock_guard lock(record->mutex);
        // The handle is copied under the lock because the UI's thread wrote it.
        valid = *record->callback;
    }
    ASSERT_TRUE(valid);
    // movedFrom is copied from valid and then moved out of, while movedTo keeps the receiver
    // referenced, so movedFrom is empty although its receiver still lives.
    KivCameraProviderCallback movedFrom = valid;
    const KivCameraProviderCallback movedTo = std::move(movedFrom);
    KivCameraProviderCallback defaultConstructed;

    unsigned char frame[4] = {1, 2, 3, 4};
    // Each empty callback gets a 4-byte frame, a zero-length null frame and an error, and none of
    // them may reach the UI.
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
    // Asks the UI to emit its frame report as a "frames:" event.
    ASSERT_TRUE(ui.UpdateUI("action=report_frames"));
    ASSERT_TRUE(ui.StopUI());

    EXPECT_EQ(record->EventsStartingWith("camera-error:"), std::vector<std::string>{"camera-error:arrives"});
    const std::vector<std::string> reports = record->EventsStartingWith("frames:");
    ASSERT_FALSE(reports.empty());
    // received=1 bytes=4 is only the valid callback's single 4-byte frame; rejected=0 shows that
    // the frames of the empty callbacks were not even counted as rejected.
    EXPECT_EQ(reports.front().rfind("frames:received=1 rejected=0 bytes=4 ", 0), 0u) << reports.front();
    std::lock_guard lock(record->mutex);
    // Drops the kept frame callback under the lock before the test ends.
    record->callback.reset();
}

}  // namespace
