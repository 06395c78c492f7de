// How long a facade call keeps its component: the host drops its last handle while the component
// call runs, and every facade operation must keep the component alive until the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "KivFldEmail/EmailClient.hpp"
#include "KivFldExternalGpsProvider/KivFldExternalGpsProvider.hpp"
#include "KivFldZipArchive/KivZipArchive.hpp"
#include "kiv/fld/email.hpp"
#include "kiv/fld/external_gps_provider.hpp"
#include "kiv/fld/zip_archive.hpp"
#include "kiv/runtime/runtime.hpp"
#include "support/host_doubles.hpp"
#include "support/test_components.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::DeletionRecord;
using kiv::fld::testing::RunningCall;
using kiv::runtime::String;

// What the components of this file did; one at a time (CallRecord::current).
struct CallRecord {
    // Set by the fixture and dereferenced by RunHook and ~HookedComponent alike, so a hooked
    // component may only be created, called and destroyed while a fixture has set it.
    static inline CallRecord* current = nullptr;

    /// Runs inside every component call: the host letting go of its handle meanwhile.
    std::function<void()> duringCall;
    // RunHook holds a RunningCall on this counter for the whole hook, and the destructor of
    // HookedComponent hands its value at that moment to `deletion`; a nonzero value means the
    // component ended inside one of its own calls.
    std::atomic<int> callsInProgress{0};
    // Gathers every destruction of a hooked component; the test expects exactly one, made with no
    // call in progress.
    DeletionRecord deletion;
};

// Base of the components: runs the record's hook inside each call, counts its own end, and
// touches nothing of its own once the hook has run.
class HookedComponent {
protected:
    ~HookedComponent() { CallRecord::current->deletion.Record(CallRecord::current->callsInProgress.load()); }
    // Static, so no member of the component is used; `running` is built before the hook, so its
    // span covers the handle reset and everything after it up to return.
    static void RunHook() {
        CallRecord& record = *CallRecord::current;
        const RunningCall running(record.callsInProgress);
        if (record.duringCall) record.duringCall();
    }
};

// Raises nothing, so the facade's SendMail must still report true although the host's handle is
// gone by the time it returns.
class HookedEmailClient final : public KivFldEmail::EmailClient, HookedComponent {
public:
    void SendMail(const String&, const String&, const String&,
                  const kiv::runtime::Ref<kiv::runtime::List<String>>&) override {
        RunHook();
    }
};

class HookedGpsProvider final : public KivFldExternalGpsProvider::KivFldExternalGpsProvider, HookedComponent {
public:
    // The fixed text lets the test see the result cross back to the host after its handle was
    // destroyed.
    String Invoke(const String&) override {
        RunHook();
        return String(u"answer");
    }
};

class HookedZipArchive final : public KivFldZipArchive::KivZipArchive, HookedComponent {
public:
    void Open(const String&, std::int32_t) override { RunHook(); }
    void AddFile(const String&, const String&) override { RunHook(); }
    void ExtractEntryToFile(const String&, const String&, bool) override { RunHook(); }
    String GetEntries() override {
        RunHook();
        return String(u"a.txt");
    }
    void Close() override { RunHook(); }
};

// Binds Contract's library and class name to a factory of Component through ScopedTestComponent,
// so CreateInstance builds the hooked component; the fixture keeps one per contract as a member.
template <class Contract, class Component>
struct Registration : testing::ScopedTestComponent {
    Registration()
        : ScopedTestComponent(std::string(Contract::kLibrary), std::string(Contract::kClassName),
                              kiv::runtime::ClassRegistration::FactoryOf<Component>()) {}
};

// Creates a handle that only the host's unique_ptr holds, runs `operation` on it while the hook
// destroys that handle, and answers whether the operation reported success and the handle is gone.
template <class Handle, class Operation>
bool RunWhileTheHostDropsTheHandle(CallRecord& record, Operation operation) {
    // The unique_ptr is the Handle's only owner and `facade` a plain reference, so once the hook
    // resets `handle` the Handle the operation runs on no longer exists, and only what the facade
    // method itself holds keeps the component.
    auto handle = std::make_unique<Handle>(Handle::CreateInstance());
    Handle& facade = *handle;
    // Captures the local `handle` by reference; it is cleared right after the operation, before
    // `handle` leaves scope, so the stored function never outlives what it refers to.
    record.duringCall = [&handle] { handle.reset(); };
    const bool succeeded = operation(facade);
    record.duringCall = nullptr;
    // Both must hold: the operation's own report, and a null `handle`, which proves the component
    // was reached and the hook ran; a facade that skipped the call would leave it set.
    return succeeded && !handle;
}

struct FacadeOperation {
    const char* name;
    std::function<bool(CallRecord&)> run;
};

// Googletest finds this by argument-dependent lookup and prints a failing parameter by its name.
void PrintTo(const FacadeOperation& operation, std::ostream* os) { *os << operation.name; }

class HostDroppingTheLastFacadeHandle : public ::testing::TestWithParam<FacadeOperation> {
protected:
    // The body runs after m_record and the registrations are built, and the destructor clears the
    // pointer before they are destroyed, so every hooked component must be made and ended inside
    // the test body.
    HostDroppingTheLastFacadeHandle() { CallRecord::current = &m_record; }
    ~HostDroppingTheLastFacadeHandle() override { CallRecord::current = nullptr; }

    CallRecord m_record;
    Registration<KivFldEmail::EmailClient, HookedEmailClient> m_email;
    Registration<KivFldExternalGpsProvider::KivFldExternalGpsProvider, HookedGpsProvider> m_gps;
    Registration<KivFldZipArchive::KivZipArchive, HookedZipArchive> m_zip;
};

TEST_P(HostDroppingTheLastFacadeHandle, TheComponentOutlivesTheCallAndEndsOnceAfterIt) {
    EXPECT_TRUE(GetParam().run(m_record)) << "the call failed or the handle survived";
    // A garbage-collected runtime reclaims the component only when it collects.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    // Zero would mean the component was never reclaimed; two, that it ended twice.
    EXPECT_EQ(m_record.deletion.Deletions(), 1) << "the component ended with the last handle";
    EXPECT_EQ(m_record.deletion.CallsInProgressAtDeletion(), 0) << "the component was deleted inside its own call";
}

// One case per facade operation; the generator names each test by FacadeOperation::name, so names
// must be distinct and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, HostDroppingTheLastFacadeHandle,
    ::testing::Values(
        FacadeOperation{"KivEmail_SendMail",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivEmail>(
                                record, [](KivEmail& email) { return email.SendMail("to", "subject", "body", {"a"}); });
                        }},
        FacadeOperation{"ExternalGpsProvider_Invoke",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<ExternalGpsProvider>(
                                record, [](ExternalGpsProvider& gps) { return gps.Invoke("request") == "answer"; });
                        }},
        FacadeOperation{"KivZipArchive_Open",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivZipArchive>(
                                record, [](KivZipArchive& zip) { return zip.Open("/tmp/a.zip", 1); });
                        }},
        FacadeOperation{"KivZipArchive_AddFile",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivZipArchive>(
                                record, [](KivZipArchive& zip) { return zip.AddFile("/tmp/a.txt", "a.txt"); });
                        }},
        FacadeOperation{"KivZipArchive_ExtractEntryToFile",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivZipArchive>(record, [](KivZipArchive& zip) {
                                return zip.ExtractEntryToFile("a.txt", "/tmp/a.txt", true);
                            });
                        }},
        FacadeOperation{"KivZipArchive_GetEntries",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivZipArchive>(record, [](KivZipArchive& zip) {
                                return zip.GetEntries() == std::optional<std::string>("a.txt");
                            });
                        }},
        FacadeOperation{"KivZipArchive_Close",
                        [](CallRecord& record) {
                            return RunWhileTheHostDropsTheHandle<KivZipArchive>(
                                record, [](KivZipArchive& zip) { return zip.Close(); });
                        }}),
    [](const ::testing::TestParamInfo<FacadeOperation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::fld
