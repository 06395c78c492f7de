// What every hosted UI does alike: its own UI thread, the adapters disposed of once on that
// thread, start, update and stop from the host's threads and from inside an event, and what it
// prints.
using System.Runtime.CompilerServices;
using KivFldCommon;

namespace KivFldManagedUI.Tests;

public sealed class EveryUiKindTests
{
    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void StartStop_RunningUi_EventsOnOneUiThreadAndCallbackDisposedThereOnce(UiKind kind)
    {
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        ui.StopUI();

        // StopUI returns after the UI thread raised its last event and disposed of the adapters.
        List<string?> events = callback.Events;
        Assert.NotEmpty(events);
        Assert.Equal("shown", events[0]);
        Assert.Equal("closed", events[^1]);
        int uiThread = Assert.Single(callback.Threads);
        Assert.NotEqual(Environment.CurrentManagedThreadId, uiThread);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal(uiThread, callback.Disposal.ThreadId);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void StartUI_NoCallback_UiDrawsAndStopsAllTheSame(UiKind kind)
    {
        using var terminal = new CapturedTerminal();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(null!, kind.StartData, 0, null);
        ui.UpdateUI(kind.Update(1));
        ui.StopUI();
        Assert.Equal($"{kind.Prefix} closed", terminal.OutputLines[^1]);
        Assert.Empty(terminal.Error);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void Dispose_RunningUi_ClosedJoinedAndCallbackDisposedOnce(UiKind kind)
    {
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        ((IDisposable)ui).Dispose();

        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal("closed", callback.Events[^1]);
        Assert.Throws<ObjectDisposedException>(() => ui.StartUI(new RecordingCallback(), kind.StartData, 0, null));
        ((IDisposable)ui).Dispose();
        Assert.Equal(1, callback.Disposal.Count);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static WeakReference StartAndDrop(UiKind kind, RecordingCallback callback)
    {
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        return new WeakReference(ui);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void Finalizer_RunningUiDropped_UiClosesAndCallbackDisposedOnce(UiKind kind)
    {
        var callback = new RecordingCallback();
        WeakReference ui = StartAndDrop(kind, callback);
        Assert.True(callback.WaitForEvent("shown"));
        for (int i = 0; i < 10 && ui.IsAlive; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }

        Assert.False(ui.IsAlive, "the running UI thread does not keep the UI object alive");
        Assert.True(callback.WaitForDisposal());
        Assert.Equal("closed", callback.Events[^1]);
        Assert.Equal(1, callback.Disposal.Count);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void StartUI_AlreadyRunning_RefusedAndOnlyTheSecondCallbackDisposed(UiKind kind)
    {
        var callback = new RecordingCallback();
        var second = new RecordingCallback();
        var camera = new ThreadedCamera();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        var error = Assert.Throws<InvalidOperationException>(() => ui.StartUI(second, kind.StartData, 0, camera));
        Assert.Equal("The UI is already running; call StopUI first.", error.Message);
        // A refused start disposes of what it was given at once, on the caller's thread.
        Assert.Equal(1, second.Disposal.Count);
        Assert.Equal(Environment.CurrentManagedThreadId, second.Disposal.ThreadId);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Empty(camera.Calls);
        Assert.Equal(0, callback.Disposal.Count);

        ui.UpdateUI(kind.Update(1));
        ui.StopUI();
        Assert.Contains(kind.UpdateEvent(1), callback.Events);
        Assert.Equal("closed", callback.Events[^1]);
        Assert.Empty(second.Events);
        Assert.Equal(1, callback.Disposal.Count);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void StartUI_AfterStop_RunsAgainWithTheNewCallback(UiKind kind)
    {
        var first = new RecordingCallback();
        var second = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(first, kind.StartData, 0, null);
        ui.StopUI();
        ui.StartUI(second, kind.StartData, 0, null);
        ui.StopUI();

        Assert.Equal(1, first.Disposal.Count);
        Assert.Equal(1, second.Disposal.Count);
        Assert.Equal("shown", second.Events[0]);
        Assert.Equal("closed", second.Events[^1]);
        Assert.NotEqual(Assert.Single(first.Threads), Assert.Single(second.Threads));
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void UpdateAndStop_NotRunning_UpdateRefusedStopDoesNothing(UiKind kind)
    {
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        var before = Assert.Throws<InvalidOperationException>(() => ui.UpdateUI(kind.Update(1)));
        Assert.Equal("The UI is not running; call StartUI first.", before.Message);
        ui.StopUI();
        ui.StopUI();
        ui.StartUI(callback, kind.StartData, 0, null);
        ui.StopUI();
        Assert.Throws<InvalidOperationException>(() => ui.UpdateUI(kind.Update(2)));
        ui.StopUI();
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal(1, callback.Events.Count(e => e == "closed"));
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void HandleEvent_HostThrows_ReportedOnStandardErrorAndLaterEventsStillDelivered(UiKind kind)
    {
        var callback = new RecordingCallback { ThrowOn = "shown" };
        using var locale = new ThreadLocale(ThreadLocale.Ascii);
        using var terminal = new CapturedTerminal();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        ui.UpdateUI(kind.Update(1));
        ui.StopUI();

        Assert.Contains(kind.UpdateEvent(1), callback.Events);
        Assert.Equal("closed", callback.Events[^1]);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal([$"{kind.Prefix} event 'shown' not delivered: host refused shown"], terminal.ErrorLines);
        Assert.DoesNotContain("not delivered", terminal.Output);
        Assert.Equal($"{kind.Prefix} closed", terminal.OutputLines[^1]);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void StopUI_InsideAnEvent_UiClosesAfterThatEventWithoutDeadlock(UiKind kind)
    {
        IKivManagedUI ui = kind.Create();
        Exception? stopError = null;
        bool stopped = false;
        var callback = new RecordingCallback();
        callback.OnEvent = data =>
        {
            if (data != "shown")
            {
                return;
            }
            try
            {
                ui.StopUI();
                stopped = true;
            }
            catch (Exception error)
            {
                stopError = error;
            }
        };
        ui.StartUI(callback, kind.StartData, 0, null);

        Assert.True(callback.WaitForDisposal());
        Assert.Null(stopError);
        Assert.True(stopped);
        Assert.Equal("closed", callback.Events[^1]);
        Assert.Throws<InvalidOperationException>(() => ui.UpdateUI(kind.Update(1)));
        Assert.Single(callback.Threads);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void UpdateUI_InsideAnEvent_AppliedAfterThatEvent(UiKind kind)
    {
        IKivManagedUI ui = kind.Create();
        Exception? updateError = null;
        var callback = new RecordingCallback();
        callback.OnEvent = data =>
        {
            if (data != "shown")
            {
                return;
            }
            try
            {
                ui.UpdateUI(kind.Update(7));
                // Only queued: the update's event has not been raised yet.
                Assert.DoesNotContain(kind.UpdateEvent(7), callback.Events);
            }
            catch (Exception error)
            {
                updateError = error;
            }
        };
        ui.StartUI(callback, kind.StartData, 0, null);
        Assert.True(callback.WaitForEvent(kind.UpdateEvent(7)));
        ui.StopUI();

        Assert.Null(updateError);
        List<string?> events = callback.Events;
        Assert.True(events.IndexOf("shown") < events.IndexOf(kind.UpdateEvent(7)));
        Assert.Single(callback.Threads);
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void UpdateUI_FromSeveralThreads_EveryUpdateAppliedOnceOnTheUiThread(UiKind kind)
    {
        const int threadCount = 4;
        const int updatesPerThread = 10;
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        int failures = 0;
        var threads = Enumerable.Range(0, threadCount).Select(t => new Thread(() =>
        {
            for (int i = 0; i < updatesPerThread; ++i)
            {
                try
                {
                    ui.UpdateUI(kind.Update(t * updatesPerThread + i));
                }
                catch (InvalidOperationException)
                {
                    Interlocked.Increment(ref failures);
                }
            }
        })).ToList();
        threads.ForEach(thread => thread.Start());
        threads.ForEach(thread => thread.Join());
        ui.StopUI();

        Assert.Equal(0, failures);
        List<string?> events = callback.Events;
        bool sameEvent = kind.UpdateEvent(0) == kind.UpdateEvent(1);
        for (int n = 0; n < threadCount * updatesPerThread; ++n)
        {
            Assert.Equal(sameEvent ? threadCount * updatesPerThread : 1, events.Count(e => e == kind.UpdateEvent(n)));
        }
        Assert.Single(callback.Threads);
    }

    public static TheoryData<UiKind, string, string> Locales
    {
        get
        {
            var data = new TheoryData<UiKind, string, string>();
            foreach (UiKind kind in new[] { UiKind.InfoBox, UiKind.RegisterBox, UiKind.Settings, UiKind.MapAreas })
            {
                data.Add(kind, ThreadLocale.Utf8, "UTF-8");
                data.Add(kind, ThreadLocale.Latin1, "ISO-8859-1");
            }
            return data;
        }
    }

    [Theory]
    [MemberData(nameof(Locales))]
    public void UiThread_StarterHasALocaleOfItsOwn_EventsRaisedInThatLocale(UiKind kind, string locale, string codeset)
    {
        var codesets = new List<string>();
        var callback = new RecordingCallback();
        callback.OnEvent = _ =>
        {
            lock (codesets)
            {
                codesets.Add(ThreadLocale.Codeset);
            }
        };
        IKivManagedUI ui = kind.Create();
        using (new ThreadLocale(locale))
        {
            ui.StartUI(callback, kind.StartData, 0, null);
        }
        ui.UpdateUI(kind.Update(1));
        ui.StopUI();

        Assert.Equal(callback.Events.Count, codesets.Count);
        Assert.All(codesets, seen => Assert.Equal(codeset, seen));
    }

    [Theory]
    [MemberData(nameof(UiKind.All), MemberType = typeof(UiKind))]
    public void UiThread_StarterFollowsTheGlobalLocale_UiThreadDoesToo(UiKind kind)
    {
        Assert.True(ThreadLocale.FollowsGlobal);
        bool? followsGlobal = null;
        var callback = new RecordingCallback { OnEvent = _ => followsGlobal = ThreadLocale.FollowsGlobal };
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, kind.StartData, 0, null);
        ui.StopUI();
        Assert.True(followsGlobal);
    }

    public static TheoryData<UiKind, string, string, string> ControlCharacters
    {
        get
        {
            // Escape sequences (CSI, OSC), BEL, CR, DEL, a C1 CSI, a bidirectional override and a
            // line separator; each would act on the terminal if printed.
            const string hostile = "\u001b[2J\u001b]0;pwned\u0007wiped\rover\u007f\u009b2J\u202Eab\u2028c";
            var data = new TheoryData<UiKind, string, string, string>();
            foreach ((string locale, string shown) in new[]
                     {
                         (ThreadLocale.Ascii, "?[2J?]0;pwned?wiped?over??2J?ab?c"),
                         (ThreadLocale.Utf8, "\uFFFD[2J\uFFFD]0;pwned\uFFFDwiped\uFFFDover\uFFFD\uFFFD2J\uFFFDab\uFFFDc"),
                     })
            {
                data.Add(UiKind.InfoBox, locale, hostile, shown);
                data.Add(UiKind.RegisterBox, locale, "note=" + hostile, shown);
                data.Add(UiKind.Settings, locale, "note=" + hostile, shown);
                data.Add(UiKind.MapAreas, locale, "note=" + hostile, shown);
            }
            return data;
        }
    }

    [Theory]
    [MemberData(nameof(ControlCharacters))]
    public void Terminal_ControlCharactersInTheData_NeverPrintedButShownReplaced(
        UiKind kind, string locale, string data, string shown)
    {
        // The update's echo, and the report of the event that the host refuses, carry the text too.
        string update = kind == UiKind.InfoBox ? data : data + " again";
        var callback = new RecordingCallback { ThrowOn = kind == UiKind.InfoBox ? null : "changed:" + update };
        using var terminal = new CapturedTerminal();
        IKivManagedUI ui = kind.Create();
        using (new ThreadLocale(locale))
        {
            ui.StartUI(callback, data, 0, null);
        }
        ui.UpdateUI(update);
        ui.StopUI();

        string printed = terminal.Output + terminal.Error;
        Assert.DoesNotContain(printed, c => (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == '\u2028' ||
                                            c == '\u2029' || (c >= '\u202A' && c <= '\u202E'));
        Assert.Contains(shown, terminal.Output);
        // The events carry the data as it is.
        if (kind != UiKind.InfoBox)
        {
            Assert.Contains("changed:" + update, callback.Events);
            Assert.Contains(shown, Assert.Single(terminal.ErrorLines));
        }
    }
}
