// What the hosted UI libraries share: each started UI runs on a UI thread of its own, which shows
// the view, applies updates, raises the events and, when the UI stops, closes the view and
// disposes of the event and camera adapters that the host gave, exactly as a windowed UI would.
using KivFldCommon;

namespace KivFldComponentSupport.HostedUi;

/// <summary>What a UI shows. Every member runs on the UI's thread only, so a view needs no lock for
/// its own state; Show runs first, Close last.</summary>
internal abstract class UiView
{
    public abstract void Show(UiContext context);

    public abstract void Close(UiContext context);

    /// <summary>How long after the last tick (or Show) Tick runs again, in milliseconds; null for
    /// never. Asked after each task.</summary>
    public virtual int? TickInterval => null;

    public virtual void Tick(UiContext context)
    {
    }
}

/// <summary>A view that takes updates of type <typeparamref name="TUpdate"/>.</summary>
internal abstract class UiView<TUpdate> : UiView
{
    public abstract void Update(TUpdate update, UiContext context);
}

/// <summary>Work for a UI thread.</summary>
internal delegate void UiTask(UiView view, UiContext context);

/// <summary>The queue of a UI thread. Any thread may post; once closed, posts are refused and the
/// UI thread runs what was queued before it ends. Objects that outlive the UI (a frame receiver
/// that the host camera still holds) keep it and post into the void after the end.</summary>
internal sealed class UiMailbox
{
    public enum Outcome
    {
        Task,
        Timeout,
        Closed,
    }

    private readonly object m_lock = new();
    private readonly Queue<UiTask> m_tasks = new();
    private bool m_closed;

    /// <summary>Queues <paramref name="task"/>; false when the mailbox is closed.</summary>
    public bool Post(UiTask task)
    {
        lock (m_lock)
        {
            if (m_closed)
            {
                return false;
            }
            m_tasks.Enqueue(task);
            Monitor.PulseAll(m_lock);
        }
        return true;
    }

    /// <summary>Refuses later posts and lets the UI thread end once the queue is empty.</summary>
    public void Close()
    {
        lock (m_lock)
        {
            m_closed = true;
            Monitor.PulseAll(m_lock);
        }
    }

    /// <summary>For the UI thread: the next task; a timeout when <paramref name="deadline"/>
    /// (<see cref="Environment.TickCount64"/>) passes first; closed when the mailbox is closed and
    /// empty.</summary>
    public Outcome Wait(long? deadline, out UiTask? task)
    {
        task = null;
        lock (m_lock)
        {
            while (m_tasks.Count == 0 && !m_closed)
            {
                if (deadline is null)
                {
                    Monitor.Wait(m_lock);
                    continue;
                }
                long left = deadline.Value - Environment.TickCount64;
                if (left <= 0)
                {
                    return Outcome.Timeout;
                }
                Monitor.Wait(m_lock, TimeSpan.FromMilliseconds(left));
            }
            if (m_tasks.Count == 0)
            {
                return Outcome.Closed;
            }
            task = m_tasks.Dequeue();
            return Outcome.Task;
        }
    }
}

/// <summary>What a view may use on its UI thread: the host's event receiver and camera, terminal
/// output, and the mailbox for objects that hand work to the UI thread.</summary>
internal sealed class UiContext(
    string prefix, TerminalStyle style, IKivManagedUICallback? events, IKivCameraProvider? camera, UiMailbox mailbox)
{
    private IKivManagedUICallback? m_events = events;
    private IKivCameraProvider? m_camera = camera;

    public TerminalStyle Style { get; } = style;

    /// <summary>The host's camera; null when the host gave none.</summary>
    public IKivCameraProvider? Camera => m_camera;

    public UiMailbox Mailbox { get; } = mailbox;

    /// <summary>Raises one event to the host and waits until it is handled. What the host throws
    /// is reported on standard error and goes no further: one failed event does not end the
    /// UI.</summary>
    public void Raise(string text)
    {
        if (m_events is null)
        {
            return;
        }
        try
        {
            m_events.HandleEvent(Terminal.WellFormed(text));
        }
        catch (Exception error)
        {
            PrintError($"event '{Terminal.Printable(text, Style)}' not delivered: {Terminal.Printable(error.Message, Style)}");
        }
    }

    /// <summary>Prints lines, already printable, after the UI's prefix on standard output.</summary>
    public void Print(IEnumerable<string> lines) => Terminal.WriteLines(Console.Out, prefix, lines);

    public void Print(string line) => Print([line]);

    /// <summary>Prints the UI's own error report, already printable, after the UI's prefix on
    /// standard error, apart from what the UI draws.</summary>
    public void PrintError(string line) => Terminal.WriteLines(Console.Error, prefix, [line]);

    /// <summary>Disposes of the event and camera adapters, in that order, and drops them: the host
    /// objects inside are deleted now, on this thread.</summary>
    public void ReleaseAdapters()
    {
        Release(ref m_events);
        Release(ref m_camera);
    }

    private static void Release<T>(ref T? adapter) where T : class
    {
        T? taken = Interlocked.Exchange(ref adapter, null);
        try
        {
            (taken as IDisposable)?.Dispose();
        }
        catch (Exception)
        {
            // Release reports nothing; the reference is dropped all the same.
        }
    }
}

/// <summary>One run of a UI, from StartUI to the end of its UI thread.</summary>
internal sealed class UiSession
{
    private readonly UiView m_view;
    private readonly UiContext m_context;
    private readonly InheritedLocale m_locale;
    private readonly Thread m_thread;

    private UiSession(UiView view, UiContext context, InheritedLocale locale, string name)
    {
        m_view = view;
        m_context = context;
        m_locale = locale;
        // A background thread: a host that exits without StopUI is not kept alive by its UI.
        m_thread = new Thread(Run) { IsBackground = true, Name = name };
    }

    /// <summary>Starts the UI thread, which shows <paramref name="view"/> first. Raises
    /// <see cref="InvalidOperationException"/> when no thread can be started.</summary>
    public static UiSession Start(UiView view, UiContext context, InheritedLocale locale, string name)
    {
        var session = new UiSession(view, context, locale, name);
        try
        {
            session.m_thread.Start();
        }
        catch (Exception error) when (error is OutOfMemoryException or ThreadStartException)
        {
            throw new InvalidOperationException("Could not start the UI thread: " + error.Message, error);
        }
        return session;
    }

    public bool OnUiThread => Thread.CurrentThread == m_thread;

    /// <summary>Runs <paramref name="task"/> on the UI thread after what is queued; from any other
    /// thread waits until it has run. False when the UI is closing.</summary>
    public bool Invoke(UiTask task)
    {
        if (OnUiThread)
        {
            return m_context.Mailbox.Post(task);
        }
        var done = new TaskCompletionSource(TaskCreationOptions.RunContinuationsAsynchronously);
        bool posted = m_context.Mailbox.Post((view, context) =>
        {
            try
            {
                task(view, context);
            }
            finally
            {
                done.SetResult();
            }
        });
        if (!posted)
        {
            return false;
        }
        done.Task.Wait();
        return true;
    }

    /// <summary>Asks the UI to close: what is queued runs, then the view closes and the adapters
    /// are disposed of.</summary>
    public void Close() => m_context.Mailbox.Close();

    /// <summary>Waits for the UI thread to end; several threads may wait. Returns at once on the
    /// UI thread.</summary>
    public void Join()
    {
        if (!OnUiThread)
        {
            m_thread.Join();
        }
    }

    private void Run()
    {
        m_locale.Enter();
        try
        {
            Guarded("showing", () => m_view.Show(m_context));
            long? nextTick = NextTick();
            while (true)
            {
                UiMailbox.Outcome outcome = m_context.Mailbox.Wait(nextTick, out UiTask? task);
                if (outcome == UiMailbox.Outcome.Closed)
                {
                    break;
                }
                if (outcome == UiMailbox.Outcome.Task)
                {
                    Guarded("updating", () => task!(m_view, m_context));
                    // The interval may have changed; a tick that is due stays due.
                    long? next = NextTick();
                    if (nextTick is null || next is null || next < nextTick)
                    {
                        nextTick = next;
                    }
                }
                else
                {
                    Guarded("ticking", () => m_view.Tick(m_context));
                    nextTick = NextTick();
                }
            }
            Guarded("closing", () => m_view.Close(m_context));
            m_context.ReleaseAdapters();
        }
        finally
        {
            m_locale.Leave();
            m_locale.Free();
        }
    }

    private long? NextTick() => m_view.TickInterval is int interval ? Environment.TickCount64 + interval : null;

    // Nothing may leave the UI thread: what a view lets escape is reported and the UI goes on.
    private void Guarded(string doing, Action step)
    {
        try
        {
            step();
        }
        catch (Exception error)
        {
            m_context.PrintError($"error while {doing}: {Terminal.Printable(error.Message, m_context.Style)}");
        }
    }
}

/// <summary>
/// The hosted UI behind each public UI class, over a view that takes updates of type
/// <typeparamref name="TUpdate"/>. The parsers run on the caller's thread and raise
/// <see cref="ArgumentException"/> for data they refuse, so that the caller learns of it.
/// StartUI starts the UI thread, in the locale of the calling thread, and returns; a second
/// StartUI while the UI runs is refused. UpdateUI returns once the update is shown and its events
/// are raised; StopUI once the UI thread has closed the view, raised its last events, disposed of
/// the adapters and ended. Called from the UI's own thread (inside an event), UpdateUI and StopUI
/// only queue their work.
/// WARNING: a UI that the runtime reclaims while running is closed by its finalizer, which cannot
/// wait for the UI thread; Dispose stops it as StopUI does.
/// </summary>
internal sealed class TerminalManagedUI<TUpdate>(
    string prefix, Func<string, UiView<TUpdate>> createView, Func<string, TUpdate> parseUpdate) : IDisposable
{
    private readonly object m_lock = new();
    private UiSession? m_session;
    private bool m_disposed;

    ~TerminalManagedUI() => m_session?.Close();

    /// <summary>Refused data and a refused start dispose of both adapters before raising, so the
    /// host objects inside are deleted before the host's StartUI returns.</summary>
    public void StartUI(IKivManagedUICallback? callbackHandler, string? data, IKivCameraProvider? cameraProvider)
    {
        var context = new UiContext(prefix, Terminal.CurrentStyle(), callbackHandler, cameraProvider, new UiMailbox());
        try
        {
            UiView<TUpdate> view = createView(Terminal.WellFormed(data ?? ""));
            lock (m_lock)
            {
                ObjectDisposedException.ThrowIf(m_disposed, this);
                if (m_session is not null)
                {
                    throw new InvalidOperationException("The UI is already running; call StopUI first.");
                }
                InheritedLocale locale = InheritedLocale.OfCallingThread();
                try
                {
                    m_session = UiSession.Start(view, context, locale, prefix + " UI");
                }
                catch
                {
                    locale.Free();
                    throw;
                }
            }
        }
        catch
        {
            context.ReleaseAdapters();
            throw;
        }
    }

    public void StopUI()
    {
        UiSession? session;
        lock (m_lock)
        {
            session = m_session;
        }
        if (session is null)
        {
            return;
        }
        session.Close();
        session.Join();
        lock (m_lock)
        {
            if (m_session == session)
            {
                m_session = null;
            }
        }
    }

    public void UpdateUI(string? data)
    {
        TUpdate update = parseUpdate(Terminal.WellFormed(data ?? ""));
        UiSession? session;
        lock (m_lock)
        {
            session = m_session;
        }
        bool accepted = session is not null &&
                        session.Invoke((view, context) => ((UiView<TUpdate>)view).Update(update, context));
        if (!accepted)
        {
            throw new InvalidOperationException("The UI is not running; call StartUI first.");
        }
    }

    /// <summary>Stops the UI as <see cref="StopUI"/> does; the UI cannot be started again.</summary>
    public void Dispose()
    {
        lock (m_lock)
        {
            m_disposed = true;
        }
        StopUI();
        GC.SuppressFinalize(this);
    }
}
