// Reference counting, reclamation and the finalizer thread.
#include "kiv/runtime/object.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "backend_hooks.hpp"
#include "kiv/runtime/collector.hpp"
#include "kiv/runtime/memory.hpp"

namespace kiv::runtime {
namespace {

// Relaxed order is used because this counter orders no other memory.
std::atomic<std::int64_t> g_liveObjects{0};
// Lets WaitForPendingFinalizers return at once when it is called from a finalizer, instead of
// waiting on its own thread.
thread_local bool t_isFinalizerThread = false;
// Per thread, so immediate finalization applies only to releases made on a thread inside a
// ScopedImmediateFinalization.
thread_local bool t_finalizeImmediately = false;

// Enough unreferenced finalizable objects to make a collection worth it without being asked.
constexpr std::size_t kAutomaticCollectionThreshold = 256;

}  // namespace

class Collector {
public:
    static Collector& Instance() {
        // Important: never destroyed, so releases during static destruction stay safe.
        static Collector* instance = new Collector;
        return *instance;
    }

    // Objects gather in m_pending until Collect runs or the 256th one arrives; either way the
    // whole batch is handed to the finalizer thread.
    void AddPending(Object* object) {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(object);
        if (m_pending.size() >= kAutomaticCollectionThreshold) HandPendingToFinalizerLocked();
    }

    void Collect() {
        std::lock_guard lock(m_mutex);
        HandPendingToFinalizerLocked();
    }

    void WaitForPendingFinalizers() {
        if (t_isFinalizerThread) return;
        std::unique_lock lock(m_mutex);
        // Waits until the queue is empty and no Finalize is running. Objects still in m_pending
        // are not waited for, so Collect must come first, as in
        // CollectAndWaitForPendingFinalizers.
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_finalizing; });
    }

    std::size_t PendingCount() {
        std::lock_guard lock(m_mutex);
        return m_pending.size();
    }

private:
    // The caller holds m_mutex. The finalizer thread starts on the first handoff and is detached.
    void HandPendingToFinalizerLocked() {
        if (m_pending.empty()) return;
        m_queue.insert(m_queue.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        if (!m_threadStarted) {
            std::thread(&Collector::FinalizerLoop, this).detach();
            m_threadStarted = true;
        }
        m_work.notify_one();
    }

    void FinalizerLoop() {
        t_isFinalizerThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return !m_queue.empty(); });
            Object* object = m_queue.front();
            m_queue.pop_front();
            m_finalizing = true;
            // Finalize and delete run unlocked, so a finalizer that releases objects can reach
            // AddPending without blocking on this mutex. m_finalizing keeps waiters from returning
            // while an object is off the queue but not yet deleted.
            lock.unlock();
            object->Finalize();
            delete object;
            lock.lock();
            m_finalizing = false;
            if (m_queue.empty()) m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::vector<Object*> m_pending;
    std::deque<Object*> m_queue;
    bool m_finalizing = false;
    bool m_threadStarted = false;
};

Object::Object() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
Object::~Object() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

void* Object::operator new(std::size_t size) { return Allocate(size); }
void Object::operator delete(void* memory) noexcept { Free(memory); }

std::int64_t Object::LiveCount() noexcept { return g_liveObjects.load(std::memory_order_relaxed); }

void Object::RegisterForFinalize() noexcept { m_finalizerRegistered.store(true, std::memory_order_release); }
void Object::SuppressFinalize() noexcept { m_finalizerRegistered.store(false, std::memory_order_release); }

void Object::AddStrongReference() const noexcept {
    // A relaxed increment is enough here, because the caller already holds a reference that keeps
    // the object from being reclaimed.
    if (m_strongReferences.fetch_add(1, std::memory_order_relaxed) == 0) {
        // Important: going on would queue the object for reclamation a second time.
        std::fputs(
            "kiv::runtime: a reference was taken to a component object whose last reference was already "
            "released\n",
            stderr);
        std::abort();
    }
}

bool Object::TryAddStrongReference() const noexcept {
    std::uint32_t count = m_strongReferences.load(std::memory_order_relaxed);
    do {
        if (count == 0) return false;
    } while (!m_strongReferences.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
    return true;
}

void Object::ReleaseStrongReference() const noexcept {
    // The thread that takes the count from 1 to 0 acquires every earlier releaser's writes before
    // reclaiming. Only that thread reclaims.
    if (m_strongReferences.fetch_sub(1, std::memory_order_acq_rel) == 1) const_cast<Object*>(this)->Reclaim();
}

void Object::Reclaim() noexcept {
    // Unregistered objects are deleted at once. Under ScopedImmediateFinalization they are
    // finalized and deleted on this thread. Otherwise they wait in the collector.
    if (!m_finalizerRegistered.load(std::memory_order_acquire)) {
        delete this;
    } else if (t_finalizeImmediately) {
        Finalize();
        delete this;
    } else {
        Collector::Instance().AddPending(this);
    }
}

namespace detail {
ScopedImmediateFinalization::ScopedImmediateFinalization() noexcept
    : m_previous(std::exchange(t_finalizeImmediately, true)) {}
ScopedImmediateFinalization::~ScopedImmediateFinalization() { t_finalizeImmediately = m_previous; }
}  // namespace detail

KeepAlive::KeepAlive(Object& object) : m_object(object) {
    // TryAdd is used rather than Add, so a count already at zero raises an error here instead of
    // ending the process.
    if (!m_object.TryAddStrongReference())
        throw InvalidOperationError("A component object was called after its last reference had been released.");
}

KeepAlive::~KeepAlive() { m_object.ReleaseStrongReference(); }

IDisposable::~IDisposable() = default;

void Collect() { Collector::Instance().Collect(); }
void WaitForPendingFinalizers() { Collector::Instance().WaitForPendingFinalizers(); }
namespace detail {
std::atomic<CollectFunction> g_collectManagedRuntime{nullptr};
}

void CollectAndWaitForPendingFinalizers() {
    // The managed collection runs first, because its finalizers may release native objects and so
    // add to the pending batch that Collect then hands over.
    if (const auto collectManaged = detail::g_collectManagedRuntime.load(std::memory_order_acquire)) collectManaged();
    Collect();
    WaitForPendingFinalizers();
}
std::size_t PendingFinalizationCount() noexcept { return Collector::Instance().PendingCount(); }
// Also true inside a ScopedImmediateFinalization, where finalizers run on the releasing thread.
bool IsFinalizerThread() noexcept { return t_isFinalizerThread || t_finalizeImmediately; }

}  // namespace kiv::runtime
