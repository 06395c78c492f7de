// Starting CoreCLR: hostfxr is found from the bridge library's own location and the usual .NET
// root lookup (DOTNET_ROOT, the install location), the runtime is initialised for the managed
// half's runtimeconfig.json, and the managed half is loaded into the default load context.
#include "clr_host.hpp"

#include <coreclr_delegates.h>
#include <dlfcn.h>
#include <hostfxr.h>
#include <nethost.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../../src/backend_hooks.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "kiv/runtime/errors.hpp"

namespace kiv::runtime::dotnet {
namespace {

// The managed half's assembly name; Start appends ".dll" and ".runtimeconfig.json" to it and looks
// for both files in the bridge library's own folder.
constexpr const char* kManagedAssembly = "KivFldIntegration.Managed";
// StartFailed appends this to every start failure, so each TypeLoadError from a failed start ends
// with the same remedy.
constexpr const char* kMendHint =
    "Install the .NET 10 runtime (or set DOTNET_ROOT to its folder), keep the bridge's managed assembly "
    "beside the bridge library, and set COREHOST_TRACE=1 to see the runtime's own search.";

// Set by the exit hook that Start registers and read by CanCallManagedCode; the release store
// pairs with its acquire load.
std::atomic<bool> g_processExiting{false};
// Start writes this before EntryPoints publishes the table, and ManagedFunction calls EntryPoints
// first, so it is never read while still null.
get_function_pointer_fn g_getFunctionPointer = nullptr;

// dladdr on the address of EntryPoints finds the shared object that holds this code, so the
// managed half is looked for beside the bridge library, not the executable. On failure the path is
// empty, and the file names built from it resolve against the current directory.
std::filesystem::path BridgeFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&EntryPoints), &info) || !info.dli_fname) return {};
    std::error_code error;
    // The error_code overload of absolute does not throw; lexically_normal drops "." and ".."
    // segments before the file name is cut off.
    return std::filesystem::absolute(info.dli_fname, error).lexically_normal().parent_path();
}

// Formats a host return code as eight hex digits: 1 becomes "0x00000001". The cast to unsigned
// prints a negative code as its bit pattern rather than with a minus sign.
std::string HexCode(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

[[noreturn]] void StartFailed(const std::string& what) {
    throw TypeLoadError("The .NET runtime could not be started: " + what + " " + kMendHint);
}

// The runtime's component folders for the managed half: NUL-separated UTF-8, written only when
// they fit; answers their length. Called from managed code, so it throws nothing.
int ComponentFolders(char* buffer, int capacity) noexcept {
    // This is called from managed code, so no exception may leave it; any failure answers 0, which
    // reads as no folders.
    try {
        std::string folders;
        // The folders come in the order Activate searches them. For example, /a and /b give
        // "/a\0/b", length 5, with no trailing NUL.
        for (const auto& folder : ProbingFolders()) {
            if (!folders.empty()) folders.push_back('\0');
            folders += folder.string();
        }
        const int length = static_cast<int>(folders.size());
        // Text that does not fit is not written at all; only its length comes back, so the caller
        // can ask again with at least that capacity.
        if (length <= capacity) std::memcpy(buffer, folders.data(), folders.size());
        return length;
    } catch (...) {
        return 0;
    }
}

// The steps are ordered: each needs what the one before produced. Every failure leaves through
// StartFailed, and nothing global is set until the managed Initialize has succeeded.
EntryPointTable Start() {
    const auto bridgeFolder = BridgeFolder();
    const auto assembly = (bridgeFolder / (std::string(kManagedAssembly) + ".dll")).string();
    const auto runtimeConfig = (bridgeFolder / (std::string(kManagedAssembly) + ".runtimeconfig.json")).string();
    std::error_code error;
    // Both files are checked before hostfxr is touched, so a missing managed half is reported by
    // name rather than as a hostfxr code. With the error_code overload, an error reads as not
    // found.
    if (!std::filesystem::exists(assembly, error) || !std::filesystem::exists(runtimeConfig, error))
        StartFailed("the bridge's managed assembly was not found (looked for " + assembly + " and " + runtimeConfig +
                    ").");

    get_hostfxr_parameters parameters{sizeof(get_hostfxr_parameters), assembly.c_str(), nullptr};
    // A path longer than this buffer makes get_hostfxr_path fail, and that is reported below with
    // its code like any other failed lookup.
    std::vector<char> hostfxrPath(4096);
    size_t size = hostfxrPath.size();
    int rc = get_hostfxr_path(hostfxrPath.data(), &size, &parameters);
    if (rc != 0) {
        const char* root = std::getenv("DOTNET_ROOT");
        StartFailed("hostfxr was not found (" + HexCode(rc) + "; DOTNET_ROOT " +
                    (root ? std::string("is ") + root : std::string("is not set")) +
                    ", and no .NET install location was found).");
    }
    void* hostfxr = dlopen(hostfxrPath.data(), RTLD_NOW | RTLD_LOCAL);
    if (!hostfxr) StartFailed(std::string("hostfxr could not be loaded from ") + hostfxrPath.data() + ": " + dlerror());
    auto initialize = reinterpret_cast<hostfxr_initialize_for_runtime_config_fn>(
        dlsym(hostfxr, "hostfxr_initialize_for_runtime_config"));
    auto getDelegate =
        reinterpret_cast<hostfxr_get_runtime_delegate_fn>(dlsym(hostfxr, "hostfxr_get_runtime_delegate"));
    auto close = reinterpret_cast<hostfxr_close_fn>(dlsym(hostfxr, "hostfxr_close"));
    // The three hosting exports are checked before any of them is called, so a hostfxr without
    // them is reported rather than called through a null pointer.
    if (!initialize || !getDelegate || !close)
        StartFailed(std::string("hostfxr at ") + hostfxrPath.data() + " lacks the hosting API.");

    hostfxr_handle context = nullptr;
    rc = initialize(runtimeConfig.c_str(), nullptr, &context);
    // 1 and 2: the process already runs a compatible runtime, which the bridge joins.
    if ((rc != 0 && rc != 1 && rc != 2) || !context) {
        // A failed initialisation can still return a context, and it must be closed for the reason
        // given below.
        if (context) close(context);
        StartFailed("hostfxr could not initialise the runtime for " + runtimeConfig + " (" + HexCode(rc) +
                    "; 0x80008096 means no compatible framework, 0x800080a5 an incompatible runtime already in "
                    "the process).");
    }
    load_assembly_fn loadAssembly = nullptr;
    get_function_pointer_fn getFunctionPointer = nullptr;
    // Both delegates are fetched before the context is closed, because the context cannot be used
    // after that.
    const int rcLoad = getDelegate(context, hdt_load_assembly, reinterpret_cast<void**>(&loadAssembly));
    const int rcGet = getDelegate(context, hdt_get_function_pointer, reinterpret_cast<void**>(&getFunctionPointer));
    // A context left open blocks every later initialisation in the process.
    close(context);
    // When both lookups failed, the first one's code is shown.
    if (rcLoad != 0 || rcGet != 0 || !loadAssembly || !getFunctionPointer)
        StartFailed("hostfxr gave no loader delegates (" + HexCode(rcLoad != 0 ? rcLoad : rcGet) + ").");
    rc = loadAssembly(assembly.c_str(), nullptr, nullptr);
    if (rc != 0)
        StartFailed("the bridge's managed assembly " + assembly + " could not be loaded (" + HexCode(rc) + ").");

    using InitializeFn = Failure (*)(int (*)(char*, int) noexcept, int, EntryPointTable*, int);
    InitializeFn initializeBridge = nullptr;
    // UNMANAGEDCALLERSONLY_METHOD asks for a raw pointer to a method marked UnmanagedCallersOnly,
    // so no delegate type name is needed; the two nullptr arguments say exactly that.
    rc = getFunctionPointer("KivFldIntegration.Managed.EntryPoints, KivFldIntegration.Managed", "Initialize",
                            UNMANAGEDCALLERSONLY_METHOD, nullptr, nullptr, reinterpret_cast<void**>(&initializeBridge));
    if (rc != 0 || !initializeBridge)
        StartFailed("the entry point KivFldIntegration.Managed.EntryPoints.Initialize was not found in " + assembly +
                    " (" + HexCode(rc) + ").");

    const char* trace = std::getenv("KIVFLD_TRACE");
    // An unset or empty KIVFLD_TRACE, or the value "0", turns tracing off; any other value, such
    // as "1" or "yes", turns it on.
    const int traceOn = trace && *trace && std::strcmp(trace, "0") != 0;
    EntryPointTable table{};
    // If the managed Initialize fails, its failure is raised as the matching component error, and
    // g_getFunctionPointer and the exit hook are never set.
    RaiseIfFailed(initializeBridge(&ComponentFolders, traceOn, &table, static_cast<int>(sizeof table)));
    g_getFunctionPointer = getFunctionPointer;
    // Important: after exit() has begun the runtime may be half torn down; nothing may call in then.
    std::atexit([] { g_processExiting.store(true, std::memory_order_release); });
    return table;
}

}  // namespace

// Double-checked start. The lock-free acquire load serves every call after a successful start. The
// second load under the mutex catches a start that another thread finished while this one waited.
const EntryPointTable& EntryPoints() {
    static std::mutex startMutex;
    static std::atomic<const EntryPointTable*> started{nullptr};
    static EntryPointTable table;
    static std::string startFailure;
    if (const auto* ready = started.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(startMutex);
    if (const auto* ready = started.load(std::memory_order_acquire)) return *ready;
    // A remembered failure is raised again with its text, without calling Start a second time.
    if (!startFailure.empty()) throw TypeLoadError(startFailure);
    try {
        table = Start();
    } catch (const ComponentError& error) {
        startFailure = error.Message();
        throw;
    }
    started.store(&table, std::memory_order_release);
    // The collect hook is installed only after a successful start, so collecting never starts the
    // runtime. It uses the static table without capturing it, and it checks CanCallManagedCode
    // because it may run during exit.
    detail::g_collectManagedRuntime.store(
        []() noexcept {
            if (CanCallManagedCode()) table.CollectAndWaitForPendingFinalizers();
        },
        std::memory_order_release);
    return table;
}

// EntryPoints either starts the runtime or throws, so g_getFunctionPointer is set by the time it
// is used. The UI proxies keep the result in function-local statics, so each method is looked up
// once.
void* ManagedFunction(const char* type, const char* method) {
    EntryPoints();
    void* function = nullptr;
    const int rc = g_getFunctionPointer(type, method, UNMANAGEDCALLERSONLY_METHOD, nullptr, nullptr, &function);
    if (rc != 0 || !function)
        throw TypeLoadError(std::string("The managed entry point ") + type + " :: " + method + " was not found (" +
                            HexCode(rc) + "): its assembly could not be loaded or lacks it.");
    return function;
}

// The failure block is two int32 values, the kind and the message length, followed by that many
// bytes of UTF-8 with no NUL. This is the layout FailureOf writes, and the receiver frees the
// block.
void RaiseIfFailed(Failure failure) {
    if (failure == 0) return;
    struct Header {
        std::int32_t kind;
        std::int32_t messageLength;
    };
    const auto* header = reinterpret_cast<const Header*>(failure);
    const int kind = header->kind;
    // The message is copied out before the block is freed, and the block is freed before the
    // throw, so it is released exactly once on every path.
    std::string message(reinterpret_cast<const char*>(header + 1), static_cast<std::size_t>(header->messageLength));
    std::free(reinterpret_cast<void*>(failure));
    switch (kind) {
        case 2:
            throw ArgumentError(std::move(message));
        case 3:
            throw ArgumentNullError(std::move(message));
        case 4:
            throw ArgumentOutOfRangeError(std::move(message));
        case 5:
            throw OutOfMemoryError(std::move(message));
        case 6:
            throw InvalidOperationError(std::move(message));
        case 7:
            throw InvalidCastError(std::move(message));
        case 8:
            throw TypeLoadError(std::move(message));
        case 9:
            throw FileNotFoundError(std::move(message));
        case 10:
            throw IoError(std::move(message));
        // Kind 1 and any kind not listed here come back as a plain ComponentError.
        default:
            throw ComponentError(std::move(message));
    }
}

// True from start until exit begins; it is never reset to true.
bool CanCallManagedCode() noexcept { return !g_processExiting.load(std::memory_order_acquire); }

}  // namespace kiv::runtime::dotnet
