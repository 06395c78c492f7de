// The .NET runtime under the bridge: started once, on the first call that needs it, in the host's
// process, through nethost and hostfxr; and the table of the managed half's entry points.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv::runtime::dotnet {

/// A failure block from the managed half: 0 for success, else owned by the receiver.
using Failure = std::intptr_t;
/// A strong GCHandle, as an integer.
using Handle = std::intptr_t;

/// Keep in step with EntryPointTable in the managed half.
struct EntryPointTable {
    Failure (*Activate)(const char* library, int libraryLength, const char* fullClassName, int classLength,
                        const char* contract, int contractLength, Handle* handle);
    void (*FreeHandle)(Handle handle);
    Failure (*Implements)(Handle handle, const char* contract, int contractLength, int* result);
    void (*CollectAndWaitForPendingFinalizers)();
};

/// The entry points, starting the runtime on first use (thread-safe, once). Raises TypeLoadError
/// saying what is missing and how to mend it when the runtime cannot start; a later call raises
/// the same error again without retrying.
const EntryPointTable& EntryPoints();

/// Turns a failure block into the matching component error and raises it; returns on 0.
void RaiseIfFailed(Failure failure);

/// False once the process has begun to exit: then handles are leaked on purpose instead of freed,
/// since the runtime may no longer run managed code.
bool CanCallManagedCode() noexcept;

}  // namespace kiv::runtime::dotnet
