// kivfld-demo: a host that knows KivFldIntegration only through its public headers and drives every
// exported class once, with real work behind it: a zip archive written and read back, a mail
// delivered, the GPS provider asked for a fix, and the four hosted UIs run, the map-areas one on a
// camera of the host's own. Prints a transcript and exits non-zero when a step fails.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demo_host.hpp"
#include "kiv/fld/kivfld.hpp"
#include "test_pattern_camera.hpp"

namespace kivfld::demo {
namespace {

using namespace std::chrono_literals;

// The outcome of one step and a note. Run prints the note after "=>", keeps the pair for the
// summary, and exits 1 when any outcome is Failed.
struct StepResult {
    enum class Outcome { Ok, Skipped, Failed };
    Outcome outcome;
    std::string note;
};

// Helpers that let a step end with a single return, for example Failed("AddFile refused
// hello.txt"); the note is moved in, not copied.
StepResult Ok(std::string note) { return {StepResult::Outcome::Ok, std::move(note)}; }
StepResult Skipped(std::string note) { return {StepResult::Outcome::Skipped, std::move(note)}; }
StepResult Failed(std::string note) { return {StepResult::Outcome::Failed, std::move(note)}; }

// Gives the word used in each step's "=>" line, in the summary table and in the info box text. The
// final return is reached only for a value outside the three enumerators.
const char* OutcomeText(StepResult::Outcome outcome) {
    switch (outcome) {
        case StepResult::Outcome::Ok:
            return "ok";
        case StepResult::Outcome::Skipped:
            return "skipped";
        case StepResult::Outcome::Failed:
            return "FAILED";
    }
    return "?";
}

/// What the steps share.
struct Demo {
    // The folder Run creates with mkdtemp. Every step writes below it, and Run removes it at the
    // end unless --keep was given.
    fs::path work;
    /// The NMEA log that gpsfake replays.
    fs::path nmeaLog;
    /// The archive of the zip step, attached to the mail when it exists.
    std::optional<fs::path> archive;
    // Run appends to this after each step returns, in step order, so a step sees only the results
    // of the steps before it; InfoBoxStep lists them.
    std::vector<std::pair<std::string, StepResult>> results;
};

/// A progress line for a step that waits: the label, a dot per tick, then how it ended.
class Progress {
public:
    // The label is printed without a newline and flushed, so the dots from Tick and the ending
    // from Done stay on the same line while the step waits.
    explicit Progress(const std::string& label) : m_start(std::chrono::steady_clock::now()) {
        std::printf("  %s ", label.c_str());
        std::fflush(stdout);
    }
    void Tick() {
        std::fputc('.', stdout);
        std::fflush(stdout);
    }
    void Done(const std::string& how) {
        // Elapsed time since construction on the steady clock; a wait of 1.23 s prints as
        // "listening after 1.2 s".
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        std::printf(" %s after %.1f s\n", how.c_str(), seconds);
        std::fflush(stdout);
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Splits on '\n' only, so any '\r' stays on its line. A trailing newline adds no empty last line:
// "a\n\nb\n" gives "a", "", "b", and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each newline found ends the line that runs from start up to it, and start moves just past
    // it.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Text after the last newline, when there is any, becomes the last line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Adds the separator only when the text so far is non-empty: {"a", "b"} gives "a, b".
std::string Joined(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// ------------------------------------------------------------------------------------------------
// Zip archive: KivZipArchive.

StepResult ZipStep(Demo& demo) {
    // "in" holds the source files and "out" holds the extracted copies, so the bytes can be
    // compared afterwards.
    const fs::path folder = demo.work / "zip";
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    struct Entry {
        std::string name;
        std::string content;
    };
    const std::vector<Entry> entries = {
        {"hello.txt", "Hello from the KivFld demo.\n"},
        {"data/readings.csv", "time,latitude,longitude\n12:00:00,48.135383,11.576117\n12:00:01,48.135384,11.576118\n"},
    };
    // Sources are stored flat under their file names, while the archive keeps the full entry name:
    // data/readings.csv is read from in/readings.csv.
    for (const Entry& entry : entries) WriteFile(folder / "in" / fs::path(entry.name).filename(), entry.content);

    const fs::path archive = folder / "demo.zip";
    kiv::fld::KivZipArchive zip = kiv::fld::KivZipArchive::CreateInstance();
    // Mode 1 creates the archive here; mode 0 reopens it further down for reading. Each AddFile
    // pairs a disk path with an entry name.
    if (!zip.Open(archive.string(), 1)) return Failed("Open (mode 1, create) refused " + archive.string());
    for (const Entry& entry : entries) {
        if (!zip.AddFile((folder / "in" / fs::path(entry.name).filename()).string(), entry.name))
            return Failed("AddFile refused " + entry.name);
    }
    // The file size is read only after Close succeeds, since Close is what writes the archive.
    if (!zip.Close()) return Failed("Close did not write " + archive.string());
    std::printf("  wrote %s: %zu entries, %ju bytes\n", archive.filename().c_str(), entries.size(),
                static_cast<std::uintmax_t>(fs::file_size(archive)));

    if (!zip.Open(archive.string(), 0)) return Failed("Open (mode 0, read) refused the archive just written");
    // GetEntries returns one name per line. The comparison below checks both order and count, so a
    // listing that is complete but reordered also fails.
    const std::optional<std::string> listing = zip.GetEntries();
    if (!listing) return Failed("GetEntries gave no answer");
    const std::vector<std::string> names = SplitLines(*listing);
    std::printf("  entries read back: %s\n", Joined(names).c_str());
    std::vector<std::string> expected;
    for (const Entry& entry : entries) expected.push_back(entry.name);
    if (names != expected) return Failed("the archive lists " + Joined(names) + " instead of " + Joined(expected));

    for (const Entry& entry : entries) {
        const fs::path destination = folder / "out" / fs::path(entry.name).filename();
        // Each destination is new at this point, so overwrite=false must still succeed. The
        // content read back must equal the original string byte for byte.
        if (!zip.ExtractEntryToFile(entry.name, destination.string(), false))
            return Failed("ExtractEntryToFile refused " + entry.name);
        if (ReadFile(destination) != entry.content) return Failed(entry.name + " came back with other bytes");
    }
    std::printf("  extracted %zu entries, each identical to its original\n", entries.size());
    // out/hello.txt already exists from the loop above. This checks the refusal path: a true
    // return means an existing file was overwritten, which counts as failure.
    const bool replaced = zip.ExtractEntryToFile(entries[0].name, (folder / "out" / entries[0].name).string(), false);
    std::printf("  extracting %s over the existing copy without overwrite: %s\n", entries[0].name.c_str(),
                replaced ? "replaced it" : "refused");
    if (replaced) return Failed("an existing file was replaced although overwrite was false");
    if (!zip.Close()) return Failed("Close after reading failed");
    // Set only after every check has passed, so MailStep attaches an archive only when the zip
    // step succeeded.
    demo.archive = archive;
    return Ok("archive written, listed and extracted byte for byte");
}

// ------------------------------------------------------------------------------------------------
// E-mail: KivEmail.

std::set<fs::path> MessagesIn(const fs::path& folder) {
    // The error_code overload turns a folder that does not exist yet (before the first message)
    // into an empty set instead of an exception.
    std::set<fs::path> messages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".eml") messages.insert(entry.path());
    }
    return messages;
}

// Returns the first line that starts with "Name: ", with trailing '\r' removed, because SplitLines
// keeps CRLF endings: "Subject: x\r" becomes "Subject: x". Returns "" when no line matches.
std::string HeaderLine(const std::string& message, const std::string& name) {
    for (const std::string& line : SplitLines(message)) {
        if (line.rfind(name + ": ", 0) == 0) return line.substr(0, line.find_last_not_of('\r') + 1);
    }
    return "";
}

StepResult MailStep(Demo& demo) {
    // With KIVFLD_SMTP_URL set, SendMail's return value is the only check, because no local copy
    // exists to inspect.
    const std::optional<std::string> smtp = Setting("KIVFLD_SMTP_URL");
    fs::path pickup;
    // When no pickup folder is configured, the variable is exported with a folder under the work
    // directory before the KivEmail instance is created, so this step knows where to look.
    if (const std::optional<std::string> configured = Setting("KIVFLD_MAIL_PICKUP_DIR")) {
        pickup = *configured;
    } else {
        pickup = demo.work / "mail-pickup";
        ::setenv("KIVFLD_MAIL_PICKUP_DIR", pickup.c_str(), 1);
    }
    if (smtp) {
        std::printf("  delivery: SMTP, %s (KIVFLD_SMTP_URL)\n", smtp->c_str());
    } else {
        std::printf("  delivery: pickup folder %s\n", pickup.c_str());
    }
    // A snapshot taken before sending. New messages are found by difference, so .eml files already
    // in a configured folder are not mistaken for this one.
    const std::set<fs::path> before = MessagesIn(pickup);

    std::vector<std::string> attachments;
    if (demo.archive) attachments.push_back(demo.archive->string());
    kiv::fld::KivEmail mail = kiv::fld::KivEmail::CreateInstance();
    const std::string subject = "KivFld demo message";
    if (!mail.SendMail("KivFld Demo <demo@example.org>", subject,
                       "This message was sent by kivfld-demo through the KivFldIntegration bridge.\n"
                       "The attachment is the archive of the zip step.\n",
                       attachments))
        return Failed(std::string("SendMail returned false") + (smtp ? "; check the SMTP settings" : ""));
    // SMTP delivery leaves nothing to read back here.
    if (smtp) return Ok("the SMTP server took the message");

    std::vector<fs::path> added;
    for (const fs::path& message : MessagesIn(pickup)) {
        if (!before.count(message)) added.push_back(message);
    }
    // No new file counts as Ok rather than Failed, because delivery may have gone by SMTP through
    // the settings file.
    if (added.empty())
        return Ok(
            "SendMail succeeded, but no .eml file appeared in the pickup folder: the e-mail settings file "
            "may send by SMTP (see component_libraries/KivFldEmail/README.md)");
    // The set is ordered by path, so front() is the first new file by name; with one message sent,
    // that is the message.
    const std::string message = ReadFile(added.front());
    std::printf("  wrote %s (%zu bytes)\n", added.front().filename().c_str(), message.size());
    for (const char* header : {"From", "To", "Subject"}) std::printf("    %s\n", HeaderLine(message, header).c_str());
    // A missing header yields "", so both a missing subject and a different subject fail.
    if (HeaderLine(message, "Subject") != "Subject: " + subject) return Failed("the message has another subject");
    if (demo.archive) {
        // MIME allows the file name as a token or as a quoted string.
        const bool attached = message.find("filename=\"demo.zip\"") != std::string::npos ||
                              message.find("filename=demo.zip") != std::string::npos;
        std::printf("    attachment demo.zip: %s\n", attached ? "present" : "missing");
        if (!attached) return Failed("the archive is not attached");
    }
    return Ok("message composed and delivered to the pickup folder");
}

// ------------------------------------------------------------------------------------------------
// GPS provider: ExternalGpsProvider.

std::optional<double> NumberAfter(const std::string& json, const std::string& key) {
    // Finds "key": with no space after the colon and parses from just past it; the offset of key+3
    // skips two quotes and the colon. For example, "\"lat\":48.5," gives 48.5. Returns none when
    // the key is absent or no number follows. Only the first occurrence of the key counts.
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nullopt;
    const char* start = json.c_str() + at + key.size() + 3;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) return std::nullopt;
    return value;
}

// The offset of key+4 skips two quotes, the colon and the opening quote. The value runs up to the
// next quote; with no closing quote, substr takes the rest. Returns "?" when the key is absent.
std::string TextAfter(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "?";
    const std::size_t start = at + key.size() + 4;
    return json.substr(start, json.find('"', start) - start);
}

StepResult GpsStep(Demo& demo) {
    // Either variable alone counts as configured; the missing one defaults to localhost or 2947.
    const bool configured = Setting("KIVFLD_GPSD_HOST") || Setting("KIVFLD_GPSD_PORT");
    std::unique_ptr<ChildProcess> gpsfake;
    std::string where;
    if (configured) {
        where = Setting("KIVFLD_GPSD_HOST").value_or("localhost") + ":" + Setting("KIVFLD_GPSD_PORT").value_or("2947");
        std::printf("  provider: gpsd at %s, as configured (KIVFLD_GPSD_HOST, KIVFLD_GPSD_PORT)\n", where.c_str());
    } else {
        // Without a configured gpsd or gpsfake the step is Skipped, not Failed, and does not make
        // the run fail.
        if (!IsOnPath("gpsfake"))
            return Skipped(
                "no GPS provider reached: no gpsd is configured (KIVFLD_GPSD_HOST, KIVFLD_GPSD_PORT) and gpsfake is "
                "not installed (Debian packages gpsd and gpsd-clients)");
        if (!fs::exists(demo.nmeaLog)) return Failed("the NMEA log for gpsfake is missing: " + demo.nmeaLog.string());
        // The chosen port is given to gpsfake and, once it listens, exported for the provider to
        // use.
        const int port = UnusedLoopbackPort();
        where = "127.0.0.1:" + std::to_string(port);
        std::printf("  provider: gpsfake replaying %s on %s\n", demo.nmeaLog.filename().c_str(), where.c_str());
        const fs::path log = demo.work / "gpsfake.log";
        // timeout(1) bounds gpsfake even if the demo is killed before it can end it.
        gpsfake = std::make_unique<ChildProcess>(
            std::vector<std::string>{"timeout", "-k", "5", "300", "gpsfake", "-q", "-c", "0.1", "-P",
                                     std::to_string(port), demo.nmeaLog.string()},
            log);
        if (!gpsfake->Started()) return Failed("gpsfake could not be started");
        Progress progress("starting gpsfake");
        // Polls every 250 ms for at most 30 s, giving up early if gpsfake has already ended.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool listening = false;
        // The assignment inside the condition keeps the last probe's answer, so the code after the
        // loop knows which condition ended the wait.
        while (!(listening = AcceptsConnections(port)) && !gpsfake->Ended() &&
               std::chrono::steady_clock::now() < deadline) {
            progress.Tick();
            std::this_thread::sleep_for(250ms);
        }
        progress.Done(listening ? "listening" : "not listening");
        // gpsfake's own log is appended to the note so the reason appears in the transcript.
        if (!listening) return Failed("gpsfake did not listen on " + where + ":\n" + ReadFile(log));
        ::setenv("KIVFLD_GPSD_HOST", "127.0.0.1", 1);
        ::setenv("KIVFLD_GPSD_PORT", std::to_string(port).c_str(), 1);
    }

    // Created only after the host and port are settled, either configured or just exported for
    // gpsfake.
    kiv::fld::ExternalGpsProvider gps = kiv::fld::ExternalGpsProvider::CreateInstance();
    // A reachability check: an empty answer means no provider answered at all.
    const std::string version = gps.Invoke("?VERSION;");
    if (version.empty()) return Failed("no GPS provider reached at " + where + ": ?VERSION; got no answer");
    std::printf("  ?VERSION; -> gpsd %s, protocol %g.%g\n", TextAfter(version, "release").c_str(),
                NumberAfter(version, "proto_major").value_or(0), NumberAfter(version, "proto_minor").value_or(0));
    // Turns on JSON watch mode so the ?POLL; requests below get reports.
    if (gps.Invoke(R"(?WATCH={"enable":true,"json":true};)").empty()) return Failed("?WATCH got no answer");

    std::string poll;
    bool fixed = false;
    {
        Progress progress("waiting for a 3D fix");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Polls every 250 ms until a report shows both mode 3 and altMSL, or until 30 s pass.
        while (!fixed && std::chrono::steady_clock::now() < deadline) {
            poll = gps.Invoke("?POLL;");
            // A report from an RMC sentence alone has no altitude; wait for one after a GGA.
            fixed = poll.find("\"mode\":3") != std::string::npos && poll.find("\"altMSL\"") != std::string::npos;
            if (!fixed) {
                progress.Tick();
                std::this_thread::sleep_for(250ms);
            }
        }
        progress.Done(fixed ? "fix" : "no fix");
    }
    // Watching is switched off whatever the outcome, before the result is decided.
    gps.Invoke(R"(?WATCH={"enable":false};)");
    if (!fixed) {
        // A configured gpsd that answers without a fix still counts as Ok. gpsfake replays a fixed
        // log, so there a missing fix is a failure.
        if (configured) return Ok("gpsd at " + where + " answered, but reported no 3D fix within 30 s");
        return Failed("gpsfake's gpsd reported no 3D fix within 30 s; last answer: " + poll);
    }
    // A missing field prints as 0 instead of failing the step.
    std::printf("  ?POLL; -> 3D fix at %.6f, %.6f, %.1f m above sea level\n", NumberAfter(poll, "lat").value_or(0),
                NumberAfter(poll, "lon").value_or(0), NumberAfter(poll, "altMSL").value_or(0));
    return Ok(configured ? "fix from the configured gpsd" : "fix from gpsfake's replay");
}

// ------------------------------------------------------------------------------------------------
// Hosted UIs: InfoBoxManagedUi, RegisterBoxManagedUi, SettingsManagedUi, MapAreasManagedUi.

// Starts, updates and stops one hosted UI, then checks the events and that the UI let the callback
// go. Without a camera; `expected` lists every event of the run.
StepResult RunUi(kiv::fld::KivManagedUi ui, const char* kind, const std::string& startData,
                 const std::vector<std::string>& updates, const std::vector<std::string>& expected) {
    // An empty handle means the class could not be created; the note suggests a missing library.
    if (!ui)
        return Failed(std::string(kind) + "::CreateInstance gave an empty handle: is its library beside the bridge?");
    // Shared with the callback that the UI receives, so the record outlives it; CallbackDeleted
    // reports whether the UI destroyed the callback.
    const auto events = std::make_shared<UiEvents>();
    // Both the resources and the camera are null, so this path exercises a UI with no camera.
    if (!ui.StartUI(std::make_unique<PrintingCallback>(events), startData, nullptr, nullptr))
        return Failed("StartUI returned false");
    for (const std::string& update : updates) {
        if (!ui.UpdateUI(update)) return Failed("UpdateUI returned false");
    }
    if (!ui.StopUI()) return Failed("StopUI returned false");
    // The whole sequence is compared in order, so an extra, missing or reordered event fails.
    if (events->Events() != expected)
        return Failed("events " + Joined(events->Events(), " | ") + " instead of " + Joined(expected, " | "));
    if (!events->CallbackDeleted()) return Failed("the UI kept the callback after StopUI");
    return Ok("events " + Joined(expected, ", ") + "; the UI released the callback");
}

StepResult InfoBoxStep(Demo& demo) {
    // One line per earlier step: the info box shows the zip, e-mail and GPS outcomes of this run.
    std::string text = "KivFld demo: the steps so far";
    for (const auto& [title, result] : demo.results) text += "\n" + title + ": " + OutcomeText(result.outcome);
    return RunUi(kiv::fld::InfoBoxManagedUi::CreateInstance(), "InfoBoxManagedUi", text,
                 {"The info box takes new text while it runs."}, {"shown", "updated", "closed"});
}

StepResult RegisterBoxStep(Demo&) {
    // The update changes phone and repeats email with its old value, so only the phone change is
    // expected as an event.
    return RunUi(kiv::fld::RegisterBoxManagedUi::CreateInstance(), "RegisterBoxManagedUi",
                 "name=Ada Lovelace\nemail=ada@example.org\nphone=", {"phone=+44 20 7946 0000\nemail=ada@example.org"},
                 {"shown", "changed:phone=+44 20 7946 0000", "closed"});
}

StepResult SettingsStep(Demo&) {
    // Expected: logging changes and language is added, while gps and units, absent from the
    // update, raise no event.
    return RunUi(kiv::fld::SettingsManagedUi::CreateInstance(), "SettingsManagedUi",
                 "gps=on\nlogging=off\nunits=metric", {"logging=on\nlanguage=en"},
                 {"shown", "changed:logging=on", "added:language=en", "closed"});
}

// Formats the camera's own counts in the form of the UI's frames report, so the two compare as
// whole strings. Rejected is always 0 here, and the checksum is 8 zero-padded hex digits.
std::string FramesEvent(const CameraRecord& record) {
    char text[160];
    std::snprintf(text, sizeof text, "frames:received=%llu rejected=0 bytes=%llu checksum=%08x",
                  static_cast<unsigned long long>(record.frames), static_cast<unsigned long long>(record.bytes),
                  static_cast<unsigned>(record.checksum));
    return text;
}

StepResult MapAreasStep(Demo&) {
    kiv::fld::MapAreasManagedUi ui = kiv::fld::MapAreasManagedUi::CreateInstance();
    if (!ui) return Failed("MapAreasManagedUi::CreateInstance gave an empty handle: is its library beside the bridge?");
    const auto events = std::make_shared<UiEvents>();
    // Shared with the TestPatternCamera that the UI takes, so frames, bytes, switches and deletion
    // can be read after the UI lets it go.
    const auto camera = std::make_shared<CameraRecord>();
    std::printf("  host camera: 2 synthetic cameras, %dx%d grey-scale test patterns, on a thread of their own\n",
                TestPatternCamera::kWidth, TestPatternCamera::kHeight);
    if (!ui.StartUI(std::make_unique<PrintingCallback>(events),
                    "harbour=north quay, 4 ha\nmeadow=east of the river, 12 ha\nframe_interval=40\nreport_interval=500",
                    nullptr, std::make_unique<TestPatternCamera>(camera)))
        return Failed("StartUI returned false");
    // If capturing never starts within 10 s, StopUI is still called so the UI is not left running
    // when the step returns.
    if (!events->WaitFor("capturing:", 10s)) {
        ui.StopUI();
        return Failed("the UI did not start capturing");
    }
    // At the requested 40 ms interval, 1200 ms allows about 30 frame intervals before the switch,
    // and 800 ms about 20 after it.
    std::this_thread::sleep_for(1200ms);
    if (!ui.UpdateUI("action=switch_camera")) return Failed("UpdateUI returned false");
    std::this_thread::sleep_for(800ms);
    if (!ui.StopUI()) return Failed("StopUI returned false");

    const std::vector<std::string> seen = events->Events();
    // These events must appear somewhere, in any order; how many frames reports come between them
    // varies.
    for (const char* event : {"cameras:2", "capturing:interval=40", "camera-switched", "capture-stopped", "closed"}) {
        if (std::find(seen.begin(), seen.end(), event) == seen.end())
            return Failed(std::string("no event ") + event + " among " + Joined(seen, " | "));
    }
    // The record's mutex is held while its fields are read.
    const std::lock_guard lock(camera->mutex);
    std::string reported;
    // The last "frames:" event wins, since it is the UI's final report.
    for (const std::string& event : seen) {
        if (event.rfind("frames:", 0) == 0) reported = event;
    }
    const std::string delivered = FramesEvent(*camera);
    // Offsets past "frames:" so only the counts are printed.
    std::printf("  the camera delivered: %s\n", delivered.c_str() + std::strlen("frames:"));
    if (camera->frames == 0) return Failed("the camera delivered no frames");
    // The UI's last report must match the camera's frame count, bytes and checksum exactly.
    if (reported != delivered) return Failed("the UI's last report " + reported + " differs from what was delivered");
    // 40 comes from frame_interval=40 in the start data.
    if (camera->interval != 40) return Failed("the camera was asked for " + std::to_string(camera->interval) + " ms");
    if (camera->switches != 1) return Failed("the camera was switched " + std::to_string(camera->switches) + " times");
    if (!camera->deleted || !events->CallbackDeleted()) return Failed("the UI kept the camera or the callback");
    return Ok(std::to_string(camera->frames) +
              " frames captured; count, bytes and checksum match the camera's; camera and callback released");
}

// ------------------------------------------------------------------------------------------------

fs::path BridgeLibrary() {
    // dladdr on the address of a bridge function gives the path of the shared object that holds
    // it; the result is empty when that cannot be found.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&kiv::fld::KivEmail::CreateInstance), &info) && info.dli_fname)
        return fs::path(info.dli_fname).lexically_normal();
    return {};
}

fs::path ExecutableFolder() {
    std::error_code error;
    // /proc/self/exe links to the running executable; the current directory is used when the link
    // cannot be read.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : executable.parent_path();
}

int Run(bool keep) {
    // mkdtemp rewrites the XXXXXX in the string's own buffer and returns null on failure.
    std::string pattern = (fs::temp_directory_path() / "kivfld-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("kivfld-demo: cannot create a work folder");
        return 1;
    }
    Demo demo;
    demo.work = pattern;
    // Resolved relative to the executable, then normalised: /opt/kiv/bin/../share/... becomes
    // /opt/kiv/share/....
    demo.nmeaLog = ExecutableFolder() / ".." / "share" / "kivfld" / "demo" / "stationary_fix.nmea";
    demo.nmeaLog = demo.nmeaLog.lexically_normal();

    std::printf("kivfld-demo: every exported class of KivFldIntegration, through its public headers\n");
    std::printf("  bridge: %s (component libraries are found beside it)\n", BridgeLibrary().c_str());
    std::printf("  work folder: %s\n", demo.work.c_str());

    // The order matters: the e-mail step attaches the zip step's archive, and the info box lists
    // the steps before it.
    const std::vector<std::pair<const char*, std::function<StepResult(Demo&)>>> steps = {
        {"zip archive", ZipStep},          {"e-mail", MailStep},
        {"GPS provider", GpsStep},         {"info box", InfoBoxStep},
        {"register box", RegisterBoxStep}, {"settings", SettingsStep},
        {"map areas", MapAreasStep},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::printf("\n[%zu/%zu] %s\n", i + 1, steps.size(), steps[i].first);
        std::fflush(stdout);
        // A std::exception from a component becomes a Failed result, and the remaining steps still
        // run.
        StepResult result = Failed("no result");
        try {
            result = steps[i].second(demo);
        } catch (const std::exception& error) {
            result = Failed(std::string("the component could not be used: ") + error.what());
        }
        std::printf("  => %s: %s\n", OutcomeText(result.outcome), result.note.c_str());
        std::fflush(stdout);
        // Recorded only after the "=>" line is printed, so later steps see this result.
        demo.results.emplace_back(steps[i].first, std::move(result));
    }

    int failed = 0;
    int skipped = 0;
    std::printf("\nsummary\n");
    for (const auto& [title, result] : demo.results) {
        std::printf("  %-14s %s\n", title.c_str(), OutcomeText(result.outcome));
        // Each comparison adds 0 or 1.
        failed += result.outcome == StepResult::Outcome::Failed;
        skipped += result.outcome == StepResult::Outcome::Skipped;
    }
    if (keep) {
        std::printf("work folder kept: %s\n", demo.work.c_str());
    } else {
        std::error_code ignored;
        // The error_code overload means a folder that cannot be removed leaves the exit status
        // unchanged.
        fs::remove_all(demo.work, ignored);
    }
    // Any failure gives exit status 1; skipped steps alone still give 0.
    if (failed) {
        std::printf("kivfld-demo: %d of %zu steps FAILED\n", failed, steps.size());
        return 1;
    }
    const std::string skippedNote = skipped ? " (" + std::to_string(skipped) + " skipped)" : "";
    std::printf("kivfld-demo: all steps passed%s\n", skippedNote.c_str());
    return 0;
}

}  // namespace
}  // namespace kivfld::demo

// --keep is the only option. --help or -h prints the usage to standard output and exits 0; any
// other argument prints it to standard error and exits 2.
int main(int argc, char** argv) {
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keep") {
            keep = true;
        } else {
            std::FILE* out = argument == "--help" || argument == "-h" ? stdout : stderr;
            std::fprintf(out,
                         "usage: kivfld-demo [--keep]\n"
                         "Drives every exported class of KivFldIntegration once and prints what happens.\n"
                         "  --keep  keep the work folder (archive, mail, logs) instead of removing it\n"
                         "Settings: KIVFLD_SMTP_URL and the other KIVFLD_SMTP_* / KIVFLD_MAIL_* variables of the\n"
                         "e-mail library; KIVFLD_GPSD_HOST and KIVFLD_GPSD_PORT name a gpsd to ask instead of\n"
                         "starting gpsfake.\n");
            return out == stdout ? 0 : 2;
        }
    }
    // Narrow strings cross the bridge in the locale's code page; use the user's.
    std::setlocale(LC_ALL, "");
    // Run's return value becomes the process exit status.
    return kivfld::demo::Run(keep);
}
