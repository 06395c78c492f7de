// The exported classes as a host sees them: only the public headers and the shared library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/fld/kivfld.hpp"

namespace {

using namespace kiv::fld;

// An empty fixture: TYPED_TEST_SUITE runs each typed test once for every type in Handles.
template <class Handle>
class EveryHandle : public ::testing::Test {};

using Handles = ::testing::Types<KivEmail, ExternalGpsProvider, KivZipArchive, KivManagedUi, InfoBoxManagedUi,
                                 RegisterBoxManagedUi, SettingsManagedUi, MapAreasManagedUi, KivCameraProviderCallback>;
TYPED_TEST_SUITE(EveryHandle, Handles);

TYPED_TEST(EveryHandle, EmptyHandlesCopyMoveAndAssignAsEmpty) {
    // Each handle must be exactly the size of one shared_ptr, a layout that hosts compile against.
    static_assert(sizeof(TypeParam) == sizeof(std::shared_ptr<void>), "a handle is one shared_ptr");
    TypeParam empty;
    EXPECT_FALSE(empty);
    TypeParam copy(empty);
    EXPECT_FALSE(copy);
    TypeParam moved(std::move(copy));
    EXPECT_FALSE(moved);
    // Copy assignment, move assignment and self-assignment through an alias must all leave the
    // handle empty and must not crash.
    copy = moved;
    moved = std::move(copy);
    const TypeParam& alias = moved;
    moved = alias;  // self-assignment
    EXPECT_FALSE(moved);
}

// Each operation on a default-constructed handle reports failure through its return value (false,
// an empty string or nullopt), and an exception here would fail the test.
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

// Records the order in which the bridge deletes the host objects it was given.
struct DeletionLog {
    // Each destructor appends its object's name, so the vector shows both which objects were
    // deleted and in what order.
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

// Even when StartUI fails on an empty handle, it takes both host objects and deletes them: the
// callback first, then the camera.
TEST(PublicApi, StartUiOnAnEmptyHandleDeletesTheCallbackThenTheCamera) {
    DeletionLog log;
    EXPECT_FALSE(MapAreasManagedUi().StartUI(std::make_unique<LoggedCallback>(log), "data", nullptr,
                                             std::make_unique<LoggedCamera>(log)));
    EXPECT_EQ(log.deleted, (std::vector<std::string>{"callback", "camera"}));
}

}  // namespace
