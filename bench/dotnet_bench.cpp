// The frame path on .NET: a frame from the host camera through KivCameraProviderCallback to a C#
// frame receiver, beside the floor (a raw function pointer to an [UnmanagedCallersOnly] method
// that resolves the same GCHandle and calls the same receiver).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "bench_registry.hpp"
#include "kiv/fld/managed_ui.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/dotnet.hpp"

namespace kivfld::bench {
namespace {

constexpr const char* kFloor = "KivFldBenchComponents.Floor, KivFldBenchComponents";

// A host camera that keeps the frame callback the hosted UI's capture gave it.
class KeepingCamera final : public kiv::fld::IKivCameraProvider {
public:
    explicit KeepingCamera(std::unique_ptr<kiv::fld::KivCameraProviderCallback>& kept) : m_kept(kept) {}
    bool StartCapturingFrames(std::unique_ptr<kiv::fld::KivCameraProviderCallback> callback, int) override {
        m_kept = std::move(callback);
        return true;
    }
    bool StopCapturingFrames() override { return true; }
    int GetNumberOfCameras() override { return 1; }
    bool SwitchCamera() override { return true; }

private:
    std::unique_ptr<kiv::fld::KivCameraProviderCallback>& m_kept;
};

class NoEvents final : public kiv::fld::IKivManagedUiCallback {
public:
    void HandleEvent(const std::string&) override {}
};

// A hosted UI started with the camera above, once for the program: its receiver counts frames.
struct FrameBench {
    FrameBench() {
        const kiv::runtime::testing::ScopedClassRedirect redirect(
            "KivFldInfoBoxManagedUI", "KivFldCommon.KivFldInfoBoxManagedUI", "KivFldBenchComponents",
            "KivFldBenchComponents.FrameBenchUi");
        ui = kiv::fld::InfoBoxManagedUi::CreateInstance();
        started = ui.StartUI(std::make_unique<NoEvents>(), "", nullptr, std::make_unique<KeepingCamera>(callback));
    }
    static FrameBench& Instance() {
        static FrameBench bench;
        return bench;
    }
    long long Frames() const {
        static const auto frames =
            reinterpret_cast<long long (*)()>(kiv::runtime::dotnet::ManagedFunction(kFloor, "Frames"));
        return frames();
    }

    kiv::fld::InfoBoxManagedUi ui;
    std::unique_ptr<kiv::fld::KivCameraProviderCallback> callback;
    bool started = false;
};

unsigned char g_frame[64];

void FrameOurs(benchmark::State& state) {
    FrameBench& bench = FrameBench::Instance();
    if (!bench.started || !bench.callback) return state.SkipWithError("the hosted UI did not start capture");
    kiv::fld::KivCameraProviderCallback& callback = *bench.callback;
    const long long before = bench.Frames();
    for (auto _ : state) callback.HandleFrame(sizeof g_frame, g_frame);
    if (bench.Frames() - before != static_cast<long long>(state.iterations())) state.SkipWithError("frames were lost");
}

void FrameFloor(benchmark::State& state) {
    FrameBench& bench = FrameBench::Instance();
    if (!bench.started) return state.SkipWithError("the hosted UI did not start capture");
    using HandleFrame = std::intptr_t (*)(std::intptr_t, int, void*);
    const auto handleFrame =
        reinterpret_cast<HandleFrame>(kiv::runtime::dotnet::ManagedFunction(kFloor, "HandleFrame"));
    const std::intptr_t receiver =
        reinterpret_cast<std::intptr_t (*)()>(kiv::runtime::dotnet::ManagedFunction(kFloor, "ReceiverHandle"))();
    const long long before = bench.Frames();
    for (auto _ : state) benchmark::DoNotOptimize(handleFrame(receiver, sizeof g_frame, g_frame));
    if (bench.Frames() - before != static_cast<long long>(state.iterations())) state.SkipWithError("frames were lost");
}

}  // namespace

void RegisterRuntimeBenchmarks() {
    benchmark::RegisterBenchmark("frame_dotnet/HandleFrame/ours", FrameOurs);
    benchmark::RegisterBenchmark("frame_dotnet/HandleFrame/floor", FrameFloor);
}

}  // namespace kivfld::bench
