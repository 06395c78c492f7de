// The map-areas view: named areas in a frame in the terminal and, when the host lends a camera,
// a capture whose frame statistics are reported as events.
using System.Globalization;
using KivFldComponentSupport.HostedUi;

namespace KivFldMapAreasManagedUI;

internal enum MapAction
{
    SwitchCamera,
    ReportFrames,
}

/// <summary>The data of StartUI and UpdateUI: areas as name=description lines, and the reserved
/// keys frame_interval, report_interval and (UpdateUI only) action.</summary>
internal sealed record MapAreasData(List<Field> Areas, int? FrameInterval, int? ReportInterval, List<MapAction> Actions)
{
    public static MapAreasData Parse(string text, bool actionsAllowed)
    {
        var areas = new List<Field>();
        var actions = new List<MapAction>();
        int? frameInterval = null;
        int? reportInterval = null;
        foreach (Field field in FieldText.ParseFields(text))
        {
            switch (field.Key)
            {
                case "frame_interval":
                    frameInterval = Milliseconds(field, 1, 60000);
                    break;
                case "report_interval":
                    reportInterval = Milliseconds(field, 0, 3600000);
                    break;
                case "action" when !actionsAllowed:
                    throw new ArgumentException("The start data cannot hold an action.");
                case "action":
                    actions.Add(field.Value switch
                    {
                        "switch_camera" => MapAction.SwitchCamera,
                        "report_frames" => MapAction.ReportFrames,
                        _ => throw new ArgumentException(
                            $"Unknown action '{field.Value}'; known are switch_camera and report_frames."),
                    });
                    break;
                default:
                    areas.Add(field);
                    break;
            }
        }
        return new MapAreasData(areas, frameInterval, reportInterval, actions);
    }

    // A whole number in decimal digits, with a minus sign at most.
    private static int Milliseconds(Field field, int lowest, int highest)
    {
        string rule = $"{field.Key} must be a whole number of milliseconds from {lowest} to {highest}.";
        string digits = field.Value.StartsWith('-') ? field.Value[1..] : field.Value;
        if (digits.Length == 0 || !digits.All(char.IsAsciiDigit))
        {
            throw new ArgumentException(rule);
        }
        if (!int.TryParse(field.Value, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out int value) ||
            value < lowest || value > highest)
        {
            throw new ArgumentOutOfRangeException(null, rule);
        }
        return value;
    }
}

internal sealed class MapAreasView(MapAreasData data) : UiView<MapAreasData>
{
    public const string Prefix = "[map-areas]";

    private const int DefaultFrameInterval = 100;
    private const int DefaultReportInterval = 1000;

    private readonly FieldSet m_areas = new(data.Areas);
    private int m_frameInterval = data.FrameInterval ?? DefaultFrameInterval;
    private int m_reportInterval = data.ReportInterval ?? DefaultReportInterval;
    private FrameReceiver? m_receiver;
    private bool m_capturing;
    // Whether any capture started: only then is there something to report at the close.
    private bool m_captured;
    private FrameStatistics m_reported;

    public override void Show(UiContext context)
    {
        int nameColumns = m_areas.Fields.Select(area => Terminal.Columns(Terminal.Printable(area.Key, context.Style)))
            .DefaultIfEmpty(0).Max();
        var rows = new List<string>();
        foreach (Field area in m_areas.Fields)
        {
            rows.AddRange(Terminal.Wrap(AreaRow(PrintableArea(area, context), nameColumns), Terminal.MaxRowColumns));
        }
        if (rows.Count == 0)
        {
            rows.Add("(no areas)");
        }
        context.Print(Terminal.Framed("Map areas", rows, context.Style));
        context.Raise("shown");

        if (context.Camera is null)
        {
            context.Print("no camera");
            context.Raise("no-camera");
            return;
        }
        int cameras = 0;
        if (!CameraCall(context, () => cameras = context.Camera.GetNumberOfCameras()))
        {
            return;
        }
        string count = cameras.ToString(CultureInfo.InvariantCulture);
        context.Print("cameras: " + count);
        context.Raise("cameras:" + count);
        if (cameras <= 0)
        {
            return;
        }
        m_receiver = new FrameReceiver(context.Mailbox, ShowCameraError);
        StartCapture(context);
    }

    public override void Update(MapAreasData update, UiContext context)
    {
        FieldChanges.Show(m_areas.Apply(update.Areas), context, area => AreaRow(PrintableArea(area, context), 0));
        if (update.ReportInterval is int reportInterval)
        {
            m_reportInterval = reportInterval;
        }
        if (update.FrameInterval is int frameInterval && frameInterval != m_frameInterval)
        {
            m_frameInterval = frameInterval;
            // A new interval takes a new capture: the camera is asked at the start only.
            if (m_capturing && StopCapture(context))
            {
                StartCapture(context);
            }
        }
        foreach (MapAction action in update.Actions)
        {
            if (action == MapAction.ReportFrames)
            {
                Report(context);
            }
            else if (context.Camera is null)
            {
                context.Print("no camera to switch");
                context.Raise("no-camera");
            }
            else if (CameraCall(context, context.Camera.SwitchCamera))
            {
                context.Print("switched camera");
                context.Raise("camera-switched");
            }
        }
    }

    public override int? TickInterval => m_capturing && m_reportInterval != 0 ? m_reportInterval : null;

    public override void Tick(UiContext context)
    {
        if (m_receiver is not null && m_receiver.Statistics != m_reported)
        {
            Report(context);
        }
    }

    public override void Close(UiContext context)
    {
        if (m_capturing)
        {
            StopCapture(context);
        }
        if (m_captured)
        {
            Report(context);
        }
        m_receiver = null;
        context.Print("closed");
        context.Raise("closed");
    }

    private static string AreaRow(Field area, int nameColumns) =>
        area.Key + new string(' ', Math.Max(nameColumns - Terminal.Columns(area.Key), 0)) + "  " + area.Value;

    private static Field PrintableArea(Field area, UiContext context) =>
        new(Terminal.Printable(area.Key, context.Style), Terminal.Printable(area.Value, context.Style));

    private static void ShowCameraError(string message, UiContext context)
    {
        context.PrintError("camera error: " + Terminal.Printable(message, context.Style));
        context.Raise("camera-error:" + message);
    }

    // Runs one call on the host camera; what it throws is reported as a camera error and ends only
    // that call.
    private static bool CameraCall(UiContext context, Action call)
    {
        try
        {
            call();
            return true;
        }
        catch (Exception error)
        {
            ShowCameraError(error.Message, context);
            return false;
        }
    }

    private void StartCapture(UiContext context)
    {
        if (!CameraCall(context, () => context.Camera!.StartCapturingFrames(m_receiver, m_frameInterval)))
        {
            return;
        }
        m_capturing = m_captured = true;
        string interval = m_frameInterval.ToString(CultureInfo.InvariantCulture);
        context.Print($"capturing every {interval} ms");
        context.Raise("capturing:interval=" + interval);
    }

    private bool StopCapture(UiContext context)
    {
        m_capturing = false;
        if (!CameraCall(context, context.Camera!.StopCapturingFrames))
        {
            return false;
        }
        context.Print("capture stopped");
        context.Raise("capture-stopped");
        return true;
    }

    private void Report(UiContext context)
    {
        m_reported = m_receiver?.Statistics ?? default;
        string line = string.Create(CultureInfo.InvariantCulture,
            $"frames: {m_reported.Received} received, {m_reported.Bytes} bytes, checksum {m_reported.Checksum:x8}");
        if (m_reported.Rejected != 0)
        {
            line += string.Create(CultureInfo.InvariantCulture, $", {m_reported.Rejected} rejected");
        }
        context.Print(line);
        context.Raise(m_reported.EventText);
    }
}
