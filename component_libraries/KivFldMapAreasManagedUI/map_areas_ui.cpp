// KivFldCommon.KivFldMapAreasManagedUI: lists named map areas in a frame in the terminal and, when
// the host lends it a camera, captures frames from it and reports how many arrived, their bytes and
// a checksum, as events.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "KivFldCommon/ManagedUIClasses.hpp"
#include "common/fields.hpp"
#include "common/fields_view.hpp"
#include "common/hosted_ui.hpp"
#include "common/terminal.hpp"
#include "frame_receiver.hpp"
#include "kiv/runtime/activation.hpp"
#include "kiv/runtime/errors.hpp"
#include "kiv/runtime/object.hpp"

namespace kivfld::components {
namespace {

constexpr int kDefaultFrameInterval = 100;
constexpr int kDefaultReportInterval = 1000;

enum class Action { SwitchCamera, ReportFrames };

// The data of StartUI and UpdateUI: areas as name=description lines, and the reserved keys
// frame_interval, report_interval and (UpdateUI only) action.
struct MapAreasData {
    std::vector<Field> areas;
    std::optional<int> frameInterval;
    std::optional<int> reportInterval;
    std::vector<Action> actions;
};

// Parses the whole value with std::from_chars and checks the range, so every failure carries the
// same rule text; for example "250" with 1 to 60000 gives 250, "12ms" stops early and "" has no
// digits (both ArgumentError), while "99999999999" overflows int (ArgumentOutOfRangeError).
int Milliseconds(const Field& field, int lowest, int highest) {
    const std::string rule = field.key + " must be a whole number of milliseconds from " + std::to_string(lowest) +
                             " to " + std::to_string(highest) + ".";
    int value = 0;
    const char* end = field.value.data() + field.value.size();
    const auto [stop, error] = std::from_chars(field.value.data(), end, value);
    if (error == std::errc::result_out_of_range) throw kiv::runtime::ArgumentOutOfRangeError(rule);
    if (error != std::errc() || stop != end || field.value.empty()) throw kiv::runtime::ArgumentError(rule);
    // A value that parses but lies outside the range, such as "0" for frame_interval, is reported
    // as out of range rather than as malformed.
    if (value < lowest || value > highest) throw kiv::runtime::ArgumentOutOfRangeError(rule);
    return value;
}

// Reserved keys are taken out and every other field becomes an area in its original order; a
// repeated interval key keeps the last value, and repeated actions are all kept.
MapAreasData ParseMapAreas(std::string_view text, bool actionsAllowed) {
    MapAreasData data;
    for (Field& field : ParseFields(text)) {
        if (field.key == "frame_interval") {
            data.frameInterval = Milliseconds(field, 1, 60000);
        } else if (field.key == "report_interval") {
            data.reportInterval = Milliseconds(field, 0, 3600000);
        } else if (field.key == "action") {
            // Only UpdateUI data may request actions; StartUI data with an action is refused as a
            // whole.
            if (!actionsAllowed) throw kiv::runtime::ArgumentError("The start data cannot hold an action.");
            if (field.value == "switch_camera") {
                data.actions.push_back(Action::SwitchCamera);
            } else if (field.value == "report_frames") {
                data.actions.push_back(Action::ReportFrames);
            } else {
                throw kiv::runtime::ArgumentError("Unknown action '" + field.value +
                                                  "'; known are switch_camera and report_frames.");
            }
        } else {
            data.areas.push_back(std::move(field));
        }
    }
    return data;
}

// Pads the name to `nameColumns` display columns and adds two spaces; for example key "N" with
// nameColumns 4 gives "N", three spaces, two spaces, then the value, and nameColumns 0 adds no
// padding.
std::string AreaRow(const Field& area, std::size_t nameColumns) {
    const std::size_t columns = Columns(area.key);
    return area.key + std::string(nameColumns > columns ? nameColumns - columns : 0, ' ') + "  " + area.value;
}

// Prints the escaped message but raises the unescaped one; it also serves as the FrameReceiver's
// error callback.
void ShowCameraError(const std::string& message, UiContext& context) {
    context.PrintError("camera error: " + Printable(message, context.Style()));
    context.Raise("camera-error:" + message);
}

class MapAreasView final : public UiView {
public:
    static constexpr std::string_view kPrefix = "[map-areas]";
    using StartData = MapAreasData;
    using UpdateData = MapAreasData;

    static StartData ParseStart(std::string_view data) { return ParseMapAreas(data, false); }
    static UpdateData ParseUpdate(std::string_view data) { return ParseMapAreas(data, true); }

    // Intervals missing from the start data take the defaults.
    explicit MapAreasView(const StartData& data)
        : m_areas(data.areas),
          m_frameInterval(data.frameInterval.value_or(kDefaultFrameInterval)),
          m_reportInterval(data.reportInterval.value_or(kDefaultReportInterval)) {}

    void Show(UiContext& context) override {
        std::vector<std::string> rows;
        std::size_t nameColumns = 0;
        // First pass finds the widest printable name so that every row's description starts in the
        // same column.
        for (const Field& area : m_areas.Fields())
            nameColumns = std::max(nameColumns, Columns(Printable(area.key, context.Style())));
        for (const Field& area : m_areas.Fields()) {
            for (std::string& row : Wrap(AreaRow(PrintableArea(area, context), nameColumns), kMaxRowColumns))
                rows.push_back(std::move(row));
        }
        if (rows.empty()) rows.emplace_back("(no areas)");
        context.Print(Framed("Map areas", rows, context.Style()));
        context.Raise("shown");

        // The area frame is always printed before any camera work, so "shown" comes before the
        // camera events.
        if (!context.Camera()) {
            context.Print("no camera");
            context.Raise("no-camera");
            return;
        }
        int cameras = 0;
        // A failing camera call has already been reported, so Show ends without a receiver and
        // without capturing.
        if (!CameraCall(context, [&] { cameras = context.Camera()->GetNumberOfCameras(); })) return;
        context.Print("cameras: " + std::to_string(cameras));
        context.Raise("cameras:" + std::to_string(cameras));
        // With no camera, nothing captures, so TickInterval stays empty and Close reports no
        // frames.
        if (cameras <= 0) return;
        // The receiver must exist before StartCapture, which hands it to the camera.
        m_receiver = kiv::runtime::New<FrameReceiver>(context.Mailbox(), &ShowCameraError);
        StartCapture(context);
    }

    void Update(const UpdateData& update, UiContext& context) {
        // Changed areas are shown without padding, since alignment with the other rows is not kept
        // here.
        ShowChanges(m_areas.Apply(update.areas), context,
                    [&](const Field& area) { return AreaRow(PrintableArea(area, context), 0); });
        // Only stored; TickInterval reads the new value.
        if (update.reportInterval) m_reportInterval = *update.reportInterval;
        // An equal value does nothing, so 100 followed by 100 does not restart the capture.
        if (update.frameInterval && *update.frameInterval != m_frameInterval) {
            m_frameInterval = *update.frameInterval;
            // A new interval takes a new capture: the camera is asked at the start only.
            if (m_capturing && StopCapture(context)) StartCapture(context);
        }
        // Actions run in the given order; a failed switch is reported and the later actions still
        // run.
        for (const Action action : update.actions) {
            if (action == Action::ReportFrames) {
                Report(context);
            } else if (!context.Camera()) {
                context.Print("no camera to switch");
                context.Raise("no-camera");
            } else if (CameraCall(context, [&] { context.Camera()->SwitchCamera(); })) {
                context.Print("switched camera");
                context.Raise("camera-switched");
            }
        }
    }

    std::optional<std::chrono::milliseconds> TickInterval() const override {
        // No ticks while not capturing or when report_interval is 0; for example, capturing with
        // 1000 ticks every second.
        if (!m_capturing || m_reportInterval == 0) return std::nullopt;
        return std::chrono::milliseconds(m_reportInterval);
    }

    void Tick(UiContext& context) override {
        // Reports only when the statistics changed since the last report, so an idle camera prints
        // no repeated lines.
        if (m_receiver && m_receiver->Statistics() != m_reported) Report(context);
    }

    void Close(UiContext& context) override {
        if (m_capturing) StopCapture(context);
        // A final report comes whenever a capture ever started, even if the stop just failed.
        if (m_captured) Report(context);
        // Released only after Report, which reads the receiver's statistics.
        m_receiver.Reset();
        context.Print("closed");
        context.Raise("closed");
    }

private:
    static Field PrintableArea(const Field& area, const UiContext& context) {
        return {Printable(area.key, context.Style()), Printable(area.value, context.Style())};
    }

    // Runs one call on the host camera; what it raises (the host's exception, passed through the
    // camera adapter) is reported as a camera error and ends only that call.
    template <class Call>
    static bool CameraCall(UiContext& context, Call&& call) {
        try {
            call();
            return true;
        } catch (const std::exception& error) {
            ShowCameraError(error.what(), context);
        } catch (...) {
            ShowCameraError("the camera raised an unknown exception", context);
        }
        // False tells the caller to skip its success output.
        return false;
    }

    void StartCapture(UiContext& context) {
        // On failure m_capturing stays false, so no ticks are requested.
        if (!CameraCall(context, [&] { context.Camera()->StartCapturingFrames(m_receiver, m_frameInterval); })) return;
        // m_captured is never cleared, so Close still reports after a later stop.
        m_capturing = m_captured = true;
        context.Print("capturing every " + std::to_string(m_frameInterval) + " ms");
        context.Raise("capturing:interval=" + std::to_string(m_frameInterval));
    }

    bool StopCapture(UiContext& context) {
        // Cleared before the call, so even a failed stop counts as stopped: Close will not stop
        // again, and Update skips the restart because this returns false.
        m_capturing = false;
        if (!CameraCall(context, [&] { context.Camera()->StopCapturingFrames(); })) return false;
        context.Print("capture stopped");
        context.Raise("capture-stopped");
        return true;
    }

    void Report(UiContext& context) {
        // Without a receiver a default-constructed FrameStatistics is reported; m_reported is
        // updated before printing so Tick compares against what was shown.
        m_reported = m_receiver ? m_receiver->Statistics() : FrameStatistics();
        char checksum[16];
        // Eight hex digits, zero-padded, such as 0x1a2b giving "00001a2b"; the buffer also holds
        // longer output and the terminator.
        std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(m_reported.checksum));
        std::string line = "frames: " + std::to_string(m_reported.received) + " received, " +
                           std::to_string(m_reported.bytes) + " bytes, checksum " + checksum;
        // The rejected count appears only when it is non-zero.
        if (m_reported.rejected) line += ", " + std::to_string(m_reported.rejected) + " rejected";
        context.Print(line);
        context.Raise(m_reported.EventText());
    }

    // Apply on this set yields the changes that ShowChanges prints.
    FieldSet m_areas;
    int m_frameInterval;
    int m_reportInterval;
    // Null until Show finds a camera, and null again after Close.
    kiv::runtime::Ref<FrameReceiver> m_receiver;
    // True from a successful start until the next stop attempt.
    bool m_capturing = false;
    // Whether any capture started: only then is there something to report at the close.
    bool m_captured = false;
    // The statistics of the last report, compared by Tick to skip unchanged reports.
    FrameStatistics m_reported;
};

class MapAreasUi final : public TerminalManagedUI<MapAreasView> {};

// Registers MapAreasUi under the library and class name given by KivFldMapAreasManagedUIClass.
const kiv::runtime::ClassRegistration registration{
    std::string(KivFldCommon::KivFldMapAreasManagedUIClass.library),
    std::string(KivFldCommon::KivFldMapAreasManagedUIClass.fullClassName),
    kiv::runtime::ClassRegistration::FactoryOf<MapAreasUi>()};

}  // namespace
}  // namespace kivfld::components
