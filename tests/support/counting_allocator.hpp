// Global allocation functions that count, per thread, for programs that prove a path allocates
// nothing (or exactly what it should), and that fail an allocation on request. Compile
// counting_allocator.cpp into such a program only: it replaces operator new and delete for the
// whole program.
#pragma once

#include <cstddef>

namespace kiv::fld::testing {

/// Calls of the global operator new (any form) on the calling thread so far.
std::size_t ThreadNewCalls() noexcept;
/// Calls of the global operator delete (any form) with a non-null pointer on the calling thread.
std::size_t ThreadDeleteCalls() noexcept;

/// Lets the calling thread's next `allocationsToSucceed` global allocations succeed and fails the
/// one after (std::bad_alloc, or null from the nothrow forms); then allocations succeed again.
void FailGlobalAllocationAfter(std::size_t allocationsToSucceed) noexcept;
/// Cancels a failure that has not happened yet; true when one was still pending.
bool CancelGlobalAllocationFailure() noexcept;

}  // namespace kiv::fld::testing
