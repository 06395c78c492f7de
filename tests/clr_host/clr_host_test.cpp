// The .NET runtime under the bridge: started once from any number of threads, the component
// libraries found and loaded so that they share one KivFldCommon, every managed failure back as
// the matching component error, and nothing that breaks the host at start or at exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hostfxr.h>
#include <nethost.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "KivFldEmail/EmailClient.hpp"
#include "kiv/fld/email.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "kiv/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::runtime::testing::ScopedClassRedirect;
using kiv::runtime::testing::ScopedProbingFolders;

const fs::path kComponents = KIVFLD_CLR_HOST_TEST_COMPONENTS;

fs::path BridgeFolder() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&kiv::runtime::dotnet::ManagedFunction), &info);
    return fs::path(info.dli_fname).parent_path();
}

// Creates the e-mail client as the facade does, with the class replaced by a host-test class.
void CreateEmailClientAs(const char* fullClassName) {
    const ScopedClassRedirect redirect("KivFldEmail", "KivFldEmail.EmailClient", "KivFldHostTests", fullClassName);
    kiv::runtime::ActivateAs<KivFldEmail::EmailClient>("KivFldEmail", "KivFldEmail.EmailClient");
}

template <class Error>
void ExpectRaises(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "nothing was raised";
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << typeid(error).name() << ": " << error.what();
    }
}

TEST(ClrHost, StartsOnceWhenManyThreadsNeedItAtOnce) {
    std::vector<std::thread> threads;
    std::vector<void*> functions(8);
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < functions.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            functions[i] = kiv::runtime::dotnet::ManagedFunction(
                "KivFldIntegration.Managed.EntryPoints, KivFldIntegration.Managed", "Initialize");
        });
    go = true;
    for (auto& thread : threads) thread.join();
    for (void* function : functions) {
        EXPECT_NE(function, nullptr);
        EXPECT_EQ(function, functions[0]);
    }
}

TEST(ClrHost, ActivationFailuresComeBackAsComponentErrorsWithTheirText) {
    const ScopedProbingFolders folders({kComponents / "KivFldHostTests"});
    SCOPED_TRACE("raising constructor");
    ExpectRaises<kiv::runtime::InvalidOperationError>([] { CreateEmailClientAs("KivFldHostTests.RaisingConstructor"); },
                                                      "no mail settings");
    ExpectRaises<kiv::runtime::TypeLoadError>(
        [] { CreateEmailClientAs("KivFldHostTests.WithoutParameterlessConstructor"); },
        "The component class 'KivFldHostTests.WithoutParameterlessConstructor' has no public parameterless "
        "constructor.");
    ExpectRaises<kiv::runtime::TypeLoadError>([] { CreateEmailClientAs("KivFldHostTests.Missing"); },
                                              "Could not load type 'KivFldHostTests.Missing' from component "
                                              "library 'KivFldHostTests'.");
    for (const char* lacking : {"KivFldHostTests.NotAnEmailClient", "KivFldHostTests.WrongSignature"}) {
        SCOPED_TRACE(lacking);
        ExpectRaises<kiv::runtime::InvalidCastError>([&] { CreateEmailClientAs(lacking); },
                                                     "The component object does not implement the requested "
                                                     "contract.");
    }
}

TEST(ClrHost, AMissingComponentLibraryNamesWhereItWasLookedForAndHowToMendIt) {
    const ScopedProbingFolders folders({"/nonexistent/a", "/nonexistent/b"});
    ExpectRaises<kiv::runtime::TypeLoadError>(
        [] { kiv::runtime::ActivateAs<KivFldEmail::EmailClient>("KivFldEmail", "KivFldEmail.EmailClient"); },
        "Could not load component library 'KivFldEmail': KivFldEmail.dll was not found (tried "
        "/nonexistent/a/KivFldEmail.dll, /nonexistent/b/KivFldEmail.dll). Put it beside the bridge library or "
        "add its folder to KIVFLD_COMPONENT_PATH.");
}

TEST(ClrHost, EveryManagedExceptionKindBecomesItsComponentError) {
    const ScopedProbingFolders folders({kComponents / "KivFldHostTests"});
    const ScopedClassRedirect redirect("KivFldEmail", "KivFldEmail.EmailClient", "KivFldHostTests",
                                       "KivFldHostTests.RaisingByName");
    const auto client = kiv::runtime::ActivateAs<KivFldEmail::EmailClient>("KivFldEmail", "KivFldEmail.EmailClient");
    struct Case {
        const char* exception;
        const std::type_info& error;
    };
    const Case cases[] = {
        {"ArgumentNullException", typeid(kiv::runtime::ArgumentNullError)},
        {"ArgumentOutOfRangeException", typeid(kiv::runtime::ArgumentOutOfRangeError)},
        {"ArgumentException", typeid(kiv::runtime::ArgumentError)},
        {"OutOfMemoryException", typeid(kiv::runtime::OutOfMemoryError)},
        {"ObjectDisposedException", typeid(kiv::runtime::InvalidOperationError)},
        {"InvalidCastException", typeid(kiv::runtime::InvalidCastError)},
        {"FileNotFoundException", typeid(kiv::runtime::FileNotFoundError)},
        {"IOException", typeid(kiv::runtime::IoError)},
        {"NullReferenceException", typeid(kiv::runtime::ComponentError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        const std::u16string message = u"refused: \u00E9t\u00E9";
        try {
            client->SendMail(kiv::runtime::String(u"a"),
                             kiv::runtime::String(std::u16string(c.exception, c.exception + std::strlen(c.exception))),
                             kiv::runtime::String(message), nullptr);
            ADD_FAILURE() << "nothing was raised";
        } catch (const kiv::runtime::ComponentError& error) {
            EXPECT_EQ(typeid(error), c.error) << typeid(error).name();
            EXPECT_EQ(error.Message(), "refused: \xC3\xA9t\xC3\xA9");
        }
    }
}

TEST(ClrHost, ComponentLibrariesWithTheirOwnCopiesShareOneKivFldCommon) {
    // Each library's folder holds a KivFldCommon.dll of its own; loaded twice, the contract type
    // would be two types and one of these objects would not be an IKivManagedUI.
    const ScopedProbingFolders folders({kComponents / "KivFldSharedContractA", kComponents / "KivFldSharedContractB"});
    ASSERT_TRUE(fs::exists(kComponents / "KivFldSharedContractA" / "KivFldCommon.dll"));
    ASSERT_TRUE(fs::exists(kComponents / "KivFldSharedContractB" / "KivFldCommon.dll"));
    for (const char* library : {"KivFldSharedContractA", "KivFldSharedContractB"}) {
        SCOPED_TRACE(library);
        EXPECT_TRUE(kiv::runtime::dotnet::testing::ManagedClassImplements(library, std::string(library) + ".Ui",
                                                                          "KivFldCommon.IKivManagedUI, KivFldCommon"));
    }
}

class ClrHostProcess : public ::testing::Test {
protected:
    ClrHostProcess() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ClrHostProcess, AComponentReleasedDuringExitLeavesTheProcessQuietly) {
    EXPECT_EXIT(
        {
            const ScopedProbingFolders folders({kComponents / "KivFldHostTests"});
            const ScopedClassRedirect redirect("KivFldEmail", "KivFldEmail.EmailClient", "KivFldHostTests",
                                               "KivFldHostTests.RaisingByName");
            // Destroyed by exit(), after the runtime may have stopped running managed code.
            static kiv::fld::KivEmail kept = kiv::fld::KivEmail::CreateInstance();
            static std::vector<kiv::fld::KivEmail> more(64, kiv::fld::KivEmail::CreateInstance());
            std::exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ClrHostProcess, AHostThatAlreadyRunsDotnetIsJoined) {
    EXPECT_EXIT(
        {
            // The host starts .NET itself first, through hostfxr, as a .NET-hosting application would.
            char path[4096];
            size_t size = sizeof path;
            if (get_hostfxr_path(path, &size, nullptr) != 0) std::exit(2);
            void* hostfxr = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            auto initialize = reinterpret_cast<hostfxr_initialize_for_runtime_config_fn>(
                dlsym(hostfxr, "hostfxr_initialize_for_runtime_config"));
            auto close = reinterpret_cast<hostfxr_close_fn>(dlsym(hostfxr, "hostfxr_close"));
            hostfxr_handle context = nullptr;
            const auto config = kComponents / "KivFldHostTests" / "KivFldHostTests.runtimeconfig.json";
            if (initialize(config.c_str(), nullptr, &context) != 0 || !context) std::exit(3);
            if (close(context) != 0) std::exit(4);
            const ScopedProbingFolders folders({kComponents / "KivFldHostTests"});
            const ScopedClassRedirect redirect("KivFldEmail", "KivFldEmail.EmailClient", "KivFldHostTests",
                                               "KivFldHostTests.RaisingByName");
            std::exit(kiv::fld::KivEmail::CreateInstance() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ClrHostProcess, ABridgeWithoutItsManagedHalfFailsWithAClearErrorAndKeepsTheHostRunning) {
    // A copy of the bridge and its runtime library without the managed assembly, and a host.
    const fs::path copy = fs::temp_directory_path() / ("kivfld-clr-host-" + std::to_string(getpid()));
    fs::create_directories(copy / "bin");
    fs::create_directories(copy / "lib");
    for (const auto& entry : fs::directory_iterator(BridgeFolder()))
        if (entry.path().extension() != ".dll" && entry.path().extension() != ".json")
            fs::copy(entry.path(), copy / "lib" / entry.path().filename(), fs::copy_options::copy_symlinks);
    const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "kivfld_clr_host_start_probe";
    fs::copy_file(probe, copy / "bin" / probe.filename());
    const std::string command =
        (copy / "bin" / probe.filename()).string() + " > " + (copy / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream output(copy / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
    const std::string folder = (copy / "lib").string();
    fs::remove_all(copy);
    // The second attempt raises the same error without trying again.
    const std::string expected =
        "The .NET runtime could not be started: the bridge's managed assembly was not found (looked for " + folder +
        "/KivFldIntegration.Managed.dll and " + folder +
        "/KivFldIntegration.Managed.runtimeconfig.json). Install the .NET 10 runtime (or set DOTNET_ROOT to its "
        "folder), keep the bridge's managed assembly beside the bridge library, and set COREHOST_TRACE=1 to see "
        "the runtime's own search.\n";
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, expected + expected);
}

}  // namespace
