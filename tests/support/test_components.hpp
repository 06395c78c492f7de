// Test component classes, the same for both runtimes: a test registers a native class under a
// component class's name; on the .NET runtime a C# test class of that contract is created instead,
// which forwards every call to the native class as .NET strings and lists, and raises its
// failures as .NET exceptions, so the whole managed road is crossed both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv/runtime/activation.hpp"

namespace kiv::fld::testing {

/// The runtime the bridge was built on: "dotnet" or "embedded".
extern const char* const kRuntime;

class ScopedTestComponent {
public:
    ScopedTestComponent(std::string library, std::string fullClassName, kiv::runtime::ClassFactory factory);
    ~ScopedTestComponent();
    ScopedTestComponent(const ScopedTestComponent&) = delete;
    ScopedTestComponent& operator=(const ScopedTestComponent&) = delete;

private:
    kiv::runtime::ClassRegistration m_registration;
    std::optional<kiv::runtime::testing::ScopedClassRedirect> m_redirect;
};

/// A class of that name that implements no contract at all: a native object on the embedded
/// runtime, a C# object on .NET.
class ScopedClassWithoutContract {
public:
    ScopedClassWithoutContract(std::string library, std::string fullClassName);
    ~ScopedClassWithoutContract();
    ScopedClassWithoutContract(const ScopedClassWithoutContract&) = delete;
    ScopedClassWithoutContract& operator=(const ScopedClassWithoutContract&) = delete;

private:
    std::optional<kiv::runtime::ClassRegistration> m_registration;
    std::optional<kiv::runtime::testing::ScopedClassRedirect> m_redirect;
};

/// The text a factory raises when `library` is in none of `folders` (the only probing folder).
std::string MissingLibraryMessage(std::string_view library, std::string_view folder);

}  // namespace kiv::fld::testing
