// Activation in the managed runtime and text crossing for the .NET backend's proxies.
#include "managed_object.hpp"

namespace kiv::runtime::dotnet {

Handle ActivateManaged(std::string_view library, std::string_view fullClassName, std::string_view contract) {
    const EntryPointTable& managed = EntryPoints();
    Handle handle = 0;
    RaiseIfFailed(managed.Activate(library.data(), static_cast<int>(library.size()), fullClassName.data(),
                                   static_cast<int>(fullClassName.size()), contract.data(),
                                   static_cast<int>(contract.size()), &handle));
    return handle;
}

namespace testing {

bool ManagedClassImplements(std::string_view library, std::string_view fullClassName, std::string_view contract) {
    ManagedHandle object;
    object.Reset(ActivateManaged(library, fullClassName, {}));
    int implements = 0;
    RaiseIfFailed(
        EntryPoints().Implements(object.Get(), contract.data(), static_cast<int>(contract.size()), &implements));
    return implements != 0;
}

}  // namespace testing

std::vector<Utf16Text> Crossing(const Ref<List<String>>& list) {
    std::vector<Utf16Text> items;
    if (!list) return items;
    items.reserve(static_cast<std::size_t>(list->Count()));
    for (const String& item : *list) items.push_back(Crossing(item));
    return items;
}

namespace {

void Unpin(void* pin) noexcept {
    if (CanCallManagedCode()) EntryPoints().FreeHandle(reinterpret_cast<Handle>(pin));
}

}  // namespace

void AnswerSink::Receive(void* sink, const char16_t* units, std::int32_t length, Handle pin) {
    // Runs inside a managed frame: nothing may be thrown from here, so a failure is kept for later.
    auto& self = *static_cast<AnswerSink*>(sink);
    try {
        self.answer = units ? String::External(units, length, &Unpin, reinterpret_cast<void*>(pin)) : String();
    } catch (...) {
        if (pin != 0) Unpin(reinterpret_cast<void*>(pin));
        self.failure = std::current_exception();
    }
}

}  // namespace kiv::runtime::dotnet
