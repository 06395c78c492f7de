// What a backend built into the runtime library may add to the embedded object model.
#pragma once

#include <atomic>

namespace kiv::runtime::detail {

/// Runs a full collection of a managed runtime, finalizers included, if one is running; the .NET
/// backend sets it. CollectAndWaitForPendingFinalizers calls it first, since managed finalizers
/// may release native objects.
using CollectFunction = void (*)() noexcept;
extern std::atomic<CollectFunction> g_collectManagedRuntime;

}  // namespace kiv::runtime::detail
