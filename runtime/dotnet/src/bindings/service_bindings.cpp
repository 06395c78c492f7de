// The e-mail, GPS and zip contracts served by .NET component classes: a native proxy per contract
// that forwards each call to the managed half with the managed object's GCHandle.
#include "KivFldEmail/EmailClient.hpp"
#include "KivFldExternalGpsProvider/KivFldExternalGpsProvider.hpp"
#include "KivFldZipArchive/KivZipArchive.hpp"
#include "kiv/runtime/activation.hpp"
#include "managed_object.hpp"

namespace kiv::runtime::dotnet {
namespace {

// Looks up a managed entry point by assembly-qualified type and method name and casts it to the
// pointer type the caller names; nothing checks that `Function` matches the managed signature, so
// each `Fn` alias below must mirror its managed method exactly.
template <class Function>
Function Managed(const char* type, const char* method) {
    return reinterpret_cast<Function>(ManagedFunction(type, method));
}

// Names in the "Type, Assembly" form that ManagedFunction resolves in the default load context.
constexpr const char* kEmail = "KivFldIntegration.Managed.Bindings.EmailClientBinding, KivFldIntegration.Managed";
constexpr const char* kGps = "KivFldIntegration.Managed.Bindings.ExternalGpsProviderBinding, KivFldIntegration.Managed";
constexpr const char* kZip = "KivFldIntegration.Managed.Bindings.ZipArchiveBinding, KivFldIntegration.Managed";

// Forwards each EmailClient call to the managed object whose GCHandle it holds; Bind calls Root
// once, right after construction.
class EmailClientProxy final : public KivFldEmail::EmailClient {
public:
    // Reset hands m_object the new GCHandle, replacing whatever it held.
    void Root(Handle handle) noexcept { m_object.Reset(handle); }

    void SendMail(const String& address, const String& subject, const String& body,
                  const Ref<List<String>>& attachments) override {
        using Fn = Failure (*)(Handle, Utf16Text, Utf16Text, Utf16Text, const Utf16Text*, std::int32_t);
        // A function-local static, so the lookup runs on the first call only; if it throws,
        // initialization is retried on the next call.
        static const Fn sendMail = Managed<Fn>(kEmail, "SendMail");
        // `items` keeps the crossed attachment texts alive for the whole call. A null list crosses
        // as nullptr with count -1, so the managed side can tell it from an empty list, which
        // crosses with count 0.
        const auto items = Crossing(attachments);
        // The managed half returns a failure block (0 is success), and RaiseIfFailed raises it
        // here as a native exception.
        RaiseIfFailed(sendMail(m_object.Get(), Crossing(address), Crossing(subject), Crossing(body),
                               attachments ? items.data() : nullptr,
                               attachments ? static_cast<std::int32_t>(items.size()) : -1));
    }

private:
    ManagedHandle m_object;
};

class ExternalGpsProviderProxy final : public KivFldExternalGpsProvider::KivFldExternalGpsProvider {
public:
    void Root(Handle handle) noexcept { m_object.Reset(handle); }

    String Invoke(const String& request) override {
        using Fn = Failure (*)(Handle, Utf16Text, AnswerSink::Receiver, void*);
        static const Fn invoke = Managed<Fn>(kGps, "Invoke");
        // The managed half cannot return a string directly; it calls Receive with `&sink` as
        // context, and Take hands back what arrived.
        AnswerSink sink;
        RaiseIfFailed(invoke(m_object.Get(), Crossing(request), &AnswerSink::Receive, &sink));
        return sink.Take();
    }

private:
    ManagedHandle m_object;
};

class ZipArchiveProxy final : public KivFldZipArchive::KivZipArchive {
public:
    void Root(Handle handle) noexcept { m_object.Reset(handle); }

    void Open(const String& archiveAbsolutePath, std::int32_t openMode) override {
        using Fn = Failure (*)(Handle, Utf16Text, std::int32_t);
        static const Fn open = Managed<Fn>(kZip, "Open");
        // The mode passes through unchanged; the consumer opens with 1 to write and 0 to read.
        RaiseIfFailed(open(m_object.Get(), Crossing(archiveAbsolutePath), openMode));
    }
    void AddFile(const String& absolutePath, const String& entryName) override {
        using Fn = Failure (*)(Handle, Utf16Text, Utf16Text);
        static const Fn addFile = Managed<Fn>(kZip, "AddFile");
        RaiseIfFailed(addFile(m_object.Get(), Crossing(absolutePath), Crossing(entryName)));
    }
    void ExtractEntryToFile(const String& entryName, const String& destinationAbsolutePath, bool overwrite) override {
        using Fn = Failure (*)(Handle, Utf16Text, Utf16Text, std::int32_t);
        static const Fn extract = Managed<Fn>(kZip, "ExtractEntryToFile");
        // The bool crosses as an int32, 1 or 0.
        RaiseIfFailed(
            extract(m_object.Get(), Crossing(entryName), Crossing(destinationAbsolutePath), overwrite ? 1 : 0));
    }
    String GetEntries() override {
        using Fn = Failure (*)(Handle, AnswerSink::Receiver, void*);
        static const Fn getEntries = Managed<Fn>(kZip, "GetEntries");
        AnswerSink sink;
        RaiseIfFailed(getEntries(m_object.Get(), &AnswerSink::Receive, &sink));
        return sink.Take();
    }
    void Close() override {
        using Fn = Failure (*)(Handle);
        static const Fn close = Managed<Fn>(kZip, "Close");
        RaiseIfFailed(close(m_object.Get()));
    }

private:
    ManagedHandle m_object;
};

// Builds a proxy of the given type and roots in it the managed instance that ActivateManaged
// creates for `contract`.
template <class Proxy>
Ref<Object> Bind(std::string_view library, std::string_view fullClassName, std::string_view contract) {
    // The proxy comes first, so that an allocation failure cannot strand a GCHandle.
    Ref<Proxy> proxy = New<Proxy>();
    // If activation throws, the proxy is dropped still holding an empty handle, so no GCHandle is
    // left behind.
    proxy->Root(ActivateManaged(library, fullClassName, contract));
    return proxy;
}

// Registered during static initialization, keyed by the contract's type_info; the factory gets the
// library and class name and returns the rooted proxy as a Ref<Object>.
const ContractBinding g_email(typeid(KivFldEmail::EmailClient), [](std::string_view library, std::string_view name) {
    return Bind<EmailClientProxy>(library, name, KivFldEmail::EmailClient::kClassName);
});
const ContractBinding g_gps(typeid(KivFldExternalGpsProvider::KivFldExternalGpsProvider),
                            [](std::string_view library, std::string_view name) {
                                return Bind<ExternalGpsProviderProxy>(
                                    library, name, KivFldExternalGpsProvider::KivFldExternalGpsProvider::kClassName);
                            });
const ContractBinding g_zip(typeid(KivFldZipArchive::KivZipArchive), [](std::string_view library,
                                                                        std::string_view name) {
    return Bind<ZipArchiveProxy>(library, name, KivFldZipArchive::KivZipArchive::kClassName);
});

}  // namespace
}  // namespace kiv::runtime::dotnet
