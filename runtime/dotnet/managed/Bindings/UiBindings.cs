// The hosted-UI contracts: the entry points through which the native UI proxy calls a .NET UI,
// and through which the camera adapter's frame callback reaches the UI's frame receiver.
using System;
using System.Runtime.InteropServices;
using KivFldCommon;
using KivFldIntegration.Managed.Adapters;

namespace KivFldIntegration.Managed.Bindings;

internal static unsafe class ManagedUiBinding
{
    public const string Contract = "KivFldCommon.IKivManagedUI";

    public static object Bind(object instance) =>
        instance as IKivManagedUI ?? throw new InvalidCastException(Binder.NotImplemented);

    private static IKivManagedUI Of(nint self) => (IKivManagedUI)GCHandle.FromIntPtr(self).Target!;

    [UnmanagedCallersOnly]
    public static nint StartUI(nint self, void* callbackHandler, Utf16Text data, nint resources, void* cameraProvider)
    {
        KivManagedUiCallback? events = null;
        KivCameraProvider? camera = null;
        try
        {
            // The twins own the native adapters from here; until then, so does this method.
            if (cameraProvider != null)
            {
                camera = new KivCameraProvider(cameraProvider);
                cameraProvider = null;
            }
            if (callbackHandler != null)
            {
                events = new KivManagedUiCallback(callbackHandler);
                callbackHandler = null;
            }
            Of(self).StartUI(events!, Text.From(data)!, resources, camera);
            return 0;
        }
        catch (Exception e)
        {
            if (cameraProvider != null)
            {
                NativeAdapters.Table.Release(cameraProvider, 0);
            }
            if (callbackHandler != null)
            {
                NativeAdapters.Table.Release(callbackHandler, 0);
            }
            return Failure.From(e);
        }
        finally
        {
            // Neither twin may be finalized before StartUI returns.
            GC.KeepAlive(events);
            GC.KeepAlive(camera);
        }
    }

    [UnmanagedCallersOnly]
    public static nint StopUI(nint self)
    {
        try
        {
            Of(self).StopUI();
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint UpdateUI(nint self, Utf16Text data)
    {
        try
        {
            Of(self).UpdateUI(Text.From(data)!);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }
}

internal static unsafe class FrameReceiverBinding
{
    // The per-frame path: one handle lookup and one interface call.
    [UnmanagedCallersOnly]
    public static nint HandleFrame(nint self, int frameDataLength, nint frameData)
    {
        try
        {
            ((IKivCameraProviderCallback)GCHandle.FromIntPtr(self).Target!).HandleFrame(frameDataLength, frameData);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint HandleError(nint self, Utf16Text errorMessage)
    {
        try
        {
            ((IKivCameraProviderCallback)GCHandle.FromIntPtr(self).Target!).HandleError(Text.From(errorMessage)!);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }
}
