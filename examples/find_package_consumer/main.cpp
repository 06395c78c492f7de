// A host that knows the bridge only as an installed package: it writes and reads a zip archive,
// drops a mail into a pickup folder and asks the GPS provider, through the C# component libraries
// installed beside the bridge, and shows that the .NET runtime runs in its own process.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kiv/fld/email.hpp"
#include "kiv/fld/external_gps_provider.hpp"
#include "kiv/fld/zip_archive.hpp"

namespace fs = std::filesystem;

namespace {

bool DotnetRuntimeLoaded() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libcoreclr.so") != std::string::npos;
}

int Fail(const char* what) {
    std::printf("FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    kiv::fld::KivEmail empty;
    if (empty || empty.SendMail("to@example.org", "subject", "body", {})) return Fail("an empty handle sent mail");

    std::string pattern = (fs::temp_directory_path() / "kivfld-consumer-XXXXXX").string();
    const fs::path work = mkdtemp(pattern.data());
    const fs::path note = work / "note.txt";
    std::ofstream(note) << "written by the consumer\n";

    kiv::fld::KivZipArchive zip = kiv::fld::KivZipArchive::CreateInstance();
    const std::string archive = (work / "consumer.zip").string();
    if (!zip.Open(archive, 1) || !zip.AddFile(note.string(), "note.txt") || !zip.Close())
        return Fail("writing the zip archive");
    if (!zip.Open(archive, 0)) return Fail("opening the zip archive");
    const auto entries = zip.GetEntries();
    zip.Close();
    if (entries != "note.txt\n") return Fail("listing the zip archive");
    std::printf("zip archive: %s holds %s", archive.c_str(), entries->c_str());

    // Set after the runtime started: the e-mail library still sees it.
    ::setenv("KIVFLD_MAIL_PICKUP_DIR", (work / "pickup").c_str(), 1);
    kiv::fld::KivEmail email = kiv::fld::KivEmail::CreateInstance();
    if (!email.SendMail("Consumer <consumer@example.org>", "From the installed package", "Hello.\n", {archive}))
        return Fail("sending the mail to the pickup folder");
    int messages = 0;
    for (const auto& entry : fs::directory_iterator(work / "pickup")) messages += entry.path().extension() == ".eml";
    if (messages != 1) return Fail("finding the mail in the pickup folder");
    std::printf("e-mail: 1 message in %s\n", (work / "pickup").c_str());

    kiv::fld::ExternalGpsProvider gps = kiv::fld::ExternalGpsProvider::CreateInstance();
    const std::string answer = gps.Invoke("?VERSION;");
    std::printf("GPS provider: %s\n", answer.empty() ? "no answer (no gpsd is listening)" : answer.c_str());

    fs::remove_all(work);
    if (!DotnetRuntimeLoaded()) return Fail("the .NET runtime is not loaded in this process");
    std::printf(".NET runtime: libcoreclr.so is loaded in this process\n");
    return 0;
}
