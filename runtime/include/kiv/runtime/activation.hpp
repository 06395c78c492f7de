// Activation: creating a component class by name, from the component library that provides it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "kiv/runtime/export.hpp"
#include "kiv/runtime/object.hpp"

namespace kiv::runtime {

/// Creates one object with the class's parameterless constructor.
using ClassFactory = std::function<Ref<Object>()>;

/// Registers a component class in-process for as long as the registration lives (tests, and
/// component libraries registering their classes when they are loaded). A later registration of
/// the same class hides an earlier one until it ends.
class KIV_RUNTIME_API ClassRegistration {
public:
    ClassRegistration(std::string library, std::string fullClassName, ClassFactory factory);
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

    /// Convenience for a class constructible without arguments.
    template <class T>
    static ClassFactory FactoryOf() {
        return [] { return Ref<Object>(New<T>()); };
    }

private:
    std::uint64_t m_id;
};

/// Creates an object of `fullClassName` (e.g. "KivFldEmail.EmailClient") from the component
/// library `library` (e.g. "KivFldEmail"). A class registered in-process wins; otherwise
/// lib<library>.so is loaded on first use from beside the executable, beside this runtime
/// library, or from the folders of KIVFLD_COMPONENT_PATH (colon-separated), and registers its
/// classes as it loads. Raises TypeLoadError naming the library and the paths tried when it
/// cannot be found or loaded, or when it lacks the class; passes on what the constructor raises.
KIV_RUNTIME_API Ref<Object> Activate(std::string_view library, std::string_view fullClassName);

/// Creates an object of `fullClassName` for use through `contract`: a contract with a binding (see
/// ContractBinding) is served by it (the .NET runtime's components); otherwise as Activate. The
/// result may still lack the contract; ActivateAs checks.
KIV_RUNTIME_API Ref<Object> ActivateFor(std::string_view library, std::string_view fullClassName,
                                        const std::type_info& contract);

/// Creates the class for the contract `T`; raises InvalidCastError if the class does not
/// implement it.
template <class T>
Ref<T> ActivateAs(std::string_view library, std::string_view fullClassName) {
    return ActivateFor(library, fullClassName, typeid(T)).template Cast<T>();
}

/// Creates the object of a class for one contract, from somewhere other than this process's
/// registered classes and component libraries (a managed runtime, say).
using ContractBinder = Ref<Object> (*)(std::string_view library, std::string_view fullClassName);

/// Serves every activation for `contract` through `binder` while the binding lives.
class KIV_RUNTIME_API ContractBinding {
public:
    ContractBinding(const std::type_info& contract, ContractBinder binder);
    ~ContractBinding();
    ContractBinding(const ContractBinding&) = delete;
    ContractBinding& operator=(const ContractBinding&) = delete;

private:
    const std::type_info& m_contract;
};

namespace testing {

/// Replaces the folders searched for component libraries while it lives, so that a test can show
/// what happens when a library is missing even though the real one is built beside the runtime.
/// Libraries already loaded stay loaded. Scopes nest: the end of one restores the folders before it.
class KIV_RUNTIME_API ScopedProbingFolders {
public:
    explicit ScopedProbingFolders(std::vector<std::filesystem::path> folders);
    ~ScopedProbingFolders();
    ScopedProbingFolders(const ScopedProbingFolders&) = delete;
    ScopedProbingFolders& operator=(const ScopedProbingFolders&) = delete;

private:
    std::optional<std::vector<std::filesystem::path>> m_previous;
};

/// While it lives, ActivateFor creates `toFullClassName` of `toLibrary` wherever it is asked for
/// `fullClassName` of `library` (the newest redirect wins; they end in reverse order).
class KIV_RUNTIME_API ScopedClassRedirect {
public:
    ScopedClassRedirect(std::string library, std::string fullClassName, std::string toLibrary,
                        std::string toFullClassName);
    ~ScopedClassRedirect();
    ScopedClassRedirect(const ScopedClassRedirect&) = delete;
    ScopedClassRedirect& operator=(const ScopedClassRedirect&) = delete;
};

}  // namespace testing

/// The folders searched for component libraries, in order (see Activate).
KIV_RUNTIME_API std::vector<std::filesystem::path> ProbingFolders();

}  // namespace kiv::runtime
