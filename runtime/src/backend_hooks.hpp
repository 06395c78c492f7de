// What a backend built into the runtime library may add to the embedded object model.
#pragma once

#include <atomic>

namespace kiv::runtime::detail {

/// Runs a full collection of a managed runtime, finalizers included, if one is running; the .NET
/// backend sets it. CollectAndWaitForPendingFinalizers calls it first, since managed finalizers
/// may release native objects.
using CollectFunction = void (*)() noexcept;
extern std::atomic<CollectFunction> g_collectManagedRuntime;

/// Set while a managed finalizer releases native objects: an object registered for finalization
/// whose last reference goes then is finalized and deleted at once, on that thread, as the managed
/// runtime's own finalization would, instead of waiting for the next native collection.
class ScopedImmediateFinalization {
public:
    ScopedImmediateFinalization() noexcept;
    ~ScopedImmediateFinalization();
    ScopedImmediateFinalization(const ScopedImmediateFinalization&) = delete;
    ScopedImmediateFinalization& operator=(const ScopedImmediateFinalization&) = delete;

private:
    bool m_previous;
};

}  // namespace kiv::runtime::detail
