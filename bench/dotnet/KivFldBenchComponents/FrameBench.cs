// A hosted UI whose StartUI starts capture into a counting frame receiver, and the floor: an
// [UnmanagedCallersOnly] method reached through a raw function pointer that resolves the same
// GCHandle and calls the same receiver, as the least code that makes the crossing by hand.
using System;
using System.Runtime.InteropServices;
using KivFldCommon;

namespace KivFldBenchComponents;

public sealed class CountingReceiver : IKivCameraProviderCallback
{
    public long Frames;

    public void HandleFrame(int frameDataLength, nint frameData) => Frames++;

    public void HandleError(string errorMessage)
    {
    }
}

public sealed class FrameBenchUi : IKivManagedUI
{
    internal static CountingReceiver? Receiver;

    public void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider)
    {
        Receiver = new CountingReceiver();
        cameraProvider!.StartCapturingFrames(Receiver, 0);
    }

    public void StopUI()
    {
    }

    public void UpdateUI(string data)
    {
    }
}

public static unsafe class Floor
{
    /// <summary>A strong handle to the receiver the last StartUI made.</summary>
    [UnmanagedCallersOnly]
    public static nint ReceiverHandle() => GCHandle.ToIntPtr(GCHandle.Alloc(FrameBenchUi.Receiver!));

    [UnmanagedCallersOnly]
    public static long Frames() => FrameBenchUi.Receiver!.Frames;

    [UnmanagedCallersOnly]
    public static nint HandleFrame(nint receiver, int frameDataLength, nint frameData)
    {
        try
        {
            ((IKivCameraProviderCallback)GCHandle.FromIntPtr(receiver).Target!).HandleFrame(frameDataLength, frameData);
            return 0;
        }
        catch (Exception)
        {
            return 1;
        }
    }
}
