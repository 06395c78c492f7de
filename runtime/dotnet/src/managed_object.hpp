// What the .NET backend's proxies share: the strong GCHandle that roots their managed object, the
// function pointers of the managed half, and text crossing to it.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "clr_host.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "kiv/runtime/list.hpp"
#include "kiv/runtime/object.hpp"
#include "kiv/runtime/string.hpp"

namespace kiv::runtime::dotnet {

/// Owns one strong GCHandle. Frees it on whatever thread drops the proxy; once the process has
/// begun to exit it leaks it instead, since the runtime may run no more managed code.
class ManagedHandle {
public:
    ManagedHandle() noexcept = default;
    ~ManagedHandle() { Free(); }
    ManagedHandle(const ManagedHandle&) = delete;
    ManagedHandle& operator=(const ManagedHandle&) = delete;

    Handle Get() const noexcept { return m_handle; }
    void Reset(Handle handle) noexcept {
        Free();
        m_handle = handle;
    }

private:
    void Free() noexcept {
        if (m_handle != 0 && CanCallManagedCode()) EntryPoints().FreeHandle(m_handle);
    }

    Handle m_handle = 0;
};

/// Runs `call` for the managed half: answers 0, or what it raised as a failure block. Nothing
/// may unwind into managed frames.
template <class Call>
Failure ForManaged(Call&& call) noexcept {
    try {
        call();
        return 0;
    } catch (...) {
        return FailureFromCurrentException();
    }
}

/// Activates `fullClassName` of `library` in the managed runtime and binds it to `contract` (the
/// contract's managed name): raises what the runtime raises, InvalidCastError when the class
/// lacks the contract's members.
Handle ActivateManaged(std::string_view library, std::string_view fullClassName, std::string_view contract);

inline Utf16Text Crossing(const String& text) noexcept { return {text.Data(), text.Length()}; }

/// The elements of a string list as they cross; no text is copied.
std::vector<Utf16Text> Crossing(const Ref<List<String>>& list);

/// Where the managed half hands an answer string: a String over the pinned managed string itself,
/// which unpins it when its last copy goes.
struct AnswerSink {
    using Receiver = void (*)(void* sink, const char16_t* units, std::int32_t length, Handle pin);
    static void Receive(void* sink, const char16_t* units, std::int32_t length, Handle pin);
    /// The answer, or raises what receiving it raised (out of memory, say).
    String Take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(answer);
    }

    String answer;
    std::exception_ptr failure;
};

}  // namespace kiv::runtime::dotnet
