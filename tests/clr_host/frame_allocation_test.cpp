// The per-frame path into a C# receiver allocates nothing on the native side: this program replaces
// the global allocation functions with counting ones and sends a burst of frames between readings.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/collector.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "kiv/runtime/memory.hpp"
#include "support/counting_allocator.hpp"
#include "support/host_doubles.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* kScript = "KivFldHostTests.Script, KivFldHostTests";

template <class Function>
Function Script(const char* method) {
    return reinterpret_cast<Function>(kiv::runtime::dotnet::ManagedFunction(kScript, method));
}

TEST(FramePathAllocationOnDotnet, ABurstOfFramesIntoACSharpReceiverAllocatesNothing) {
    const kiv::runtime::testing::ScopedProbingFolders folders(
        {fs::path(KIVFLD_CLR_HOST_TEST_COMPONENTS) / "KivFldHostTests"});
    const kiv::runtime::testing::ScopedClassRedirect redirect("KivFldInfoBoxManagedUI",
                                                              "KivFldCommon.KivFldInfoBoxManagedUI", "KivFldHostTests",
                                                              "KivFldHostTests.ScriptedUi");
    kiv::fld::testing::EventLog events;
    kiv::fld::testing::CameraLog camera;
    kiv::fld::InfoBoxManagedUi ui = kiv::fld::InfoBoxManagedUi::CreateInstance();
    ASSERT_TRUE(ui.StartUI(std::make_unique<kiv::fld::testing::RecordingUiCallback>(events), "data", nullptr,
                           std::make_unique<kiv::fld::testing::RecordingCamera>(camera)));
    int count = 0;
    ASSERT_EQ(Script<char* (*)(int, int*)>("UseCamera")(0, &count), nullptr);
    ASSERT_EQ(camera.callbacks.size(), 1u);
    kiv::fld::KivCameraProviderCallback& frames = *camera.callbacks[0];
    static unsigned char frame[640 * 480];
    for (int i = 0; i < 1000; ++i) frames.HandleFrame(static_cast<int>(sizeof frame), frame);  // first calls resolve

    constexpr int kFrames = 10000;
    const std::size_t newsBefore = kiv::fld::testing::ThreadNewCalls();
    const std::size_t deletesBefore = kiv::fld::testing::ThreadDeleteCalls();
    const std::uint64_t runtimeBefore = kiv::runtime::ThreadAllocationCount();
    for (int i = 0; i < kFrames; ++i) frames.HandleFrame(static_cast<int>(sizeof frame), frame);
    const std::size_t news = kiv::fld::testing::ThreadNewCalls() - newsBefore;
    const std::size_t deletes = kiv::fld::testing::ThreadDeleteCalls() - deletesBefore;
    const std::uint64_t runtimeAllocations = kiv::runtime::ThreadAllocationCount() - runtimeBefore;

    EXPECT_EQ(Script<int (*)()>("ReceivedFrames")(), 1000 + kFrames);
    EXPECT_EQ(news, 0u);
    EXPECT_EQ(deletes, 0u);
    EXPECT_EQ(runtimeAllocations, 0u);

    const std::size_t probeBefore = kiv::fld::testing::ThreadNewCalls();
    auto probe = std::make_unique<int>(1);
    EXPECT_EQ(kiv::fld::testing::ThreadNewCalls(), probeBefore + 1)
        << "the counting replacement is not in effect, so the counts above prove nothing";
    Script<void (*)()>("LetGo")();
    camera.callbacks.clear();
    kiv::runtime::CollectAndWaitForPendingFinalizers();
}

}  // namespace
