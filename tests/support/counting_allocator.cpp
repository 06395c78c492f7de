// Replaces the global allocation functions with ones that count per thread, so that other
// threads (the runtime's finalizer among them) cannot disturb a reading, and that can make one
// allocation of the calling thread fail.
#include "support/counting_allocator.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

thread_local std::size_t t_newCalls = 0;
thread_local std::size_t t_deleteCalls = 0;
thread_local bool t_failureArmed = false;
// While t_failureArmed is set, this counts down the allocations still allowed to succeed. For
// example, FailGlobalAllocationAfter(2) lets two calls through (2 to 1, then 1 to 0), and the
// third call throws.
thread_local std::size_t t_allocationsBeforeFailure = 0;

void* CountedAllocate(std::size_t size) {
    // The call is counted before the failure check, so an allocation that is made to fail still
    // counts as a call of new.
    ++t_newCalls;
    if (t_failureArmed) {
        if (t_allocationsBeforeFailure == 0) {
            // Disarmed before throwing, so only this one allocation fails and the ones after it
            // succeed again.
            t_failureArmed = false;
            throw std::bad_alloc();
        }
        --t_allocationsBeforeFailure;
    }
    // A request for zero bytes asks malloc for one byte. That way a null result only ever means a
    // real shortage, and new still returns a usable pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* CountedAllocateOrNull(std::size_t size) noexcept {
    try {
        return CountedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}

void CountedFree(void* memory) noexcept {
    // Deleting null is not counted, so the delete count matches real frees only.
    if (!memory) return;
    ++t_deleteCalls;
    std::free(memory);
}

}  // namespace

namespace kiv::fld::testing {

std::size_t ThreadNewCalls() noexcept { return t_newCalls; }
std::size_t ThreadDeleteCalls() noexcept { return t_deleteCalls; }

void FailGlobalAllocationAfter(std::size_t allocationsToSucceed) noexcept {
    t_allocationsBeforeFailure = allocationsToSucceed;
    t_failureArmed = true;
}

bool CancelGlobalAllocationFailure() noexcept { return std::exchange(t_failureArmed, false); }

}  // namespace kiv::fld::testing

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateOrNull(size); }
void operator delete(void* memory) noexcept { CountedFree(memory); }
void operator delete[](void* memory) noexcept { CountedFree(memory); }
void operator delete(void* memory, std::size_t) noexcept { CountedFree(memory); }
void operator delete[](void* memory, std::size_t) noexcept { CountedFree(memory); }
