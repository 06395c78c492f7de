// A hosted UI that the native test drives step by step: it keeps the adapters it was given, and
// the test makes it report events, use the camera, dispose or drop the adapters.
using System;
using System.Runtime.InteropServices;
using System.Text;
using KivFldCommon;

namespace KivFldHostTests;

public sealed class ScriptedUi : IKivManagedUI
{
    internal static IKivManagedUICallback? Events;
    internal static IKivCameraProvider? Camera;
    internal static bool RefuseToStart;

    public void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider)
    {
        if (RefuseToStart)
        {
            throw new InvalidOperationException("the UI refused to start");
        }
        Events = callbackHandler;
        Camera = cameraProvider;
    }

    public void StopUI()
    {
    }

    public void UpdateUI(string data)
    {
    }
}

public sealed class CountingReceiver : IKivCameraProviderCallback
{
    internal static CountingReceiver? Current;
    internal int Frames;
    internal bool Raise;
    internal string? LastError;

    public void HandleFrame(int frameDataLength, nint frameData)
    {
        Frames++;
        if (Raise)
        {
            throw new InvalidOperationException("the receiver refused a frame");
        }
    }

    public void HandleError(string errorMessage) => LastError = errorMessage;
}

/// <summary>What the native test asks the UI to do; a failure comes back as "Type: message".</summary>
public static unsafe class Script
{
    [UnmanagedCallersOnly]
    public static void RefuseToStart(int refuse) => ScriptedUi.RefuseToStart = refuse != 0;

    [UnmanagedCallersOnly]
    public static nint SendEvent(byte* text, int length) =>
        Run(() => ScriptedUi.Events!.HandleEvent(Encoding.UTF8.GetString(text, length)));

    [UnmanagedCallersOnly]
    public static nint DisposeEvents() => Run(() => ((IDisposable)ScriptedUi.Events!).Dispose());

    [UnmanagedCallersOnly]
    public static nint DisposeCamera() => Run(() => ((IDisposable)ScriptedUi.Camera!).Dispose());

    [UnmanagedCallersOnly]
    public static void LetGo()
    {
        ScriptedUi.Events = null;
        ScriptedUi.Camera = null;
    }

    /// <summary>0 start capture into a new receiver, 1 stop, 2 count the cameras, 3 switch.</summary>
    [UnmanagedCallersOnly]
    public static nint UseCamera(int operation, int* count) => Run(() =>
    {
        var camera = ScriptedUi.Camera!;
        switch (operation)
        {
            case 0:
                CountingReceiver.Current = new CountingReceiver();
                camera.StartCapturingFrames(CountingReceiver.Current, 40);
                break;
            case 1:
                camera.StopCapturingFrames();
                break;
            case 2:
                *count = camera.GetNumberOfCameras();
                break;
            default:
                camera.SwitchCamera();
                break;
        }
    });

    [UnmanagedCallersOnly]
    public static int ReceivedFrames() => CountingReceiver.Current?.Frames ?? -1;

    [UnmanagedCallersOnly]
    public static void ReceiverRaises(int raise) => CountingReceiver.Current!.Raise = raise != 0;

    [UnmanagedCallersOnly]
    public static nint ReceivedError() =>
        CountingReceiver.Current?.LastError is string error ? Marshal.StringToCoTaskMemUTF8(error) : 0;

    private static nint Run(Action action)
    {
        try
        {
            action();
            return 0;
        }
        catch (Exception e)
        {
            return Marshal.StringToCoTaskMemUTF8(e.GetType().Name + ": " + e.Message);
        }
    }
}
