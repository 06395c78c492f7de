// Test component classes on the .NET runtime: the C# classes of KivFldTestComponents, each over the
// registered native class of its name, reached through a table of native functions.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "KivFldCommon/IKivManagedUI.hpp"
#include "KivFldEmail/EmailClient.hpp"
#include "KivFldExternalGpsProvider/KivFldExternalGpsProvider.hpp"
#include "KivFldZipArchive/KivZipArchive.hpp"
#include "kiv/runtime/dotnet.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/test_components.hpp"

namespace kiv::fld::testing {
namespace {

using kiv::runtime::Object;
using kiv::runtime::Ref;
using kiv::runtime::String;
using kiv::runtime::dotnet::Utf16Text;

using Failure = std::intptr_t;

// Runs one call for the managed side. A result of 0 means success. Any exception becomes the
// failure value built by FailureFromCurrentException, so nothing escapes these noexcept entries.
template <class Call>
Failure Forward(Call&& call) noexcept {
    try {
        call();
        return 0;
    } catch (...) {
        return kiv::runtime::dotnet::FailureFromCurrentException();
    }
}

String StringOf(Utf16Text text) {
    // A null unit pointer gives a default String, kept apart from a non-null text of length zero.
    if (!text.units) return String();
    return String(std::u16string_view(text.units, static_cast<std::size_t>(text.length)));
}

template <class Contract>
Contract& As(void* native) {
    // native is the Ref<Object> that the Activate entry allocated. A component without the
    // contract raises InvalidCastError, which Forward reports as a failure.
    auto* contract = dynamic_cast<Contract*>(static_cast<Ref<Object>*>(native)->Get());
    if (!contract) throw kiv::runtime::InvalidCastError("The test component does not implement the contract.");
    return *contract;
}

// An answer stays alive in a String of its own until the managed side has copied it.
void Answer(const String& answer, Utf16Text* text, void** owner) {
    // Freed by the ReleaseAnswer entry when the managed side passes the owner back; until then
    // Data stays valid.
    auto* kept = new String(answer);
    *text = {kept->Data(), kept->Length()};
    *owner = kept;
}

// Connect passes the managed side a pointer to this table, so the order and signatures of these
// fields are what that side reads. kTable fills them in the same order.
struct LoopbackTable {
    // Takes the library and class names as pointer plus length, and writes a new Ref<Object> to
    // the last argument. The Release entry deletes it.
    Failure (*Activate)(const char*, int, const char*, int, void**) noexcept;
    void (*Release)(void*) noexcept;
    void (*ReleaseAnswer)(void*) noexcept;
    // The items arrive as count texts. A negative count stands for no list, and capacity sizes the
    // list built from the items.
    Failure (*SendMail)(void*, Utf16Text, Utf16Text, Utf16Text, const Utf16Text*, int, int) noexcept;
    Failure (*Invoke)(void*, Utf16Text, Utf16Text*, void**) noexcept;
    Failure (*Open)(void*, Utf16Text, int) noexcept;
    Failure (*AddFile)(void*, Utf16Text, Utf16Text) noexcept;
    Failure (*ExtractEntryToFile)(void*, Utf16Text, Utf16Text, int) noexcept;
    Failure (*GetEntries)(void*, Utf16Text*, void**) noexcept;
    Failure (*Close)(void*) noexcept;
    // events and camera are the references held by the managed twins of bridge adapters, null when
    // absent; resources passes through unchanged.
    Failure (*StartUI)(void*, void*, Utf16Text, std::intptr_t, void*) noexcept;
    Failure (*StopUI)(void*) noexcept;
    Failure (*UpdateUI)(void*, Utf16Text) noexcept;
};

// The bridge's adapters as their managed twins hand them back: the reference each twin holds.
template <class Contract>
Ref<Contract> AdapterIn(void* twinsReference) {
    // A null reference gives a null Ref; otherwise the twin's Ref<Object> is cast to the contract.
    if (!twinsReference) return nullptr;
    return static_cast<Ref<Object>*>(twinsReference)->Cast<Contract>();
}

const LoopbackTable kTable{
    [](const char* library, int libraryLength, const char* name, int nameLength, void** native) noexcept {
        return Forward([&] {
            *native = new Ref<Object>(
                kiv::runtime::Activate(std::string_view(library, libraryLength), std::string_view(name, nameLength)));
        });
    },
    [](void* native) noexcept { delete static_cast<Ref<Object>*>(native); },
    [](void* owner) noexcept { delete static_cast<String*>(owner); },
    [](void* native, Utf16Text address, Utf16Text subject, Utf16Text body, const Utf16Text* items, int count,
       int capacity) noexcept {
        return Forward([&] {
            Ref<kiv::runtime::List<String>> list;
            // With count -1 the list stays null and SendMail receives no list; with count 0 it
            // receives an empty one.
            if (count >= 0) {
                list = kiv::runtime::New<kiv::runtime::List<String>>(capacity);
                for (int i = 0; i < count; ++i) list->Add(StringOf(items[i]));
            }
            As<KivFldEmail::EmailClient>(native).SendMail(StringOf(address), StringOf(subject), StringOf(body), list);
        });
    },
    [](void* native, Utf16Text request, Utf16Text* answer, void** owner) noexcept {
        return Forward([&] {
            Answer(As<KivFldExternalGpsProvider::KivFldExternalGpsProvider>(native).Invoke(StringOf(request)), answer,
                   owner);
        });
    },
    [](void* native, Utf16Text path, int mode) noexcept {
        return Forward([&] { As<KivFldZipArchive::KivZipArchive>(native).Open(StringOf(path), mode); });
    },
    [](void* native, Utf16Text path, Utf16Text entry) noexcept {
        return Forward([&] { As<KivFldZipArchive::KivZipArchive>(native).AddFile(StringOf(path), StringOf(entry)); });
    },
    [](void* native, Utf16Text entry, Utf16Text destination, int overwrite) noexcept {
        return Forward([&] {
            As<KivFldZipArchive::KivZipArchive>(native).ExtractEntryToFile(StringOf(entry), StringOf(destination),
                                                                           overwrite != 0);
        });
    },
    [](void* native, Utf16Text* answer, void** owner) noexcept {
        return Forward([&] { Answer(As<KivFldZipArchive::KivZipArchive>(native).GetEntries(), answer, owner); });
    },
    [](void* native) noexcept { return Forward([&] { As<KivFldZipArchive::KivZipArchive>(native).Close(); }); },
    [](void* native, void* events, Utf16Text data, std::intptr_t resources, void* camera) noexcept {
        return Forward([&] {
            As<KivFldCommon::IKivManagedUI>(native).StartUI(AdapterIn<KivFldCommon::IKivManagedUICallback>(events),
                                                            StringOf(data), resources,
                                                            AdapterIn<KivFldCommon::IKivCameraProvider>(camera));
        });
    },
    [](void* native) noexcept { return Forward([&] { As<KivFldCommon::IKivManagedUI>(native).StopUI(); }); },
    [](void* native, Utf16Text data) noexcept {
        return Forward([&] { As<KivFldCommon::IKivManagedUI>(native).UpdateUI(StringOf(data)); });
    },
};

void Connect() {
    // Every ScopedTestComponent and ScopedClassWithoutContract calls Connect, but the table is
    // handed over only once per process.
    static std::once_flag connected;
    std::call_once(connected, [] {
        // The C# test classes lie beside the test programs, whatever folders a test pretends.
        const kiv::runtime::testing::ScopedProbingFolders here(
            {std::filesystem::read_symlink("/proc/self/exe").parent_path()});
        auto connect = reinterpret_cast<void (*)(const LoopbackTable*)>(
            kiv::runtime::dotnet::ManagedFunction("KivFldTestComponents.Loopback, KivFldTestComponents", "Connect"));
        connect(&kTable);
    });
}

std::string ShortName(const std::string& fullClassName) {
    // Keeps the part after the last dot: Ns.Sub.Widget gives Widget, and a name without a dot
    // stays whole.
    const auto dot = fullClassName.rfind('.');
    return dot == std::string::npos ? fullClassName : fullClassName.substr(dot + 1);
}

}  // namespace

const char* const kRuntime = "dotnet";

// The native class is registered under its own name first. The redirect then makes activation of
// that name create the C# class KivFldTestComponents.<short name>, which reaches the native class
// through kTable's Activate entry.
ScopedTestComponent::ScopedTestComponent(std::string library, std::string fullClassName,
                                         kiv::runtime::ClassFactory factory)
    : m_registration(library, fullClassName, std::move(factory)) {
    Connect();
    m_redirect.emplace(library, fullClassName, "KivFldTestComponents",
                       "KivFldTestComponents." + ShortName(fullClassName));
}

// Members are destroyed in reverse order, so the redirect is dropped before the native
// registration.
ScopedTestComponent::~ScopedTestComponent() = default;

std::string MissingLibraryMessage(std::string_view library, std::string_view folder) {
    const std::string name(library);
    // For library Foo and folder /x, the text names Foo.dll and the tried path /x/Foo.dll.
    return "Could not load component library '" + name + "': " + name + ".dll was not found (tried " +
           std::string(folder) + "/" + name +
           ".dll). Put it beside the bridge library or add its folder to "
           "KIVFLD_COMPONENT_PATH.";
}

// No native class is registered here: m_registration stays empty, and the name is redirected to
// the C# class NoContract.
ScopedClassWithoutContract::ScopedClassWithoutContract(std::string library, std::string fullClassName) {
    Connect();
    m_redirect.emplace(std::move(library), std::move(fullClassName), "KivFldTestComponents",
                       "KivFldTestComponents.NoContract");
}

ScopedClassWithoutContract::~ScopedClassWithoutContract() = default;

}  // namespace kiv::fld::testing
