// The component runtime's own promises: strings, lists, references, reclamation, finalization,
// keep-alive, activation and fault injection.
#include "kiv/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kiv::runtime {
namespace {

TEST(RuntimeString, NullEmptyAndEmbeddedZeroAreDistinctValues) {
    const String null;
    const String empty = String::Empty();
    const String withZero(std::u16string_view(u"a\0b", 3));
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.Data(), nullptr);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_NE(null, empty);
    EXPECT_EQ(withZero.Length(), 3);
    EXPECT_EQ(withZero.View(), std::u16string_view(u"a\0b", 3));
    // Index 3 is one past the three units of text, so this relies on the storage holding a
    // terminating zero there, apart from the zero inside the text at index 1.
    EXPECT_EQ(withZero.Data()[3], u'\0') << "storage keeps a terminating unit beyond the text";
}

// The copy reports the same Data() pointer as the source, so the units are shared rather than
// duplicated; deleting the heap source shows the shared storage lives on with the remaining copy.
TEST(RuntimeString, CopiesShareStorageAndOutliveTheOriginal) {
    const String* copySource = new String(u"shared");
    const String copy = *copySource;
    EXPECT_EQ(copy.Data(), copySource->Data());
    delete copySource;
    EXPECT_EQ(copy.View(), u"shared");
}

// Create hands the fill function a buffer of exactly the requested length and returns the filled
// String. An error raised by the fill passes out unchanged with no String produced, and a negative
// length raises ArgumentOutOfRangeError.
TEST(RuntimeString, CreateWritesInPlaceAndFailedFillKeepsNothing) {
    const String created = String::Create(3, [](char16_t* units) {
        units[0] = u'x';
        units[1] = u'y';
        units[2] = u'z';
    });
    EXPECT_EQ(created.View(), u"xyz");
    EXPECT_THROW(String::Create(2, [](char16_t*) { throw InvalidOperationError("fill failed"); }),
                 InvalidOperationError);
    EXPECT_THROW(String::Create(-1, [](char16_t*) {}), ArgumentOutOfRangeError);
}

TEST(RuntimeString, AllocationFailureRaisesOutOfMemory) {
    // FailNextAllocation arms exactly one failure: the next allocation raises OutOfMemoryError and
    // clears the pending flag, so the second construction below succeeds.
    testing::FailNextAllocation();
    EXPECT_THROW(String(u"abc"), OutOfMemoryError);
    EXPECT_FALSE(testing::AllocationFailurePending());
    EXPECT_EQ(String(u"abc").View(), u"abc") << "one failure only";
}

TEST(RuntimeString, EmptyStringsNeverAllocate) {
    // The armed failure is still pending after an empty string is built, which shows empty text
    // takes no allocation; cancelling it keeps the failure from reaching the next test.
    testing::FailNextAllocation();
    EXPECT_FALSE(String(u"").IsNull());
    EXPECT_TRUE(testing::AllocationFailurePending());
    testing::CancelAllocationFailure();
}

// External wraps caller-owned units without copying them, and the release callback gets the owner
// pointer once, when the last String sharing those units is gone.
TEST(RuntimeString, ExternalUnitsAreUsedInPlaceAndReleasedOnceWithTheLastCopy) {
    static const std::u16string units = u"pinned elsewhere";
    struct Owner {
        int releases = 0;
    } owner;
    const auto release = [](void* o) noexcept { ++static_cast<Owner*>(o)->releases; };
    {
        String text = String::External(units.data(), static_cast<std::int32_t>(units.size()), release, &owner);
        EXPECT_EQ(text.Data(), units.data()) << "nothing is copied";
        EXPECT_EQ(text.View(), units);
        EXPECT_FALSE(text.IsNull());
        String copy = text;
        // Nulling the original does not release the units, because the copy still holds them.
        text = String();
        EXPECT_EQ(owner.releases, 0);
        EXPECT_EQ(copy, String(u"pinned elsewhere"));
    }
    // Leaving the block destroyed the last copy, so release ran exactly once.
    EXPECT_EQ(owner.releases, 1);

    // A zero-length external string is not null and compares equal to String::Empty.
    const String empty = String::External(units.data(), 0, release, &owner);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty, String::Empty());

    // A failed allocation raises and leaves the owner with the caller.
    testing::FailNextAllocation();
    EXPECT_THROW(String::External(units.data(), 3, release, &owner), OutOfMemoryError);
    EXPECT_EQ(owner.releases, 1);
}

// A list made with capacity 3 takes three Adds, including an empty and a null String, and keeps
// them as distinct entries in order. A fourth Add grows the capacity to at least 4.
TEST(RuntimeList, KeepsOrderAndDoesNotGrowWithinItsInitialCapacity) {
    auto list = New<List<String>>(3);
    EXPECT_EQ(list->Capacity(), 3);
    list->Add(String(u"a"));
    list->Add(String::Empty());
    list->Add(String());
    testing::FailNextAllocation();  // a growth would allocate and fail
    EXPECT_EQ(list->Count(), 3);
    testing::CancelAllocationFailure();
    EXPECT_EQ((*list)[0].View(), u"a");
    EXPECT_FALSE((*list)[1].IsNull());
    EXPECT_TRUE((*list)[2].IsNull());
    // Index 3 equals Count, so it is out of range and raises rather than reading past the end.
    EXPECT_THROW((*list)[3], ArgumentOutOfRangeError);
    list->Add(String(u"d"));
    EXPECT_EQ(list->Count(), 4);
    EXPECT_GE(list->Capacity(), 4);
    EXPECT_EQ((*list)[3].View(), u"d");
}

TEST(RuntimeList, NegativeCapacityRaises) {
    try {
        New<List<String>>(-1);
        FAIL() << "no error raised";
    } catch (const ArgumentOutOfRangeError& error) {
        // The message text is part of the contract and is compared exactly.
        EXPECT_STREQ(error.what(), "Non-negative number required.");
    }
}

// One ArgumentNullError is viewed as ComponentError, ArgumentError and std::exception; all three
// views give the same text, and Message() agrees with what().
TEST(RuntimeErrors, CarryTheirTextAndFormOneHierarchy) {
    const ArgumentNullError error("text");
    EXPECT_STREQ(error.what(), "text");
    const ComponentError& asComponent = error;
    const ArgumentError& asArgument = error;
    const std::exception& asStd = error;
    EXPECT_EQ(asComponent.Message(), "text");
    EXPECT_STREQ(asArgument.what(), "text");
    EXPECT_STREQ(asStd.what(), "text");
}

// Shared between a test and its objects. The fields are atomics because finalization and
// destruction may run on the finalizer thread, not the test thread.
struct Counters {
    std::atomic<int> finalized{0};
    std::atomic<int> destroyed{0};
    std::atomic<bool> finalizedOnFinalizerThread{false};
    std::atomic<bool> destroyedOnFinalizerThread{false};
};

// Counts finalization and destruction and records whether each ran on the finalizer thread.
// Passing finalizable=true registers the object for finalization in its constructor, which changes
// when it is reclaimed after its last reference goes.
class Tracked : public Object {
public:
    Tracked(Counters& counters, bool finalizable) : m_counters(counters) {
        if (finalizable) RegisterForFinalize();
    }
    ~Tracked() override {
        m_counters.destroyedOnFinalizerThread = IsFinalizerThread();
        ++m_counters.destroyed;
    }
    // Exposes the protected SuppressFinalize so a test can cancel the registration.
    void Suppress() { SuppressFinalize(); }

protected:
    // Must not throw; for a registered object it runs on the finalizer thread before the
    // destructor.
    void Finalize() noexcept override {
        m_counters.finalizedOnFinalizerThread = IsFinalizerThread();
        ++m_counters.finalized;
    }

private:
    Counters& m_counters;
};

// LiveCount rises by one for the object, not per reference: two Refs to one object count once, and
// destruction happens only on the second Reset.
TEST(RuntimeReference, ObjectLivesExactlyWhileAReferenceExists) {
    Counters counters;
    const auto liveBefore = Object::LiveCount();
    auto first = New<Tracked>(counters, false);
    auto second = first;
    EXPECT_EQ(Object::LiveCount(), liveBefore + 1);
    first.Reset();
    EXPECT_EQ(counters.destroyed, 0);
    second.Reset();
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(counters.finalized, 0) << "an object that did not register is not finalized";
    EXPECT_EQ(Object::LiveCount(), liveBefore);
}

// Four threads each copy and drop the reference ten thousand times while the main thread drops its
// own. The last release may happen on any thread; a destroyed count of one shows the count reached
// zero only once.
TEST(RuntimeReference, ReleasedFromManyThreadsTheObjectIsDeletedOnce) {
    Counters counters;
    auto object = New<Tracked>(counters, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = object]() mutable {
            for (int i = 0; i < 10000; ++i) {
                auto again = copy;
                again.Reset();
            }
        });
    object.Reset();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counters.destroyed, 1);
}

// As gives an empty reference when the object lacks the contract, while Cast raises
// InvalidCastError. Casting to the object's own class succeeds, and Cast on an empty reference
// returns empty instead of raising.
TEST(RuntimeReference, CastToAContractTheObjectLacksRaises) {
    Counters counters;
    Ref<Object> object = New<Tracked>(counters, false);
    EXPECT_FALSE(object.As<IDisposable>());
    EXPECT_THROW(object.Cast<IDisposable>(), InvalidCastError);
    EXPECT_TRUE(object.Cast<Tracked>());
    EXPECT_FALSE(Ref<Object>().Cast<IDisposable>()) << "an empty reference stays empty";
}

// Releasing the last reference to a finalizable object queues it instead of destroying it. The
// collection then runs Finalize and the destructor, both on the finalizer thread.
TEST(RuntimeFinalization, RunsOnTheFinalizerThreadOnlyAfterACollection) {
    Counters counters;
    New<Tracked>(counters, true).Reset();
    EXPECT_EQ(counters.destroyed, 0) << "an unreferenced finalizable object waits for a collection";
    // At least one, not exactly one, because objects left by earlier tests may still be pending.
    EXPECT_GE(PendingFinalizationCount(), 1u);
    CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(counters.finalized, 1);
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_TRUE(counters.finalizedOnFinalizerThread);
    EXPECT_TRUE(counters.destroyedOnFinalizerThread);
}

// After SuppressFinalize, releasing the last reference destroys the object at once, as for an
// object that never registered.
TEST(RuntimeFinalization, SuppressedObjectIsDeletedWithoutFinalizer) {
    Counters counters;
    auto object = New<Tracked>(counters, true);
    object->Suppress();
    object.Reset();
    EXPECT_EQ(counters.destroyed, 1) << "nothing left to finalize: reclaimed at once";
    CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(counters.finalized, 0);
}

// With a thousand objects queued, only waiting, with no collection requested, already finds at
// least 256 finalized, so the runtime starts collecting on its own once enough are pending. The
// explicit collection then finishes the rest.
TEST(RuntimeFinalization, ManyPendingObjectsAreCollectedWithoutBeingAsked) {
    Counters counters;
    for (int i = 0; i < 1000; ++i) New<Tracked>(counters, true).Reset();
    WaitForPendingFinalizers();
    EXPECT_GE(counters.finalized, 256);
    CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(counters.finalized, 1000);
    EXPECT_EQ(counters.destroyed, 1000);
}

// Counts its destruction so the test can see whether it was reclaimed while one of its calls was
// still running.
class SelfReleasing : public Object {
public:
    explicit SelfReleasing(Counters& counters) : m_counters(counters) {}
    ~SelfReleasing() override { ++m_counters.destroyed; }
    // Drops the caller's reference mid-call, as a hosted UI may do.
    int CallDroppingHolder(Ref<SelfReleasing>& holder) {
        // KeepAlive holds the object for the scope of the call, so resetting the caller's only
        // reference below does not destroy it until the call returns.
        KeepAlive keepAlive(*this);
        holder.Reset();
        // The counter is read while the object is still alive, so this returns 0.
        return m_counters.destroyed.load();
    }

private:
    Counters& m_counters;
};

TEST(RuntimeKeepAlive, ObjectSurvivesToTheEndOfTheCall) {
    Counters counters;
    auto holder = New<SelfReleasing>(counters);
    // The raw pointer is kept because holder is reset inside the call it makes.
    SelfReleasing* raw = holder.Get();
    EXPECT_EQ(raw->CallDroppingHolder(holder), 0) << "deleted while its call was running";
    // Destruction came when keepAlive left scope at the end of the call.
    EXPECT_EQ(counters.destroyed, 1) << "reclaimed once the call ended";
}

// Built finalizable, so after its last reference goes it waits on the finalization queue instead
// of being deleted. This leaves the stale pointer aimed at a live object.
class LateCallee : public Tracked {
public:
    using Tracked::Tracked;
    void Call() {
        // KeepAlive raises InvalidOperationError here when no reference is left, so the body below
        // never runs for a late call.
        KeepAlive keepAlive(*this);
        ++calls;
    }
    int calls = 0;
};

// The caller is at fault (it calls through a pointer it no longer holds), but the object, already
// waiting for finalization, must not be revived and queued a second time.
TEST(RuntimeKeepAlive, ACallAfterTheLastReferenceIsRefusedAndTheObjectReclaimedOnce) {
    // Drains objects left by earlier tests so the queue count below sees only this one.
    CollectAndWaitForPendingFinalizers();
    Counters counters;
    auto holder = New<LateCallee>(counters, true);
    LateCallee* const stale = holder.Get();
    holder.Reset();
    ASSERT_EQ(PendingFinalizationCount(), 1u);
    try {
        stale->Call();
        ADD_FAILURE() << "the late call was accepted";
    } catch (const InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A component object was called after its last reference had been released.");
    }
    // Still zero, because the refusal comes before the increment.
    EXPECT_EQ(stale->calls, 0);
    EXPECT_EQ(PendingFinalizationCount(), 1u) << "queued for finalization once";
    CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(counters.finalized, 1);
    EXPECT_EQ(counters.destroyed, 1);
}

TEST(RuntimeReferenceDeathTest, ANewReferenceAfterTheLastIsGoneEndsTheProcessWithAReason) {
    // The threadsafe style re-executes the test binary for the death test, which matters because
    // the runtime keeps a finalizer thread running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Counters counters;
            auto holder = New<Tracked>(counters, true);
            Tracked* const stale = holder.Get();
            holder.Reset();
            const auto revived = Ref<Tracked>::To(stale);
        },
        "a reference was taken to a component object whose last reference was already released");
}

class Activatable : public Object {
public:
    // Counts instances across all tests, so a test compares against a value read before it
    // activates.
    static inline std::atomic<int> constructed{0};
    Activatable() { ++constructed; }
};

class RaisingConstructor : public Object {
public:
    // Always raises, so a test can check that constructor errors pass through activation.
    RaisingConstructor() { throw InvalidOperationError("constructor refused"); }
};

TEST(RuntimeActivation, CreatesRegisteredClassesByLibraryAndName) {
    // The class stays registered only as long as this object lives.
    const ClassRegistration registration("TestLibrary", "TestLibrary.Activatable",
                                         ClassRegistration::FactoryOf<Activatable>());
    const int before = Activatable::constructed;
    auto object = ActivateAs<Activatable>("TestLibrary", "TestLibrary.Activatable");
    EXPECT_TRUE(object);
    EXPECT_EQ(Activatable::constructed, before + 1);
}

// Returns the TypeLoadError text, or a fixed marker text if activation succeeded; any other error
// type propagates to the test.
std::string ActivationError(std::string_view library, std::string_view className) {
    try {
        Activate(library, className);
    } catch (const TypeLoadError& error) {
        return error.what();
    }
    return "no error raised";
}

TEST(RuntimeActivation, MissingLibraryRaisesNamingItAndThePathsTried) {
    const std::string message = ActivationError("NoSuchLibrary", "NoSuchLibrary.Thing");
    // rfind with position 0 checks that the message starts with this prefix; the paths tried
    // appear in it as absolute paths, each ending in the library file name.
    EXPECT_EQ(message.rfind("Could not load component library 'NoSuchLibrary': libNoSuchLibrary.so was not found "
                            "(tried /",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("/libNoSuchLibrary.so"), std::string::npos) << message;
}

TEST(RuntimeActivation, LoadsComponentLibrariesFromDiskOnFirstUse) {
    // libKivRuntimeTestComponents.so lies beside the runtime library and registers its class as it loads.
    auto object = Activate("KivRuntimeTestComponents", "KivRuntimeTestComponents.Probe");
    EXPECT_TRUE(object);
    // The library loads but has no such class, which gives a different message naming both the
    // type and the library.
    EXPECT_EQ(ActivationError("KivRuntimeTestComponents", "KivRuntimeTestComponents.Missing"),
              "Could not load type 'KivRuntimeTestComponents.Missing' from component library "
              "'KivRuntimeTestComponents'.");
}

TEST(RuntimeActivation, UnloadableLibraryRaisesWithTheLoaderReason) {
    // The process id in the folder name keeps concurrent runs apart; the file holds plain text, so
    // the loader finds it but cannot load it.
    const auto folder = std::filesystem::temp_directory_path() / ("kivrt-broken-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "libBrokenComponents.so") << "not a shared object";
    // The search path lists a folder that does not exist first, so the search must go on to the
    // second folder. The variable is unset and the folder removed before any assertion can fail.
    setenv("KIVFLD_COMPONENT_PATH", ("/nonexistent:" + folder.string()).c_str(), 1);
    const std::string message = ActivationError("BrokenComponents", "BrokenComponents.Thing");
    unsetenv("KIVFLD_COMPONENT_PATH");
    std::filesystem::remove_all(folder);
    // The message names the library and the full path that failed, followed after ": " by the
    // loader's own reason.
    EXPECT_EQ(message.rfind("Could not load component library 'BrokenComponents' from " + folder.string() +
                                "/libBrokenComponents.so: ",
                            0),
              0u)
        << message;
}

// An in-process registration for the same library and class as the on-disk component takes
// precedence; As<Activatable> confirms the registered factory built the object.
TEST(RuntimeActivation, InProcessRegistrationWins) {
    const ClassRegistration registration("KivRuntimeTestComponents", "KivRuntimeTestComponents.Probe",
                                         ClassRegistration::FactoryOf<Activatable>());
    EXPECT_TRUE(Activate("KivRuntimeTestComponents", "KivRuntimeTestComponents.Probe").As<Activatable>());
}

// While registered, the constructor's InvalidOperationError passes through Activate. Once the
// registration is gone, the class can no longer be found, giving a TypeLoadError.
TEST(RuntimeActivation, RegistrationEndsWithItsLifetimeAndConstructorErrorsPassThrough) {
    {
        const ClassRegistration registration("TestLibrary", "TestLibrary.Raising",
                                             ClassRegistration::FactoryOf<RaisingConstructor>());
        EXPECT_THROW(Activate("TestLibrary", "TestLibrary.Raising"), InvalidOperationError);
    }
    EXPECT_THROW(Activate("TestLibrary", "TestLibrary.Raising"), TypeLoadError);
}

TEST(RuntimeActivation, ObjectAllocationFailureRaisesOutOfMemory) {
    const ClassRegistration registration("TestLibrary", "TestLibrary.Activatable",
                                         ClassRegistration::FactoryOf<Activatable>());
    // The armed failure hits the object's allocation inside Activate and comes out as
    // OutOfMemoryError.
    testing::FailNextAllocation();
    EXPECT_THROW(Activate("TestLibrary", "TestLibrary.Activatable"), OutOfMemoryError);
}

// For its lifetime, a ScopedClassRedirect makes a request for one library and class build another.
// Original therefore runs the raising constructor, and after the redirect ends it activates
// normally.
TEST(RuntimeActivation, RedirectsCreateAnotherClassUntilTheyEnd) {
    const ClassRegistration original("TestLibrary", "TestLibrary.Original",
                                     ClassRegistration::FactoryOf<Activatable>());
    const ClassRegistration other("TestLibrary", "TestLibrary.Raising",
                                  ClassRegistration::FactoryOf<RaisingConstructor>());
    {
        const testing::ScopedClassRedirect redirect("TestLibrary", "TestLibrary.Original", "TestLibrary",
                                                    "TestLibrary.Raising");
        EXPECT_THROW(ActivateAs<Activatable>("TestLibrary", "TestLibrary.Original"), InvalidOperationError);
    }
    EXPECT_TRUE(ActivateAs<Activatable>("TestLibrary", "TestLibrary.Original"));
}

}  // namespace
}  // namespace kiv::runtime
