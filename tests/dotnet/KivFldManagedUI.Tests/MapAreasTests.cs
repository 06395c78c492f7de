// The map-areas UI and the host's camera: capture started, counted, switched and stopped, frames
// checksummed while they are valid, camera errors reported.
using System.Globalization;
using KivFldCommon;
using KivFldComponentSupport;
using KivFldMapAreasManagedUI;

namespace KivFldManagedUI.Tests;

public sealed class MapAreasTests
{
    private static uint Crc(byte[] bytes) => Crc32.Of(bytes);

    private static uint Crc(string ascii) => Crc(System.Text.Encoding.ASCII.GetBytes(ascii));

    private static string FramesEvent(ulong received, ulong rejected, ulong bytes, uint checksum) =>
        string.Create(CultureInfo.InvariantCulture,
            $"frames:received={received} rejected={rejected} bytes={bytes} checksum={checksum:x8}");

    private static byte[] Pattern(int size, int seed) =>
        Enumerable.Range(0, size).Select(i => (byte)((i * 7 + seed) & 0xFF)).ToArray();

    private static readonly byte[] Big = Pattern(100000, 3);

    public static TheoryData<string, ScriptedFrame[], int, ulong, ulong, ulong, uint> FrameCases => new()
    {
        { "three frames", ["abc", "", new(Big)], 1, 3, 0, 3 + (ulong)Big.Length, unchecked(Crc("abc") + Crc("") + Crc(Big)) },
        {
            "negative length and missing address are refused unread",
            [new(System.Text.Encoding.ASCII.GetBytes("xyz"), -5), new([], 10, true), "ok", new([], 0, true)],
            1, 2, 2, 2, unchecked(Crc("ok") + Crc(""))
        },
        {
            "two camera threads at once", ["abc", new(Big)], 2, 4, 0, 2 * (3 + (ulong)Big.Length),
            unchecked(2 * (Crc("abc") + Crc(Big)))
        },
        { "frames of every length to 300", Enumerable.Range(0, 301).Select(n => new ScriptedFrame(Pattern(n, n))).ToArray(), 1,
          301, 0, 300 * 301 / 2, Enumerable.Range(0, 301).Aggregate(0u, (sum, n) => unchecked(sum + Crc(Pattern(n, n)))) },
    };

    [Theory]
    [MemberData(nameof(FrameCases))]
    public void HandleFrame_ScriptedFrames_StatisticsCountBytesAndChecksumOfEachFrameWhileValid(
        string name, ScriptedFrame[] frames, int deliveryThreads, ulong received, ulong rejected, ulong bytes, uint checksum)
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { Frames = [.. frames], DeliveryThreads = deliveryThreads };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "frame_interval=25\nreport_interval=0", 0, camera);
        Assert.True(camera.WaitForDeliveries(camera.DeliveriesPerCapture), $"{name}: the camera delivered every frame");
        ui.UpdateUI("action=report_frames");
        string expected = FramesEvent(received, rejected, bytes, checksum);
        Assert.Equal(expected, callback.Events[^1]);
        ui.StopUI();

        // The statistics again as the last report before the close.
        List<string?> events = callback.Events;
        Assert.Equal(["capture-stopped", expected, "closed"], events[^3..]);
        Assert.Equal([25], camera.Intervals);
    }

    [Fact]
    public void StartStop_Camera_CountedStartedStoppedAndDisposedOnTheUiThreadOnce()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { NumberOfCameras = 3, Frames = ["frame"] };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "harbour=north quay\nfield=east\nreport_interval=0", 0, camera);
        Assert.True(camera.WaitForDeliveries(1));
        ui.StopUI();

        Assert.Equal(["GetNumberOfCameras", "StartCapturingFrames", "StopCapturingFrames"], camera.Calls);
        Assert.Equal(
            ["shown", "cameras:3", "capturing:interval=100", "capture-stopped", FramesEvent(1, 0, 5, Crc("frame")), "closed"],
            callback.Events);
        Assert.False(camera.Capturing);
        int uiThread = Assert.Single(callback.Threads);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Equal(uiThread, camera.Disposal.ThreadId);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal(uiThread, callback.Disposal.ThreadId);
        Assert.True(callback.Disposal.Order < camera.Disposal.Order, "the event adapter is disposed of first");
    }

    [Fact]
    public void StopUI_CameraDisposeThrows_CallbackDisposedAndTheUiEnds()
    {
        var callback = new RecordingCallback();
        var camera = new ThrowingDisposeCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        ui.StopUI();
        Assert.Equal(1, camera.Disposals);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal("closed", callback.Events[^1]);
        var again = new RecordingCallback();
        ui.StartUI(again, "", 0, null);
        ui.StopUI();
        Assert.Equal(["shown", "no-camera", "closed"], again.Events);
    }

    private sealed class ThrowingDisposeCamera : IKivCameraProvider, IDisposable
    {
        public int Disposals { get; private set; }

        public void StartCapturingFrames(IKivCameraProviderCallback? callbackHandler, int interval)
        {
        }

        public void StopCapturingFrames()
        {
        }

        public int GetNumberOfCameras() => 0;

        public void SwitchCamera()
        {
        }

        public void Dispose()
        {
            ++Disposals;
            throw new InvalidOperationException("camera gone");
        }
    }

    [Fact]
    public void Dispose_Capturing_CaptureStoppedAndCameraDisposedOnce()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { Frames = ["frame"] };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        Assert.True(camera.WaitForDeliveries(1));
        ui.Dispose();

        Assert.Equal("StopCapturingFrames", camera.Calls[^1]);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal("closed", callback.Events[^1]);
    }

    [Fact]
    public void StopUI_InsideAnEventWhileCapturing_CaptureStoppedAfterThatEvent()
    {
        var camera = new ThreadedCamera { Frames = ["frame"] };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        var callback = new RecordingCallback();
        callback.OnEvent = data =>
        {
            if (data is not null && data.StartsWith("capturing:", StringComparison.Ordinal))
            {
                ui.StopUI();
            }
        };
        ui.StartUI(callback, "report_interval=0", 0, camera);
        // The camera is disposed of after the callback, so the callback's disposal is not enough.
        Assert.True(Patience.Until(() => camera.Disposal.Count > 0));
        Assert.Equal(["GetNumberOfCameras", "StartCapturingFrames", "StopCapturingFrames"], camera.Calls);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal("closed", callback.Events[^1]);
    }

    [Fact]
    public void UpdateUI_SwitchCameraAction_CameraSwitchedOncePerActionAndEventRaised()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        ui.UpdateUI("action=switch_camera\naction=switch_camera");
        Assert.Equal(2, camera.Calls.Count(call => call == "SwitchCamera"));
        Assert.Equal(["camera-switched", "camera-switched"], callback.Events[^2..]);
        ui.StopUI();
    }

    [Fact]
    public void UpdateUI_NewFrameInterval_CaptureRestartedAtTheNewInterval()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "frame_interval=40", 0, camera);
        ui.UpdateUI("frame_interval=40");
        ui.UpdateUI("frame_interval=15");
        ui.StopUI();

        Assert.Equal([40, 15], camera.Intervals);
        Assert.Equal(
            ["GetNumberOfCameras", "StartCapturingFrames", "StopCapturingFrames", "StartCapturingFrames", "StopCapturingFrames"],
            camera.Calls);
        Assert.Equal(
            ["shown", "cameras:2", "capturing:interval=40", "capture-stopped", "capturing:interval=15", "capture-stopped",
             FramesEvent(0, 0, 0, 0), "closed"],
            callback.Events);
    }

    public static TheoryData<string?, string[], string, string> CameraErrors => new()
    {
        { "camera \u001b[2Jbusy", [], "camera-error:camera \u001b[2Jbusy", "[map-areas] camera error: camera ?[2Jbusy" },
        { null, ["lens\u0007cap on"], "camera-error:lens\u0007cap on", "[map-areas] camera error: lens?cap on" },
        { null, [""], "camera-error:", "[map-areas] camera error: " },
    };

    [Theory]
    [MemberData(nameof(CameraErrors))]
    public void CameraError_StartThrowsOrHandleError_EventAndReportOnStandardErrorApartFromTheDrawing(
        string? startThrows, string[] errors, string expectedEvent, string report)
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { StartThrows = startThrows, Errors = [.. errors], NumberOfCameras = 1 };
        using var terminal = new CapturedTerminal();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        using (new ThreadLocale(ThreadLocale.Ascii))
        {
            ui.StartUI(callback, "harbour=north\nreport_interval=0", 0, camera);
        }
        Assert.True(callback.WaitForEvent(expectedEvent));
        // The UI goes on after a camera error.
        ui.UpdateUI("harbour=south");
        ui.StopUI();

        Assert.Equal([report], terminal.ErrorLines);
        List<string> drawn = terminal.OutputLines;
        Assert.Equal("[map-areas] | harbour  north |", drawn[1]);
        Assert.Contains("[map-areas] changed  harbour  south", drawn);
        Assert.Equal("[map-areas] closed", drawn[^1]);
        Assert.DoesNotContain(drawn, line => line.Contains("camera error", StringComparison.Ordinal));
        Assert.Contains("changed:harbour=south", callback.Events);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Single(callback.Threads);
    }

    [Fact]
    public void StartCapturingFrames_HostCameraThrows_NoCaptureToStopAtTheClose()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { StartThrows = "camera busy" };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "harbour=north", 0, camera);
        ui.UpdateUI("harbour=south");
        ui.StopUI();

        Assert.Equal(["shown", "cameras:2", "camera-error:camera busy", "changed:harbour=south", "closed"], callback.Events);
        Assert.Equal(["GetNumberOfCameras", "StartCapturingFrames"], camera.Calls);
        Assert.Equal(1, camera.Disposal.Count);
    }

    [Theory]
    [InlineData(0)]
    [InlineData(-1)]
    public void StartUI_NoCamerasCounted_NoCaptureStarted(int count)
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { NumberOfCameras = count };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        ui.StopUI();
        Assert.Equal(["GetNumberOfCameras"], camera.Calls);
        Assert.Equal(["shown", "cameras:" + count.ToString(CultureInfo.InvariantCulture), "closed"], callback.Events);
        Assert.Equal(1, camera.Disposal.Count);
    }

    [Fact]
    public void StartUI_NoCamera_NoCameraEventAndSwitchingReportsIt()
    {
        var callback = new RecordingCallback();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, null);
        ui.UpdateUI("action=switch_camera");
        ui.UpdateUI("action=report_frames");
        ui.StopUI();
        Assert.Equal(["shown", "no-camera", "no-camera", FramesEvent(0, 0, 0, 0), "closed"], callback.Events);
    }

    [Fact]
    public void Tick_ReportInterval_StatisticsReportedWithoutBeingAskedAndNotRepeatedUnchanged()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { Frames = ["tick"] };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "report_interval=10", 0, camera);
        string report = FramesEvent(1, 0, 4, Crc("tick"));
        Assert.True(callback.WaitForEvent(report));
        Thread.Sleep(100);  // ten more intervals, with nothing new to report
        ui.StopUI();
        // One periodic report and the final one.
        Assert.Equal(2, callback.Events.Count(e => e == report));
    }

    [Fact]
    public void Tick_ReportIntervalSetByAnUpdate_ReportsStart()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { Frames = ["tick"] };
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "report_interval=0", 0, camera);
        Assert.True(camera.WaitForDeliveries(1));
        ui.UpdateUI("report_interval=10");
        Assert.True(callback.WaitForEvent(FramesEvent(1, 0, 4, Crc("tick"))));
        ui.StopUI();
    }

    public static TheoryData<string, Type, string> RefusedStartData => new()
    {
        { "frame_interval=0", typeof(ArgumentOutOfRangeException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=60001", typeof(ArgumentOutOfRangeException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=fast", typeof(ArgumentException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=+5", typeof(ArgumentException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=5 ms", typeof(ArgumentException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=", typeof(ArgumentException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=٥", typeof(ArgumentException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "frame_interval=99999999999", typeof(ArgumentOutOfRangeException), "frame_interval must be a whole number of milliseconds from 1 to 60000." },
        { "report_interval=-1", typeof(ArgumentOutOfRangeException), "report_interval must be a whole number of milliseconds from 0 to 3600000." },
        { "report_interval=3600001", typeof(ArgumentOutOfRangeException), "report_interval must be a whole number of milliseconds from 0 to 3600000." },
        { "action=report_frames", typeof(ArgumentException), "The start data cannot hold an action." },
        { "harbour", typeof(ArgumentException), "Line 1 of the data is not of the form key=value." },
    };

    [Theory]
    [MemberData(nameof(RefusedStartData))]
    public void StartUI_RefusedData_ExceptionAndHostObjectsDisposedBeforeItReturns(string data, Type type, string message)
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        Exception error = Assert.Throws(type, () => ui.StartUI(callback, data, 0, camera));
        Assert.Equal(message, error.Message);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Empty(camera.Calls);
        Assert.Empty(callback.Events);
    }

    [Fact]
    public void StartUI_LimitsOfTheIntervals_Accepted()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "frame_interval=60000\nreport_interval=3600000", 0, camera);
        ui.UpdateUI("frame_interval=1\nreport_interval=0");
        ui.UpdateUI("frame_interval=007");
        ui.StopUI();
        Assert.Equal([60000, 1, 7], camera.Intervals);
    }

    [Fact]
    public void UpdateUI_RefusedData_ExceptionAndNothingApplied()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        var unknown = Assert.Throws<ArgumentException>(() => ui.UpdateUI("action=switch_camera\naction=dance"));
        Assert.Equal("Unknown action 'dance'; known are switch_camera and report_frames.", unknown.Message);
        Assert.Throws<ArgumentOutOfRangeException>(() => ui.UpdateUI("area=x\nframe_interval=0"));
        ui.UpdateUI("action=report_frames");
        ui.StopUI();
        Assert.DoesNotContain("SwitchCamera", camera.Calls);
        Assert.DoesNotContain("added:area=x", callback.Events);
        Assert.Equal([100], camera.Intervals);
    }

    [Fact]
    public void StartAndUpdate_Areas_ListedInAFrameOnStandardOutput()
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera { NumberOfCameras = 1, Frames = [new([1, 2, 3], 3), new([], -1)] };
        using var terminal = new CapturedTerminal();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        using (new ThreadLocale(ThreadLocale.Ascii))
        {
            ui.StartUI(callback, "harbour=north quay\nfield=east\nreport_interval=0", 0, camera);
        }
        Assert.True(camera.WaitForDeliveries(2));
        ui.UpdateUI("field=west\naction=switch_camera");
        ui.StopUI();
        Assert.Equal(
            [
                "[map-areas] +- Map areas ---------+",
                "[map-areas] | harbour  north quay |",
                "[map-areas] | field    east       |",
                "[map-areas] +---------------------+",
                "[map-areas] cameras: 1",
                "[map-areas] capturing every 100 ms",
                "[map-areas] changed  field  west",
                "[map-areas] switched camera",
                "[map-areas] capture stopped",
                "[map-areas] frames: 1 received, 3 bytes, checksum " + Crc([1, 2, 3]).ToString("x8", CultureInfo.InvariantCulture) + ", 1 rejected",
                "[map-areas] closed",
            ],
            terminal.OutputLines);
        Assert.Empty(terminal.Error);
    }

    [Fact]
    public void StartUI_NoCameraAndNoAreas_SaysSo()
    {
        var callback = new RecordingCallback();
        using var terminal = new CapturedTerminal();
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        using (new ThreadLocale(ThreadLocale.Ascii))
        {
            ui.StartUI(callback, "", 0, null);
        }
        ui.UpdateUI("action=switch_camera");
        ui.StopUI();
        Assert.Equal(
            ["[map-areas] +- Map areas -+", "[map-areas] | (no areas)  |", "[map-areas] +-------------+",
             "[map-areas] no camera", "[map-areas] no camera to switch", "[map-areas] closed"],
            terminal.OutputLines);
    }

    [Fact]
    public void HandleError_AfterTheUiEnded_Dropped()
    {
        var callback = new RecordingCallback();
        IKivCameraProviderCallback? receiver = null;
        var camera = new CapturingCamera(handler => receiver = handler);
        var ui = new KivFldCommon.KivFldMapAreasManagedUI();
        ui.StartUI(callback, "", 0, camera);
        ui.StopUI();
        Assert.NotNull(receiver);
        List<string?> before = callback.Events;
        receiver.HandleError("late");
        receiver.HandleFrame(3, 0);
        Assert.Equal(before, callback.Events);
    }

    // A camera that hands the receiver to the test, which keeps it past the UI's end.
    private sealed class CapturingCamera(Action<IKivCameraProviderCallback?> keep) : IKivCameraProvider
    {
        public void StartCapturingFrames(IKivCameraProviderCallback? callbackHandler, int interval) => keep(callbackHandler);

        public void StopCapturingFrames()
        {
        }

        public int GetNumberOfCameras() => 1;

        public void SwitchCamera()
        {
        }
    }
}
