// The e-mail component delivering by SMTP to a real server on loopback (aiosmtpd, started and
// ended by each test), the message checked with Python's e-mail parser.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "KivFldEmail/EmailClient.hpp"
#include "component_test_support.hpp"
#include "email_test_support.hpp"
#include "kiv/fld/email.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/list.hpp"
#include "support/thread_locale.hpp"

namespace kivfld::components::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSubject =
    "Messbericht \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x93\x8D";
const std::string kBody = "Hallo,\n\nim Anhang der Bericht.\n.\nEine Zeile mit Punkt davor:\n.hidden\n";
const std::string kBodyOnTheWire =
    "Hallo,\r\n\r\nim Anhang der Bericht.\r\n.\r\nEine Zeile mit Punkt davor:\r\n.hidden\r\n";

class EmailSmtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        IsolateMailSettings(m_environment, m_folder.Path());
        ASSERT_TRUE(m_locale.Active());
        const ProcessResult probe = RunProcess({kPython, "-c", "import aiosmtpd"}, 30s);
        ASSERT_EQ(probe.exitCode, 0) << "the SMTP tests need Debian's python3-aiosmtpd for " << kPython << ":\n"
                                     << probe.output;
        std::filesystem::create_directories(Received());
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
            kPython, (kScriptsDir / "smtp_sink.py").string(), Received().string(), "--lifetime", "150"});
        const std::optional<std::string> ready = m_server->ReadLine(30s);
        ASSERT_TRUE(ready && ready->starts_with("PORT ")) << "the SMTP server did not start:\n"
                                                          << m_server->Transcript();
        m_port = std::stoi(ready->substr(5));
        m_environment.Set("KIVFLD_SMTP_URL", "smtp://127.0.0.1:" + std::to_string(m_port));
        m_environment.Set("KIVFLD_SMTP_TIMEOUT", "20");
    }

    std::filesystem::path Received() const { return m_folder.Path() / "received"; }

    // The sink writes a message's envelope before the message and renames the message into
    // place, so the first .eml is complete; DATA has been answered before SendMail returns.
    std::vector<std::filesystem::path> ReceivedMessages() const {
        std::vector<std::filesystem::path> messages;
        for (const auto& file : FilesIn(Received())) {
            if (file.extension() == ".eml") messages.push_back(file);
        }
        return messages;
    }

    std::filesystem::path MakeFile(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(m_folder.Path() / "files");
        const auto path = m_folder.Path() / "files" / name;
        WriteFile(path, bytes);
        return path;
    }

    TemporaryFolder m_folder;
    ScopedEnvironment m_environment;
    kiv::fld::testing::ScopedThreadLocale m_locale{kiv::fld::testing::kUtf8Locale};
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
};

TEST_F(EmailSmtpTest, FacadeSendMailBySmtpxAttachmentsxServerReceivesTheExactMessage) {
    std::string binary;
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    const auto data = MakeFile("track.gpx", "<gpx version=\"1.1\"/>\n");
    const auto bytes = MakeFile("frame.raw", binary);
    const auto unicodeName = MakeFile(
        "Stra\xC3\x9F"
        "enkarte \xE5\x9C\xB0\xE5\x9B\xBE.bin",
        "\x01\x02\x03");
    kiv::fld::KivEmail email = kiv::fld::KivEmail::CreateInstance();

    ASSERT_TRUE(email.SendMail("anna@example.org, \"Berg, Bert\" <bert@example.org>", kSubject, kBody,
                               {data.string(), bytes.string(), unicodeName.string()}));

    const auto messages = ReceivedMessages();
    ASSERT_EQ(messages.size(), 1u) << m_server->Transcript();
    ExpectedMail expected{kTestSenderAddress,
                          kTestSenderName,
                          {"anna@example.org", "bert@example.org"},
                          kSubject,
                          kBodyOnTheWire,
                          {{"track.gpx", data},
                           {"frame.raw", bytes},
                           {"Stra\xC3\x9F"
                            "enkarte \xE5\x9C\xB0\xE5\x9B\xBE.bin",
                            unicodeName}},
                          std::filesystem::path(messages[0]).replace_extension(".envelope.json")};
    const ProcessResult check = CheckMail(messages[0], expected);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "OK\n");
    EXPECT_TRUE(FilesIn(m_folder.Path() / "pickup").empty()) << "SMTP configured: nothing goes to the pickup folder";
}

TEST_F(EmailSmtpTest, FacadeSendMailBySmtpxTwoMessagesxBothArrive) {
    kiv::fld::KivEmail email = kiv::fld::KivEmail::CreateInstance();
    ASSERT_TRUE(email.SendMail("anna@example.org", "First", "One\n", {}));
    ASSERT_TRUE(email.SendMail("anna@example.org", "Second", "Two\n", {}));
    const auto messages = ReceivedMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(
        CheckMail(messages[0], {kTestSenderAddress, kTestSenderName, {"anna@example.org"}, "First", "One\r\n", {}, {}})
            .output,
        "OK\n");
    EXPECT_EQ(
        CheckMail(messages[1], {kTestSenderAddress, kTestSenderName, {"anna@example.org"}, "Second", "Two\r\n", {}, {}})
            .output,
        "OK\n");
}

TEST_F(EmailSmtpTest, ComponentSendMailBySmtpxRecipientRefusedxIoErrorWithTheServersReply) {
    const auto client = kiv::runtime::ActivateAs<KivFldEmail::EmailClient>(KivFldEmail::EmailClient::kLibrary,
                                                                           KivFldEmail::EmailClient::kClassName);
    try {
        client->SendMail(kiv::runtime::String(u"nobody@refused.example"), kiv::runtime::String(u"Hi"),
                         kiv::runtime::String(u"Body"), kiv::runtime::New<kiv::runtime::List<kiv::runtime::String>>());
        FAIL() << "a refused recipient must not count as sent";
    } catch (const kiv::runtime::IoError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(
            message.starts_with("Could not send the message through smtp://127.0.0.1:" + std::to_string(m_port) + ": "))
            << message;
        EXPECT_NE(message.find("550"), std::string::npos) << message;
    }
    EXPECT_TRUE(ReceivedMessages().empty());
}

TEST_F(EmailSmtpTest, FacadeSendMailBySmtpxRecipientRefusedxFalse) {
    kiv::fld::KivEmail email = kiv::fld::KivEmail::CreateInstance();
    EXPECT_FALSE(email.SendMail("nobody@refused.example", "Hi", "Body", {}));
    EXPECT_TRUE(ReceivedMessages().empty());
    EXPECT_TRUE(email.SendMail("anna@example.org", "Hi", "Body", {})) << "the handle stays usable";
}

TEST_F(EmailSmtpTest, ComponentSendMailBySmtpxServerGonexIoErrorNamingTheServer) {
    m_server->Stop();
    const auto client = kiv::runtime::ActivateAs<KivFldEmail::EmailClient>(KivFldEmail::EmailClient::kLibrary,
                                                                           KivFldEmail::EmailClient::kClassName);
    try {
        client->SendMail(kiv::runtime::String(u"anna@example.org"), kiv::runtime::String(u"Hi"),
                         kiv::runtime::String(u"Body"), kiv::runtime::New<kiv::runtime::List<kiv::runtime::String>>());
        FAIL() << "no error";
    } catch (const kiv::runtime::IoError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("Could not send the message through smtp://127.0.0.1:" +
                                        std::to_string(m_port) + ": Couldn't connect to server ("))
            << message;
    }
}

TEST_F(EmailSmtpTest, ComponentSendMailBySmtpxCredentialsInUrlxNeverInTheErrorMessage) {
    m_server->Stop();
    m_environment.Set("KIVFLD_SMTP_URL", "smtp://robot:hunter2@127.0.0.1:" + std::to_string(m_port));
    const auto client = kiv::runtime::ActivateAs<KivFldEmail::EmailClient>(KivFldEmail::EmailClient::kLibrary,
                                                                           KivFldEmail::EmailClient::kClassName);
    try {
        client->SendMail(kiv::runtime::String(u"anna@example.org"), kiv::runtime::String(u"Hi"),
                         kiv::runtime::String(u"Body"), kiv::runtime::New<kiv::runtime::List<kiv::runtime::String>>());
        FAIL() << "no error";
    } catch (const kiv::runtime::IoError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with("Could not send the message through smtp://127.0.0.1:")) << message;
    }
}

}  // namespace
}  // namespace kivfld::components::testing
