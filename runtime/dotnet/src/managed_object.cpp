// Activation in the managed runtime and text crossing for the .NET backend's proxies.
#include "managed_object.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "kiv/runtime/errors.hpp"

namespace kiv::runtime::dotnet {

// The lengths are passed explicitly because a string_view need not end in NUL. The caller owns the
// strong handle that comes back and roots it in a ManagedHandle.
Handle ActivateManaged(std::string_view library, std::string_view fullClassName, std::string_view contract) {
    const EntryPointTable& managed = EntryPoints();
    Handle handle = 0;
    RaiseIfFailed(managed.Activate(library.data(), static_cast<int>(library.size()), fullClassName.data(),
                                   static_cast<int>(fullClassName.size()), contract.data(),
                                   static_cast<int>(contract.size()), &handle));
    return handle;
}

namespace {

// Keep in step with FailureKind in the managed half.
int KindOf(const std::exception& error) {
    // ArgumentNullError and ArgumentOutOfRangeError are tested before ArgumentError, so each keeps
    // its own kind even when it is also an ArgumentError.
    if (dynamic_cast<const ArgumentNullError*>(&error)) return 3;
    if (dynamic_cast<const ArgumentOutOfRangeError*>(&error)) return 4;
    if (dynamic_cast<const ArgumentError*>(&error)) return 2;
    // A std::bad_alloc raised by the host crosses as the same out-of-memory kind.
    if (dynamic_cast<const OutOfMemoryError*>(&error) || dynamic_cast<const std::bad_alloc*>(&error)) return 5;
    if (dynamic_cast<const InvalidOperationError*>(&error)) return 6;
    if (dynamic_cast<const InvalidCastError*>(&error)) return 7;
    if (dynamic_cast<const TypeLoadError*>(&error)) return 8;
    if (dynamic_cast<const FileNotFoundError*>(&error)) return 9;
    if (dynamic_cast<const IoError*>(&error)) return 10;
    // Anything else crosses as kind 1, which RaiseIfFailed turns back into a ComponentError.
    return 1;
}

Failure FailureOf(int kind, const char* message) noexcept {
    std::size_t length = std::strlen(message);
    // The block is laid out as RaiseIfFailed reads it: kind, length, then the text without its
    // NUL.
    auto* block = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t) + length));
    if (!block) {
        // Without memory for the text, the kind alone still says what failed.
        length = 0;
        block = static_cast<std::int32_t*>(std::malloc(2 * sizeof(std::int32_t)));
        // With not even eight bytes free, no failure can be reported, so the process aborts.
        if (!block) std::abort();
    }
    block[0] = kind;
    block[1] = static_cast<std::int32_t>(length);
    std::memcpy(block + 2, message, length);
    return reinterpret_cast<Failure>(block);
}

}  // namespace

// This may only be called inside a catch handler: it rethrows the exception being handled so it
// can be classified.
Failure FailureFromCurrentException() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        return FailureOf(KindOf(error), error.what());
    } catch (...) {
        return FailureOf(1, "The host raised something other than a std::exception.");
    }
}

namespace testing {

bool ManagedClassImplements(std::string_view library, std::string_view fullClassName, std::string_view contract) {
    ManagedHandle object;
    // The empty contract skips the binding check, so Implements can answer for any class. The
    // ManagedHandle frees the object's handle on return or on a throw.
    object.Reset(ActivateManaged(library, fullClassName, {}));
    int implements = 0;
    RaiseIfFailed(
        EntryPoints().Implements(object.Get(), contract.data(), static_cast<int>(contract.size()), &implements));
    return implements != 0;
}

}  // namespace testing

// A null list gives an empty vector. The views point into the list's strings, so the list must
// outlive the vector.
std::vector<Utf16Text> Crossing(const Ref<List<String>>& list) {
    std::vector<Utf16Text> items;
    if (!list) return items;
    items.reserve(static_cast<std::size_t>(list->Count()));
    for (const String& item : *list) items.push_back(Crossing(item));
    return items;
}

namespace {

void Unpin(void* pin) noexcept {
    // During exit the pin is left in place, since no managed code may run then.
    if (CanCallManagedCode()) EntryPoints().FreeHandle(reinterpret_cast<Handle>(pin));
}

}  // namespace

void AnswerSink::Receive(void* sink, const char16_t* units, std::int32_t length, Handle pin) {
    // Runs inside a managed frame: nothing may be thrown from here, so a failure is kept for later.
    auto& self = *static_cast<AnswerSink*>(sink);
    // The String wraps the managed characters without copying them and unpins them when its last
    // copy goes. A failure is stored here, and Take rethrows it on the native side, outside the
    // managed frame.
    try {
        self.answer = units ? String::External(units, length, &Unpin, reinterpret_cast<void*>(pin)) : String();
    } catch (...) {
        if (pin != 0) Unpin(reinterpret_cast<void*>(pin));
        self.failure = std::current_exception();
    }
}

}  // namespace kiv::runtime::dotnet
