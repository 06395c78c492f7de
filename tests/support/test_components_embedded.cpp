// Test component classes on the embedded runtime: the registered native class itself.
#include "support/test_components.hpp"

namespace kiv::fld::testing {

// Names the runtime variant these test components are built for.
const char* const kRuntime = "embedded";

// The registration lives in m_registration, so the class stays registered under `library` and
// `fullClassName` with `factory` for as long as this object exists.
ScopedTestComponent::ScopedTestComponent(std::string library, std::string fullClassName,
                                         kiv::runtime::ClassFactory factory)
    : m_registration(std::move(library), std::move(fullClassName), std::move(factory)) {}

ScopedTestComponent::~ScopedTestComponent() = default;

// Builds the text expected when a component library cannot be found; for example, library "ui" and
// folder "/x" give "Could not load component library 'ui': libui.so was not found (tried
// /x/libui.so)."
std::string MissingLibraryMessage(std::string_view library, std::string_view folder) {
    return "Could not load component library '" + std::string(library) + "': lib" + std::string(library) +
           ".so was not found (tried " + std::string(folder) + "/lib" + std::string(library) + ".so).";
}

namespace {
// Derives from nothing but the runtime's Object, so the runtime can create it, yet it implements
// no further interface.
class NoContract final : public kiv::runtime::Object {};
}  // namespace

ScopedClassWithoutContract::ScopedClassWithoutContract(std::string library, std::string fullClassName) {
    // Registers the given class name with a factory that creates NoContract objects.
    m_registration.emplace(std::move(library), std::move(fullClassName),
                           kiv::runtime::ClassRegistration::FactoryOf<NoContract>());
}

ScopedClassWithoutContract::~ScopedClassWithoutContract() = default;

}  // namespace kiv::fld::testing
