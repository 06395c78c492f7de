// The host's side of a hosted UI, as the tests play it: an event callback that records what it
// saw and on which thread, a camera that delivers frames from native memory on threads of its own,
// the terminal captured, and the calling thread's C locale set for a while.
using System.Runtime.InteropServices;
using KivFldCommon;

namespace KivFldManagedUI.Tests;

/// <summary>Bounds every wait, so that a hang fails the test instead of blocking it.</summary>
internal static class Patience
{
    public static readonly TimeSpan Wait = TimeSpan.FromSeconds(30);

    /// <summary>Polls <paramref name="condition"/> until it holds or the patience runs out.</summary>
    public static bool Until(Func<bool> condition) => SpinWait.SpinUntil(condition, Wait);
}

/// <summary>Counts releases of a host object and records the thread of the first.</summary>
internal sealed class Disposal
{
    private static long s_releases;
    private int m_count;

    public int Count => Volatile.Read(ref m_count);

    public int? ThreadId { get; private set; }

    /// <summary>When the first release came, among all releases in the process.</summary>
    public long Order { get; private set; }

    public void Record()
    {
        if (Interlocked.Increment(ref m_count) == 1)
        {
            ThreadId = Environment.CurrentManagedThreadId;
            Order = Interlocked.Increment(ref s_releases);
        }
    }
}

/// <summary>The host's event callback: records every event and the thread it came on.</summary>
internal sealed class RecordingCallback : IKivManagedUICallback, IDisposable
{
    private readonly object m_lock = new();
    private readonly List<string?> m_events = [];
    private readonly HashSet<int> m_threads = [];

    public Disposal Disposal { get; } = new();

    /// <summary>HandleEvent throws InvalidOperationException("host refused ...") for this event.</summary>
    public string? ThrowOn { get; init; }

    /// <summary>Runs inside HandleEvent after the event is recorded.</summary>
    public Action<string?>? OnEvent { get; set; }

    public void HandleEvent(string? data)
    {
        lock (m_lock)
        {
            m_events.Add(data);
            m_threads.Add(Environment.CurrentManagedThreadId);
            Monitor.PulseAll(m_lock);
        }
        OnEvent?.Invoke(data);
        if (data == ThrowOn)
        {
            throw new InvalidOperationException("host refused " + data);
        }
    }

    public void Dispose()
    {
        Disposal.Record();
        lock (m_lock)
        {
            Monitor.PulseAll(m_lock);
        }
    }

    public List<string?> Events
    {
        get
        {
            lock (m_lock)
            {
                return [.. m_events];
            }
        }
    }

    public HashSet<int> Threads
    {
        get
        {
            lock (m_lock)
            {
                return [.. m_threads];
            }
        }
    }

    public bool WaitFor(Func<RecordingCallback, bool> condition)
    {
        DateTime end = DateTime.UtcNow + Patience.Wait;
        lock (m_lock)
        {
            while (!condition(this))
            {
                TimeSpan left = end - DateTime.UtcNow;
                if (left <= TimeSpan.Zero)
                {
                    return false;
                }
                Monitor.Wait(m_lock, left);
            }
        }
        return true;
    }

    public bool WaitForEvent(string data) => WaitFor(callback => callback.m_events.Contains(data));

    public bool WaitForDisposal() => WaitFor(callback => callback.Disposal.Count > 0);
}

/// <summary>A frame as the camera states it: <paramref name="Bytes"/> are copied into fresh native
/// memory for the call.</summary>
/// <param name="Bytes">The frame's content.</param>
/// <param name="Length">A length to state instead of Bytes.Length.</param>
/// <param name="NoAddress">Passes a null address instead of the memory.</param>
public sealed record ScriptedFrame(byte[] Bytes, int? Length = null, bool NoAddress = false)
{
    public static implicit operator ScriptedFrame(string ascii) => new(System.Text.Encoding.ASCII.GetBytes(ascii));
}

/// <summary>
/// The host's camera: each capture starts <see cref="DeliveryThreads"/> threads that deliver every
/// scripted frame and error once, then wait for the capture to stop. Each frame lives in native
/// memory that is overwritten with a poison pattern and freed as soon as HandleFrame returns, so a
/// receiver that reads it late gets a wrong checksum.
/// </summary>
internal sealed class ThreadedCamera : IKivCameraProvider, IDisposable
{
    public const byte Poison = 0xDD;

    private readonly object m_lock = new();
    private readonly List<string> m_calls = [];
    private readonly List<int> m_intervals = [];
    private readonly List<Thread> m_threads = [];
    private IKivCameraProviderCallback? m_callback;
    private bool m_stop;
    private int m_delivered;

    public List<ScriptedFrame> Frames { get; init; } = [];

    public List<string> Errors { get; init; } = [];

    public int NumberOfCameras { get; init; } = 2;

    public int DeliveryThreads { get; init; } = 1;

    /// <summary>StartCapturingFrames throws InvalidOperationException with this text when set.</summary>
    public string? StartThrows { get; init; }

    public Disposal Disposal { get; } = new();

    public List<string> Calls
    {
        get
        {
            lock (m_lock)
            {
                return [.. m_calls];
            }
        }
    }

    public List<int> Intervals
    {
        get
        {
            lock (m_lock)
            {
                return [.. m_intervals];
            }
        }
    }

    /// <summary>Deliveries (frames and errors) one capture makes.</summary>
    public int DeliveriesPerCapture => DeliveryThreads * (Frames.Count + Errors.Count);

    /// <summary>Whether a capture is running now.</summary>
    public bool Capturing
    {
        get
        {
            lock (m_lock)
            {
                return m_threads.Count > 0;
            }
        }
    }

    public void StartCapturingFrames(IKivCameraProviderCallback? callbackHandler, int interval)
    {
        Record("StartCapturingFrames");
        lock (m_lock)
        {
            m_intervals.Add(interval);
        }
        if (StartThrows is not null)
        {
            throw new InvalidOperationException(StartThrows);
        }
        StopThreads();
        lock (m_lock)
        {
            m_callback = callbackHandler;
            m_stop = false;
            for (int i = 0; i < DeliveryThreads; ++i)
            {
                var thread = new Thread(Deliver) { IsBackground = true, Name = "test camera" };
                m_threads.Add(thread);
                thread.Start();
            }
        }
    }

    public void StopCapturingFrames()
    {
        Record("StopCapturingFrames");
        StopThreads();
    }

    public int GetNumberOfCameras()
    {
        Record("GetNumberOfCameras");
        return NumberOfCameras;
    }

    public void SwitchCamera() => Record("SwitchCamera");

    public void Dispose()
    {
        StopThreads();
        Disposal.Record();
    }

    /// <summary>Waits until <paramref name="count"/> deliveries are done, over all captures.</summary>
    public bool WaitForDeliveries(int count)
    {
        DateTime end = DateTime.UtcNow + Patience.Wait;
        lock (m_lock)
        {
            while (m_delivered < count)
            {
                TimeSpan left = end - DateTime.UtcNow;
                if (left <= TimeSpan.Zero)
                {
                    return false;
                }
                Monitor.Wait(m_lock, left);
            }
        }
        return true;
    }

    private void Record(string call)
    {
        lock (m_lock)
        {
            m_calls.Add(call);
        }
    }

    private unsafe void Deliver()
    {
        IKivCameraProviderCallback? callback;
        lock (m_lock)
        {
            callback = m_callback;
        }
        foreach (ScriptedFrame frame in Frames)
        {
            int length = frame.Length ?? frame.Bytes.Length;
            nuint size = (nuint)frame.Bytes.Length + 1;
            byte* memory = frame.NoAddress ? null : (byte*)NativeMemory.Alloc(size);
            if (memory is not null)
            {
                frame.Bytes.CopyTo(new Span<byte>(memory, frame.Bytes.Length));
            }
            callback?.HandleFrame(length, (nint)memory);
            if (memory is not null)
            {
                // The frame is gone once HandleFrame returns: a receiver that kept the address
                // would read the poison here, or freed memory.
                NativeMemory.Fill(memory, size, Poison);
                NativeMemory.Free(memory);
            }
            Delivered();
        }
        foreach (string error in Errors)
        {
            callback?.HandleError(error);
            Delivered();
        }
        lock (m_lock)
        {
            while (!m_stop)
            {
                Monitor.Wait(m_lock);
            }
        }
    }

    private void Delivered()
    {
        lock (m_lock)
        {
            ++m_delivered;
            Monitor.PulseAll(m_lock);
        }
    }

    private void StopThreads()
    {
        List<Thread> threads;
        lock (m_lock)
        {
            m_stop = true;
            Monitor.PulseAll(m_lock);
            threads = [.. m_threads];
            m_threads.Clear();
        }
        foreach (Thread thread in threads)
        {
            thread.Join();
        }
        lock (m_lock)
        {
            m_callback = null;
        }
    }
}

/// <summary>Standard output and error, as the UIs write them, captured while this lives. The tests
/// of this assembly run one at a time, so nothing else writes meanwhile.</summary>
internal sealed class CapturedTerminal : IDisposable
{
    private readonly TextWriter m_savedOut = Console.Out;
    private readonly TextWriter m_savedError = Console.Error;
    private readonly StringWriter m_out = new() { NewLine = "\n" };
    private readonly StringWriter m_error = new() { NewLine = "\n" };

    public CapturedTerminal()
    {
        Console.SetOut(m_out);
        Console.SetError(m_error);
    }

    public string Output => m_out.ToString();

    public string Error => m_error.ToString();

    public List<string> OutputLines => Lines(Output);

    public List<string> ErrorLines => Lines(Error);

    private static List<string> Lines(string text)
    {
        var lines = text.Split('\n').ToList();
        if (lines[^1].Length == 0)
        {
            lines.RemoveAt(lines.Count - 1);
        }
        return lines;
    }

    public void Dispose()
    {
        Console.SetOut(m_savedOut);
        Console.SetError(m_savedError);
    }
}

/// <summary>The calling thread's C library locale (uselocale), set while this lives.</summary>
internal sealed partial class ThreadLocale : IDisposable
{
    public const string Ascii = "C";
    public const string Utf8 = "C.UTF-8";
    public const string Latin1 = "de_DE.ISO-8859-1";

    private const int LcAllMask = 0x1FBF;
    private static readonly nint GlobalLocale = -1;

    private readonly nint m_locale;
    private readonly nint m_previous;

    public ThreadLocale(string name)
    {
        m_locale = NewLocale(LcAllMask, name, 0);
        Assert.True(m_locale != 0, $"the locale {name} is not installed");
        m_previous = UseLocale(m_locale);
    }

    /// <summary>The codeset of the calling thread's locale.</summary>
    public static string Codeset => Marshal.PtrToStringUTF8(NlLangInfo(14))!;

    /// <summary>Whether the calling thread follows the global locale.</summary>
    public static bool FollowsGlobal => UseLocale(0) == GlobalLocale;

    public void Dispose()
    {
        UseLocale(m_previous);
        FreeLocale(m_locale);
    }

    [LibraryImport("libc.so.6", EntryPoint = "newlocale", StringMarshalling = StringMarshalling.Utf8)]
    private static partial nint NewLocale(int mask, string name, nint baseLocale);

    [LibraryImport("libc.so.6", EntryPoint = "uselocale")]
    private static partial nint UseLocale(nint locale);

    [LibraryImport("libc.so.6", EntryPoint = "freelocale")]
    private static partial void FreeLocale(nint locale);

    [LibraryImport("libc.so.6", EntryPoint = "nl_langinfo")]
    private static partial nint NlLangInfo(int item);
}
