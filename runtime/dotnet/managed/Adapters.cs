// The bridge's adapters as the hosted UI sees them: managed twins of the native event and camera
// adapters. Each holds one reference to its native adapter, which owns the host object alone; the
// twin releases that reference exactly once, at Dispose or when it is finalized, and never while
// one of its calls is still in the native adapter.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using KivFldCommon;

namespace KivFldIntegration.Managed.Adapters;

/// <summary>Keep in step with NativeAdapterTable in ui_bindings.cpp.</summary>
[StructLayout(LayoutKind.Sequential)]
public unsafe struct NativeAdapterTable
{
    public delegate* unmanaged<void*, Utf16Text, nint> HandleEvent;
    public delegate* unmanaged<void*, nint> Dispose;
    public delegate* unmanaged<void*, int, void> Release;
    public delegate* unmanaged<void*, nint, int, nint> StartCapturingFrames;
    public delegate* unmanaged<void*, nint> StopCapturingFrames;
    public delegate* unmanaged<void*, int*, nint> GetNumberOfCameras;
    public delegate* unmanaged<void*, nint> SwitchCamera;
}

public static unsafe class NativeAdapters
{
    internal static NativeAdapterTable Table;

    [UnmanagedCallersOnly]
    public static void Connect(NativeAdapterTable* table) => Table = *table;
}

/// <summary>A managed twin of a native adapter.</summary>
public abstract unsafe class NativeAdapter : IDisposable
{
    private const int Released = 1 << 30;
    private readonly void* _native;
    // Released, plus the number of calls in progress (a call that came too late counts briefly).
    private int _state;
    private int _freed;

    private protected NativeAdapter(void* native) => _native = native;

    ~NativeAdapter() => Release(finalizing: true);

    /// <summary>The native adapter, for the bridge's own tests that hand it back to native code.</summary>
    public static nint NativeOf(object adapter) => adapter is NativeAdapter twin ? (nint)twin._native : 0;

    public void Dispose()
    {
        if (Enter())
        {
            try
            {
                Failure.ThrowIfFailed(NativeAdapters.Table.Dispose(_native));
            }
            finally
            {
                Exit();
            }
        }
        Release(finalizing: false);
        GC.SuppressFinalize(this);
    }

    private protected void* Native => _native;

    /// <summary>False once released: the call then does nothing, as the native adapter would.</summary>
    private protected bool Enter()
    {
        if ((Interlocked.Increment(ref _state) & Released) == 0)
        {
            return true;
        }
        Exit();
        return false;
    }

    private protected void Exit()
    {
        // The last call to leave after the release frees the native reference.
        if (Interlocked.Decrement(ref _state) == Released)
        {
            Free(finalizing: false);
        }
    }

    private void Release(bool finalizing)
    {
        if (Interlocked.Or(ref _state, Released) == 0)
        {
            Free(finalizing);
        }
    }

    private void Free(bool finalizing)
    {
        if (Interlocked.Exchange(ref _freed, 1) == 0)
        {
            NativeAdapters.Table.Release(_native, finalizing ? 1 : 0);
        }
    }
}

/// <summary>The event adapter: what the hosted UI reports reaches the host's callback.</summary>
public sealed unsafe class KivManagedUiCallback : NativeAdapter, IKivManagedUICallback
{
    internal KivManagedUiCallback(void* native)
        : base(native)
    {
    }

    public void HandleEvent(string? data)
    {
        if (!Enter())
        {
            return;
        }
        try
        {
            fixed (char* units = data)
            {
                Failure.ThrowIfFailed(NativeAdapters.Table.HandleEvent(Native, Text.Of(units, data)));
            }
        }
        finally
        {
            Exit();
            GC.KeepAlive(this);
        }
    }
}

/// <summary>The camera adapter: the host's camera, as the hosted UI uses it.</summary>
public sealed unsafe class KivCameraProvider : NativeAdapter, IKivCameraProvider
{
    internal KivCameraProvider(void* native)
        : base(native)
    {
    }

    public void StartCapturingFrames(IKivCameraProviderCallback? callbackHandler, int interval)
    {
        if (!Enter())
        {
            return;
        }
        try
        {
            // The native side owns the receiver's handle from the call on, failure or not.
            nint receiver = callbackHandler == null ? 0 : GCHandle.ToIntPtr(GCHandle.Alloc(callbackHandler));
            Failure.ThrowIfFailed(NativeAdapters.Table.StartCapturingFrames(Native, receiver, interval));
        }
        finally
        {
            Exit();
            GC.KeepAlive(this);
        }
    }

    public void StopCapturingFrames() => Call(NativeAdapters.Table.StopCapturingFrames);

    public int GetNumberOfCameras()
    {
        if (!Enter())
        {
            return 0;
        }
        try
        {
            int count = 0;
            Failure.ThrowIfFailed(NativeAdapters.Table.GetNumberOfCameras(Native, &count));
            return count;
        }
        finally
        {
            Exit();
            GC.KeepAlive(this);
        }
    }

    public void SwitchCamera() => Call(NativeAdapters.Table.SwitchCamera);

    private void Call(delegate* unmanaged<void*, nint> operation)
    {
        if (!Enter())
        {
            return;
        }
        try
        {
            Failure.ThrowIfFailed(operation(Native));
        }
        finally
        {
            Exit();
            GC.KeepAlive(this);
        }
    }
}
