// KivEmail: handle semantics, what reaches the e-mail component, and how failures come back.
#include "kiv/fld/email.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KivFldEmail/EmailClient.hpp"
#include "kiv/runtime/runtime.hpp"
#include "services/email_wrapper.hpp"
#include "support/test_components.hpp"
#include "support/text.hpp"
#include "support/thread_locale.hpp"

namespace kiv::fld {
namespace {

using kiv::fld::testing::Units;
using kiv::runtime::String;

// One SendMail call as the component saw it. attachmentsNull tells a null list from an empty one,
// and a capacity of -1 means no list arrived.
struct SentMail {
    String address, subject, body;
    bool attachmentsNull = true;
    std::vector<String> attachments;
    int attachmentsCapacity = -1;
};

// Records every call; raises while `raise` is set.
struct EmailRecord {
    std::vector<SentMail> calls;
    bool raise = false;
    // Together with destroyed, counts client instances, so the lifetime tests can see when the
    // runtime built and reclaimed the component.
    int constructed = 0;
    int destroyed = 0;
};

// Reports through the static record, which must be set before any instance exists because the
// constructor dereferences it.
class RecordingEmailClient final : public KivFldEmail::EmailClient {
public:
    static inline EmailRecord* record = nullptr;

    RecordingEmailClient() { ++record->constructed; }
    ~RecordingEmailClient() override { ++record->destroyed; }

    void SendMail(const String& address, const String& subject, const String& body,
                  const kiv::runtime::Ref<kiv::runtime::List<String>>& attachments) override {
        // The call is recorded before the optional raise, so a failing call is still counted.
        SentMail mail{address, subject, body, !attachments, {}, -1};
        if (attachments) {
            mail.attachments.assign(attachments->begin(), attachments->end());
            mail.attachmentsCapacity = attachments->Capacity();
        }
        record->calls.push_back(std::move(mail));
        if (record->raise) throw kiv::runtime::InvalidOperationError("SMTP server refused the message");
    }
};

class RaisingEmailClient final : public KivFldEmail::EmailClient {
public:
    // Always raises, so a test can check that CreateInstance lets construction errors escape.
    RaisingEmailClient() { throw kiv::runtime::InvalidOperationError("no mail settings"); }
    void SendMail(const String&, const String&, const String&,
                  const kiv::runtime::Ref<kiv::runtime::List<String>>&) override {}
};

// The record pointer is set for each test and cleared after it, while the registration member
// makes the e-mail class resolve to the recording client for the test's lifetime.
class EmailFacade : public ::testing::Test {
protected:
    EmailFacade() { RecordingEmailClient::record = &m_record; }
    ~EmailFacade() override { RecordingEmailClient::record = nullptr; }

    EmailRecord m_record;
    testing::ScopedTestComponent m_registration{"KivFldEmail", "KivFldEmail.EmailClient",
                                                kiv::runtime::ClassRegistration::FactoryOf<RecordingEmailClient>()};
};

TEST_F(EmailFacade, CreateInstanceGivesAValidHandleOverOneNewClient) {
    KivEmail email = KivEmail::CreateInstance();
    EXPECT_TRUE(email);
    EXPECT_EQ(m_record.constructed, 1);
}

TEST_F(EmailFacade, SendMailPassesEveryArgumentInOrder) {
    KivEmail email = KivEmail::CreateInstance();
    // SendMail reports success as a bool instead of raising.
    ASSERT_TRUE(email.SendMail("to@example.org", "Subject", "Body text", {"/tmp/a.txt", "/tmp/b.pdf", "/tmp/c"}));
    ASSERT_EQ(m_record.calls.size(), 1u);
    const SentMail& mail = m_record.calls[0];
    EXPECT_EQ(Units(mail.address), u"to@example.org");
    EXPECT_EQ(Units(mail.subject), u"Subject");
    EXPECT_EQ(Units(mail.body), u"Body text");
    ASSERT_FALSE(mail.attachmentsNull);
    ASSERT_EQ(mail.attachments.size(), 3u);
    EXPECT_EQ(Units(mail.attachments[0]), u"/tmp/a.txt");
    EXPECT_EQ(Units(mail.attachments[1]), u"/tmp/b.pdf");
    EXPECT_EQ(Units(mail.attachments[2]), u"/tmp/c");
    EXPECT_EQ(mail.attachmentsCapacity, 3) << "the list is created with its final capacity";
}

// Empty narrow strings become empty, non-null Strings, and an empty initializer list becomes an
// empty, non-null list; an empty list entry likewise stays non-null.
TEST_F(EmailFacade, EmptyTextsAndListsArriveEmptyNeverNull) {
    KivEmail email = KivEmail::CreateInstance();
    ASSERT_TRUE(email.SendMail("", "", "", {}));
    ASSERT_TRUE(email.SendMail("a", "b", "c", {"x", "", "z"}));
    ASSERT_EQ(m_record.calls.size(), 2u);
    const SentMail& empty = m_record.calls[0];
    for (const String* text : {&empty.address, &empty.subject, &empty.body}) {
        EXPECT_FALSE(text->IsNull());
        EXPECT_EQ(text->Length(), 0);
    }
    EXPECT_FALSE(empty.attachmentsNull);
    EXPECT_TRUE(empty.attachments.empty());
    const SentMail& withEmptyEntry = m_record.calls[1];
    ASSERT_EQ(withEmptyEntry.attachments.size(), 3u);
    EXPECT_FALSE(withEmptyEntry.attachments[1].IsNull());
    EXPECT_EQ(withEmptyEntry.attachments[1].Length(), 0);
    EXPECT_EQ(Units(withEmptyEntry.attachments[2]), u"z");
}

TEST_F(EmailFacade, NonAsciiTextIsConvertedFromTheThreadCodePage) {
    // Sets the calling thread's locale so the narrow text is read as Latin-1; byte 0xFC, for
    // example, must arrive as U+00FC.
    const kiv::fld::testing::ScopedThreadLocale latin1(kiv::fld::testing::kLatin1Locale);
    KivEmail email = KivEmail::CreateInstance();
    // The literal is split so the hex escape before "e" ends there, instead of the 'e' being read
    // as another hex digit.
    ASSERT_TRUE(email.SendMail("m\xFCller@example.org",
                               "Gr\xFC\xDF"
                               "e",
                               "", {"\xE9t\xE9.txt"}));
    ASSERT_EQ(m_record.calls.size(), 1u);
    EXPECT_EQ(Units(m_record.calls[0].address), u"m\u00FCller@example.org");
    EXPECT_EQ(Units(m_record.calls[0].subject),
              u"Gr\u00FC\u00DF"
              u"e");
    EXPECT_EQ(Units(m_record.calls[0].attachments[0]), u"\u00E9t\u00E9.txt");
}

// The facade catches the component's error and returns false; the handle stays valid and the next
// call reaches the same component.
TEST_F(EmailFacade, RaisingComponentGivesFalseAndTheNextCallStillReachesIt) {
    KivEmail email = KivEmail::CreateInstance();
    m_record.raise = true;
    EXPECT_FALSE(email.SendMail("a", "b", "c", {}));
    m_record.raise = false;
    EXPECT_TRUE(email.SendMail("a", "b", "c", {}));
    EXPECT_EQ(m_record.calls.size(), 2u);
    EXPECT_TRUE(email);
}

TEST_F(EmailFacade, FailedConversionNeverCallsTheComponent) {
    KivEmail email = KivEmail::CreateInstance();
    // Each of the four conversions in turn: let the earlier ones allocate, fail the next.
    for (std::uint32_t succeeding = 0; succeeding < 4; ++succeeding) {
        SCOPED_TRACE(succeeding);
        // FailAllocationAfter lets the given number of allocations succeed and fails the next, so
        // each pass fails a different conversion; the cleared pending flag shows the failure
        // happened inside SendMail.
        kiv::runtime::testing::FailAllocationAfter(succeeding);
        EXPECT_FALSE(email.SendMail("address", "subject", "body", {"attachment"}));
        EXPECT_FALSE(kiv::runtime::testing::AllocationFailurePending()) << "the failure was not reached";
    }
    // No pass reached the component, and the final call shows the handle still works after the
    // failures.
    EXPECT_TRUE(m_record.calls.empty());
    EXPECT_TRUE(email.SendMail("address", "subject", "body", {"attachment"}));
}

TEST_F(EmailFacade, InvalidHandlesSendNothing) {
    KivEmail valid = KivEmail::CreateInstance();
    KivEmail movedFrom = KivEmail::CreateInstance();
    // movedFrom is moved twice: into target here, then its emptied state into the case list below.
    KivEmail target = std::move(movedFrom);
    struct Case {
        const char* name;
        KivEmail handle;
    };
    // Four ways to get an invalid handle; each tests false, and SendMail returns false without
    // reaching any component.
    Case cases[] = {
        {"default-constructed", KivEmail()},
        {"moved-from", std::move(movedFrom)},
        {"null wrapper", KivEmail(std::shared_ptr<KivEmailWrapper>())},
        {"empty root", KivEmail(std::make_shared<KivEmailWrapper>(nullptr))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.handle);
        EXPECT_FALSE(c.handle.SendMail("a", "b", "c", {"d"}));
    }
    EXPECT_TRUE(m_record.calls.empty());
}

// Copies and assignments share one client, so constructed stays at one throughout.
TEST_F(EmailFacade, CopiesShareOneClientReleasedAfterTheLastCopy) {
    {
        KivEmail first = KivEmail::CreateInstance();
        KivEmail copy = first;
        KivEmail assigned;
        assigned = copy;
        // Self-assignment keeps the share; through an alias, which clang would otherwise refuse.
        const KivEmail& alias = assigned;
        assigned = alias;
        EXPECT_TRUE(assigned);
        // Resetting one copy leaves the client alive through the others.
        first = KivEmail();
        EXPECT_FALSE(first);
        EXPECT_EQ(m_record.destroyed, 0);
        EXPECT_TRUE(copy.SendMail("a", "b", "c", {}));
        EXPECT_TRUE(assigned.SendMail("a", "b", "c", {}));
        copy = KivEmail();
        EXPECT_EQ(m_record.destroyed, 0);
        // Moving hands the share over, leaving the source invalid.
        KivEmail movedInto = std::move(assigned);
        EXPECT_FALSE(assigned);
        EXPECT_TRUE(movedInto);
    }
    // A garbage-collected runtime reclaims the component only when it collects.
    kiv::runtime::CollectAndWaitForPendingFinalizers();
    EXPECT_EQ(m_record.constructed, 1);
    EXPECT_EQ(m_record.destroyed, 1);
    EXPECT_EQ(m_record.calls.size(), 2u);
}

// No fixture here: the test registers the raising client itself. The constructor's error escapes
// CreateInstance unchanged, unlike SendMail failures, which come back as false.
TEST(EmailFactory, RaisingConstructorEscapesCreateInstance) {
    const testing::ScopedTestComponent registration{"KivFldEmail", "KivFldEmail.EmailClient",
                                                    kiv::runtime::ClassRegistration::FactoryOf<RaisingEmailClient>()};
    try {
        KivEmail::CreateInstance();
        FAIL() << "CreateInstance returned a handle";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "no mail settings");
    }
}

TEST(EmailFactory, MissingComponentEscapesNamingWhatIsMissing) {
    // Limits the library search to a folder that does not exist. With no registration in place,
    // the e-mail library cannot be found, and the error names the library and the folder tried.
    const kiv::runtime::testing::ScopedProbingFolders nowhere({"/nonexistent"});
    try {
        KivEmail::CreateInstance();
        FAIL() << "CreateInstance returned a handle";
    } catch (const std::exception& error) {
        EXPECT_EQ(error.what(), testing::MissingLibraryMessage("KivFldEmail", "/nonexistent"));
    }
}

}  // namespace
}  // namespace kiv::fld
