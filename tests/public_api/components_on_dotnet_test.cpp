// The facades over the real C# component libraries, found on disk beside the bridge, as a host on
// .NET uses them. (The embedded runtime has no service component libraries, hence .NET only.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/fld/kivfld.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kiv::fld;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "kivfld-public-api-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PublicApiOnDotnet, FacadeFactoriesFindTheirComponentLibrariesOnDisk) {
    EXPECT_TRUE(KivEmail::CreateInstance());
    EXPECT_TRUE(ExternalGpsProvider::CreateInstance());
    EXPECT_TRUE(KivZipArchive::CreateInstance());
}

TEST(PublicApiOnDotnet, HandleCopiesMayBeDroppedOnAnyThread) {
    KivEmail email = KivEmail::CreateInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([email] {
            for (int i = 0; i < 1000; ++i) {
                KivEmail copy = email;
                EXPECT_TRUE(copy);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(email);
}

TEST(PublicApiOnDotnet, AZipArchiveIsWrittenListedAndExtractedByteForByte) {
    const TemporaryFolder folder;
    const fs::path source = folder.Path() / "readings.csv";
    const std::string content = "t,value\n1,20.5\n2,\xC3\xA9t\xC3\xA9\n";
    std::ofstream(source, std::ios::binary) << content;
    const std::string archive = (folder.Path() / "demo.zip").string();

    KivZipArchive zip = KivZipArchive::CreateInstance();
    ASSERT_TRUE(zip.Open(archive, 1));
    EXPECT_TRUE(zip.AddFile(source.string(), "data/readings.csv"));
    EXPECT_FALSE(zip.AddFile((folder.Path() / "missing").string(), "missing")) << "a missing file is refused";
    EXPECT_TRUE(zip.Close());

    ASSERT_TRUE(zip.Open(archive, 0));
    EXPECT_EQ(zip.GetEntries(), std::optional<std::string>("data/readings.csv\n"));
    const std::string extracted = (folder.Path() / "out.csv").string();
    EXPECT_TRUE(zip.ExtractEntryToFile("data/readings.csv", extracted, false));
    EXPECT_EQ(Read(extracted), content);
    EXPECT_FALSE(zip.ExtractEntryToFile("data/readings.csv", extracted, false)) << "no overwrite without asking";
    EXPECT_TRUE(zip.Close());
    EXPECT_FALSE(zip.Open(archive, 7)) << "an unknown mode is refused";
}

TEST(PublicApiOnDotnet, AMailGoesToThePickupFolderTheHostNamedAfterTheRuntimeStarted) {
    const TemporaryFolder folder;
    KivEmail email = KivEmail::CreateInstance();  // the runtime runs from here on
    const fs::path attachment = folder.Path() / "note.txt";
    std::ofstream(attachment) << "attached\n";
    ::setenv("KIVFLD_MAIL_PICKUP_DIR", (folder.Path() / "pickup").c_str(), 1);
    ::setenv("KIVFLD_MAIL_FROM", "host@example.org", 1);
    const bool sent = email.SendMail("Anna <anna@example.org>", "Report", "Body\n", {attachment.string()});
    ::unsetenv("KIVFLD_MAIL_PICKUP_DIR");
    ::unsetenv("KIVFLD_MAIL_FROM");
    ASSERT_TRUE(sent);
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "pickup")) messages.push_back(entry.path());
    ASSERT_EQ(messages.size(), 1u);
    const std::string message = Read(messages[0]);
    EXPECT_NE(message.find("To: Anna <anna@example.org>"), std::string::npos) << message;
    EXPECT_NE(message.find("Subject: Report"), std::string::npos) << message;
    EXPECT_NE(message.find("note.txt"), std::string::npos) << message;
    EXPECT_FALSE(email.SendMail("anna@example.org\r\nBcc: x@example.org", "s", "b", {})) << "header injection";
}

TEST(PublicApiOnDotnet, TheGpsProviderAnswersEmptyWhenNoGpsdListens) {
    ExternalGpsProvider gps = ExternalGpsProvider::CreateInstance();
    ::setenv("KIVFLD_GPSD_HOST", "127.0.0.1", 1);
    ::setenv("KIVFLD_GPSD_PORT", "1", 1);  // nothing listens on port 1 here
    EXPECT_EQ(gps.Invoke("?VERSION;"), "");
    ::unsetenv("KIVFLD_GPSD_HOST");
    ::unsetenv("KIVFLD_GPSD_PORT");
}

}  // namespace
