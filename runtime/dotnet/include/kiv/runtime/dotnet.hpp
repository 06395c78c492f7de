// What the .NET backend offers beyond the shared vocabulary: the managed half's entry points by
// name, and text as it crosses, for code that calls managed methods of its own (tests among them).
#pragma once

#include <cstdint>
#include <string_view>

#include "kiv/runtime/export.hpp"

namespace kiv::runtime::dotnet {

/// A component string as it crosses: its units (null for the null string) and length.
struct Utf16Text {
    const char16_t* units;
    std::int32_t length;
};

/// The address of the [UnmanagedCallersOnly] method `method` of `type` (assembly-qualified), in the
/// default load context where the component libraries are; raises TypeLoadError when there is
/// none. Starts the runtime if needed.
KIV_RUNTIME_API void* ManagedFunction(const char* type, const char* method);

/// The exception being handled as a failure block for the managed half (0 is success), which
/// raises it there as the matching .NET exception: for native code that managed code calls,
/// where nothing may unwind. Call only inside a catch block.
KIV_RUNTIME_API std::intptr_t FailureFromCurrentException() noexcept;

namespace testing {

/// Creates `fullClassName` of `library` in the managed runtime and answers whether it is an
/// instance of `contract` (an assembly-qualified type name), as the loader resolved both.
KIV_RUNTIME_API bool ManagedClassImplements(std::string_view library, std::string_view fullClassName,
                                            std::string_view contract);

}  // namespace testing

}  // namespace kiv::runtime::dotnet
