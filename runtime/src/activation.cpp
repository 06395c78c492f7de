// The registry of component classes and activation by name.
#include "kiv/runtime/activation.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kiv::runtime {
namespace {

// One registration. The id lets the owning ClassRegistration remove exactly its own entry, even
// when another registration uses the same library and class name.
struct RegisteredClass {
    std::uint64_t id;
    std::string library;
    std::string fullClassName;
    ClassFactory factory;
};

// Entries stay in registration order. Find searches from the newest, so when two registrations
// share a library and class name, the later one wins until it is removed; after that the earlier
// one is found again.
class ClassRegistry {
public:
    static ClassRegistry& Instance() {
        // The registry is allocated and never deleted, so ClassRegistration destructors that run
        // late in static destruction still reach a live registry.
        static ClassRegistry* instance = new ClassRegistry;
        return *instance;
    }

    std::uint64_t Add(std::string library, std::string fullClassName, ClassFactory factory) {
        std::lock_guard lock(m_mutex);
        // Ids start at 1 and only grow, so each registration gets a distinct id for its Remove.
        const std::uint64_t id = ++m_lastId;
        m_classes.push_back({id, std::move(library), std::move(fullClassName), std::move(factory)});
        return id;
    }

    void Remove(std::uint64_t id) {
        std::lock_guard lock(m_mutex);
        // Removes only the entry with this id. An id already removed leaves the list unchanged.
        std::erase_if(m_classes, [id](const RegisteredClass& c) { return c.id == id; });
    }

    // The factory is copied out so that the constructor runs without the registry locked.
    ClassFactory Find(std::string_view library, std::string_view fullClassName) {
        std::lock_guard lock(m_mutex);
        // Searching from the back makes the most recent registration win.
        for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
            if (it->library == library && it->fullClassName == fullClassName) return it->factory;
        // A null factory makes Activate try loading the library and then look again.
        return nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<RegisteredClass> m_classes;
    std::uint64_t m_lastId = 0;
};

// Maps a contract's type to the binder that activates classes of that contract elsewhere. There is
// one binder per contract.
class ContractBindings {
public:
    static ContractBindings& Instance() {
        static ContractBindings* instance = new ContractBindings;
        return *instance;
    }
    void Set(const std::type_info& contract, ContractBinder binder) {
        std::lock_guard lock(m_mutex);
        // Assignment replaces any binder already set for this contract. Remove later drops the
        // binding entirely rather than restoring the earlier binder.
        m_binders[contract] = binder;
    }
    void Remove(const std::type_info& contract) {
        std::lock_guard lock(m_mutex);
        m_binders.erase(contract);
    }
    ContractBinder Find(const std::type_info& contract) {
        std::lock_guard lock(m_mutex);
        const auto found = m_binders.find(contract);
        return found == m_binders.end() ? nullptr : found->second;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::type_index, ContractBinder> m_binders;
};

std::mutex g_probingOverrideMutex;
// When engaged, this replaces the computed folder list entirely. An engaged empty vector means no
// folder is searched, so every library load reports "not found".
std::optional<std::vector<std::filesystem::path>> g_probingOverride;

struct ClassName {
    std::string library;
    std::string fullClassName;
};
std::mutex g_redirectMutex;
// Used as a stack by ScopedClassRedirect: pushed on construction, popped on destruction, and
// searched newest first.
std::vector<std::pair<ClassName, ClassName>> g_redirects;

}  // namespace

// Folders searched for component libraries, in order: beside the executable (the application
// base), beside the runtime library (installed beside the bridge), then KIVFLD_COMPONENT_PATH.
std::vector<std::filesystem::path> ProbingFolders() {
    {
        std::lock_guard lock(g_probingOverrideMutex);
        // A copy is returned under the lock, so the caller's list stays as it was even if the
        // override scope ends meanwhile.
        if (g_probingOverride) return *g_probingOverride;
    }
    std::vector<std::filesystem::path> folders;
    // Skips empty paths and exact duplicates, keeping a folder at its first position. For example,
    // when the executable and the runtime library share a folder, it is searched once.
    auto addFolder = [&folders](std::filesystem::path folder) {
        if (folder.empty()) return;
        for (const auto& known : folders)
            if (known == folder) return;
        folders.push_back(std::move(folder));
    };
    std::error_code error;
    // If the link to the running executable cannot be read, the executable's folder is simply left
    // out.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) addFolder(executable.lexically_normal().parent_path());
    Dl_info info{};
    // dladdr on a function of this library gives the file it was loaded from. If absolute() fails
    // it yields an empty path, which addFolder drops.
    if (dladdr(reinterpret_cast<void*>(&ProbingFolders), &info) && info.dli_fname)
        addFolder(std::filesystem::absolute(info.dli_fname, error).lexically_normal().parent_path());
    if (const char* extra = std::getenv("KIVFLD_COMPONENT_PATH")) {
        std::string_view rest(extra);
        // Splits on ':'. Empty segments, as in "a::b" or a trailing colon, give empty paths that
        // addFolder drops. For example, "x:y" adds x, then y.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            addFolder(std::filesystem::path(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return folders;
}

namespace {

// Loads lib<library>.so from the probing folders; its static registrations add its classes.
// Loaded libraries stay loaded for the life of the process.
void LoadComponentLibrary(std::string_view library) {
    static std::mutex loaderMutex;
    // Loads are serialized, and each library name is loaded at most once. A failed load is not
    // recorded, so a later activation tries again.
    static std::set<std::string, std::less<>> loaded;
    std::lock_guard lock(loaderMutex);
    if (loaded.contains(library)) return;
    const std::string fileName = "lib" + std::string(library) + ".so";
    std::string tried;
    // The first folder holding the file decides the outcome. If dlopen fails there, later folders
    // are not tried.
    for (const auto& folder : ProbingFolders()) {
        const auto candidate = folder / fileName;
        if (!tried.empty()) tried += ", ";
        tried += candidate.string();
        std::error_code error;
        // An error from exists() counts as "not found" for this folder.
        if (!std::filesystem::exists(candidate, error)) continue;
        // RTLD_NOW resolves every symbol up front, so unresolved symbols fail here rather than at
        // a later call.
        if (!dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            const char* reason = dlerror();
            throw TypeLoadError("Could not load component library '" + std::string(library) + "' from " +
                                candidate.string() + ": " + (reason ? reason : "unknown error") + ".");
        }
        // Loading has run the library's static ClassRegistration objects, so its classes are
        // registered by the time this returns.
        loaded.emplace(library);
        return;
    }
    throw TypeLoadError("Could not load component library '" + std::string(library) + "': " + fileName +
                        " was not found (tried " + tried + ").");
}

}  // namespace

namespace testing {

ScopedProbingFolders::ScopedProbingFolders(std::vector<std::filesystem::path> folders) {
    std::lock_guard lock(g_probingOverrideMutex);
    // Saves the previous override for the destructor to restore, so nested scopes unwind in order.
    m_previous = std::exchange(g_probingOverride, std::move(folders));
}

ScopedProbingFolders::~ScopedProbingFolders() {
    std::lock_guard lock(g_probingOverrideMutex);
    g_probingOverride = std::move(m_previous);
}

}  // namespace testing

ClassRegistration::ClassRegistration(std::string library, std::string fullClassName, ClassFactory factory)
    : m_id(ClassRegistry::Instance().Add(std::move(library), std::move(fullClassName), std::move(factory))) {}

ClassRegistration::~ClassRegistration() { ClassRegistry::Instance().Remove(m_id); }

Ref<Object> Activate(std::string_view library, std::string_view fullClassName) {
    // A registered class is found without loading. Only a miss loads the library, and the lookup
    // is then repeated. If the library was already loaded but lacks the class, the second lookup
    // misses too and the TypeLoadError below is raised.
    ClassFactory factory = ClassRegistry::Instance().Find(library, fullClassName);
    if (!factory) {
        LoadComponentLibrary(library);
        factory = ClassRegistry::Instance().Find(library, fullClassName);
    }
    if (!factory)
        throw TypeLoadError("Could not load type '" + std::string(fullClassName) + "' from component library '" +
                            std::string(library) + "'.");
    // Runs with the registry unlocked. Whatever the factory raises passes through.
    return factory();
}

// Redirects are checked first, newest first. For example, with a redirect from (A, X) to (B, Y)
// and no binder for c, ActivateFor(A, X, c) returns Activate(B, Y).
Ref<Object> ActivateFor(std::string_view library, std::string_view fullClassName, const std::type_info& contract) {
    {
        std::lock_guard lock(g_redirectMutex);
        for (auto it = g_redirects.rbegin(); it != g_redirects.rend(); ++it) {
            if (it->first.library == library && it->first.fullClassName == fullClassName) {
                const ClassName target = it->second;
                // The binder or Activate runs while g_redirectMutex is still held, so other
                // threads' ActivateFor calls and redirect scopes wait until this activation
                // returns.
                if (ContractBinder binder = ContractBindings::Instance().Find(contract))
                    return binder(target.library, target.fullClassName);
                return Activate(target.library, target.fullClassName);
            }
        }
    }
    // A bound contract goes to its runtime even when a class of that name is registered here:
    // tests reach such classes from the other runtime through a redirect.
    if (ContractBinder binder = ContractBindings::Instance().Find(contract)) return binder(library, fullClassName);
    return Activate(library, fullClassName);
}

namespace testing {

ScopedClassRedirect::ScopedClassRedirect(std::string library, std::string fullClassName, std::string toLibrary,
                                         std::string toFullClassName) {
    std::lock_guard lock(g_redirectMutex);
    g_redirects.push_back(
        {{std::move(library), std::move(fullClassName)}, {std::move(toLibrary), std::move(toFullClassName)}});
}

ScopedClassRedirect::~ScopedClassRedirect() {
    std::lock_guard lock(g_redirectMutex);
    // Pops the newest entry. That entry is this scope's own only when redirect scopes end in the
    // reverse order of their creation.
    g_redirects.pop_back();
}

}  // namespace testing

ContractBinding::ContractBinding(const std::type_info& contract, ContractBinder binder) : m_contract(contract) {
    // Replaces any binder already set for this contract. The destructor removes the contract's
    // binding, whichever binder holds it then.
    ContractBindings::Instance().Set(contract, binder);
}

ContractBinding::~ContractBinding() { ContractBindings::Instance().Remove(m_contract); }

}  // namespace kiv::runtime
