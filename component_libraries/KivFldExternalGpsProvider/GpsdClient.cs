// A gpsd client over TCP: connect with a bounded wait, read the greeting, send requests and sort
// the lines that come back into replies and streamed reports.
using System.Diagnostics;
using System.Net;
using System.Net.Sockets;
using System.Text;

namespace KivFldExternalGpsProvider;

/// <summary>
/// One connection to gpsd, opened on first use and kept, so that a watch a request enables stays
/// on for the next request. Calls are serialised; every wait is bounded by the timeout setting.
/// </summary>
internal sealed class GpsdClient : IDisposable
{
    // gpsd's longest objects (POLL with a full sky view) are a few kilobytes.
    private const int MaxLineLength = 1 << 20;

    private readonly Func<GpsdSettings> m_settingsSource;
    private readonly object m_lock = new();
    private readonly byte[] m_chunk = new byte[8192];
    private GpsdSettings m_settings = GpsdSettings.Default;
    private Socket? m_socket;
    private readonly List<byte> m_pending = new();  // received bytes not yet split into lines
    private string? m_watch;  // the last ?WATCH sent, replayed after a reconnect

    /// <param name="settings">Read each time the client connects.</param>
    public GpsdClient(Func<GpsdSettings> settings) => m_settingsSource = settings;

    public void Dispose()
    {
        lock (m_lock)
        {
            Disconnect();
        }
    }

    /// <summary>
    /// Sends <paramref name="request"/> (one or more '?' commands) and returns gpsd's reply to
    /// each command: the reply's lines without streamed reports, up to and including the object
    /// of the command's class (or an ERROR), joined by '\n'. Connects first if needed: reads
    /// gpsd's VERSION greeting and, after a lost connection, sends the last ?WATCH again so the
    /// session goes on as the caller left it. Throws ArgumentException for a request that is not
    /// a gpsd request and IOException when gpsd cannot be reached, closes the connection, or does
    /// not answer within the timeout (the connection is then dropped).
    /// </summary>
    public string Exchange(string request)
    {
        IReadOnlyList<GpsdCommand> commands = GpsdProtocol.SplitRequest(request);
        lock (m_lock)
        {
            DropStreamedReports();
            if (m_socket is null)
            {
                Connect();
            }
            long deadline = Deadline();
            SendAll(string.Concat(commands.Select(command => command.Text)), deadline);
            var answer = new StringBuilder();
            foreach (GpsdCommand command in commands)
            {
                if (answer.Length > 0)
                {
                    answer.Append('\n');
                }
                answer.Append(ReadReply(command, deadline));
                if (command.Name == "WATCH")
                {
                    m_watch = command.Text;
                }
            }
            return answer.ToString();
        }
    }

    // Drops what a watch streamed since the last request; notices a connection gpsd has closed.
    private void DropStreamedReports()
    {
        while (m_socket is not null)
        {
            try
            {
                if (m_socket.Available > 0)
                {
                    Append(m_socket.Receive(m_chunk));
                    // Keep only an unfinished last line: its rest is still to come.
                    int last = m_pending.LastIndexOf((byte)'\n');
                    m_pending.RemoveRange(0, last + 1);
                    continue;
                }
                // Readable with nothing to read: closed by gpsd.
                if (m_socket.Poll(TimeSpan.Zero, SelectMode.SelectRead) && m_socket.Available == 0)
                {
                    Disconnect();
                }
            }
            catch (SocketException)
            {
                Disconnect();
            }
            break;
        }
    }

    private long Deadline() => Stopwatch.GetTimestamp() + (long)(m_settings.Timeout.TotalSeconds * Stopwatch.Frequency);

    private static TimeSpan Remaining(long deadline)
    {
        TimeSpan left = Stopwatch.GetElapsedTime(Stopwatch.GetTimestamp(), deadline);
        return left > TimeSpan.Zero ? left : TimeSpan.Zero;
    }

    private string Endpoint()
    {
        string host = m_settings.Host.Contains(':', StringComparison.Ordinal) ? $"[{m_settings.Host}]" : m_settings.Host;
        return $"{host}:{m_settings.Port}";
    }

    private long TimeoutMilliseconds => (long)m_settings.Timeout.TotalMilliseconds;

    private void Connect()
    {
        m_settings = m_settingsSource();
        long deadline = Deadline();

        IPAddress[] addresses;
        using (var resolving = new CancellationTokenSource(Remaining(deadline)))
        {
            try
            {
                addresses = Dns.GetHostAddressesAsync(m_settings.Host, resolving.Token).GetAwaiter().GetResult();
            }
            catch (SocketException error)
            {
                throw new IOException($"Could not find the gpsd host {m_settings.Host}: {error.Message}.", error);
            }
            catch (OperationCanceledException error)
            {
                throw new IOException(
                    $"Could not find the gpsd host {m_settings.Host} within {TimeoutMilliseconds} ms.", error);
            }
        }
        string lastError = "No address";
        foreach (IPAddress address in addresses)
        {
            var socket = new Socket(address.AddressFamily, SocketType.Stream, ProtocolType.Tcp) { NoDelay = true };
            using var connecting = new CancellationTokenSource(Remaining(deadline));
            try
            {
                socket.ConnectAsync(new IPEndPoint(address, m_settings.Port), connecting.Token)
                    .AsTask().GetAwaiter().GetResult();
                m_socket = socket;
                break;
            }
            catch (SocketException error)
            {
                lastError = error.Message;
            }
            catch (OperationCanceledException)
            {
                lastError = "Connection timed out";
            }
            socket.Dispose();
        }
        if (m_socket is null)
        {
            throw new IOException($"Could not connect to gpsd at {Endpoint()}: {lastError}.");
        }

        // gpsd greets every client with its VERSION object before anything else.
        string greeting = ReadLine(deadline, "a greeting");
        if (GpsdProtocol.ReplyClass(greeting) != "VERSION")
        {
            Fail($"The server at {Endpoint()} did not greet like gpsd: '{(greeting.Length > 80 ? greeting[..80] : greeting)}'.");
        }
        if (m_watch is not null)
        {
            var watch = new GpsdCommand("WATCH", m_watch);
            long watchDeadline = Deadline();
            SendAll(watch.Text, watchDeadline);
            ReadReply(watch, watchDeadline);
        }
    }

    private void Disconnect()
    {
        m_socket?.Dispose();
        m_socket = null;
        m_pending.Clear();
    }

    [System.Diagnostics.CodeAnalysis.DoesNotReturn]
    private void Fail(string message, Exception? cause = null)
    {
        Disconnect();
        throw new IOException(message, cause);
    }

    private void Append(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_pending.Add(m_chunk[i]);
        }
    }

    // The next line, CR LF removed; `awaited` ("a greeting", "an answer to ?POLL;") words errors.
    private string ReadLine(long deadline, string awaited)
    {
        while (true)
        {
            int newline = m_pending.IndexOf((byte)'\n');
            if (newline >= 0)
            {
                int length = newline > 0 && m_pending[newline - 1] == '\r' ? newline - 1 : newline;
                string line = Encoding.UTF8.GetString(m_pending.GetRange(0, length).ToArray());
                m_pending.RemoveRange(0, newline + 1);
                return line;
            }
            if (m_pending.Count > MaxLineLength)
            {
                Fail($"gpsd at {Endpoint()} sent a line longer than {MaxLineLength} bytes.");
            }
            int count;
            try
            {
                TimeSpan remaining = Remaining(deadline);
                if (remaining == TimeSpan.Zero || !m_socket!.Poll(remaining, SelectMode.SelectRead))
                {
                    Fail($"No {awaited[(awaited.IndexOf(' ', StringComparison.Ordinal) + 1)..]} from gpsd at {Endpoint()} within {TimeoutMilliseconds} ms.");
                }
                count = m_socket.Receive(m_chunk);
            }
            catch (SocketException error)
            {
                Fail($"Lost the connection to gpsd at {Endpoint()} waiting for {awaited}: {error.Message}.", error);
                throw;  // not reached
            }
            if (count == 0)
            {
                Fail($"The connection to gpsd at {Endpoint()} closed before {awaited} arrived.");
            }
            Append(count);
        }
    }

    private string ReadReply(GpsdCommand command, long deadline)
    {
        string awaited = "an answer to " + command.Text;
        var reply = new StringBuilder();
        while (true)
        {
            string line = ReadLine(deadline, awaited);
            if (line.Length == 0)
            {
                continue;
            }
            string replyClass = GpsdProtocol.ReplyClass(line);
            if (GpsdProtocol.IsStreamedReport(replyClass, command.Name))
            {
                continue;
            }
            if (reply.Length > 0)
            {
                reply.Append('\n');
            }
            reply.Append(line);
            if (GpsdProtocol.EndsReply(replyClass, command.Name))
            {
                return reply.ToString();
            }
        }
    }

    private void SendAll(string text, long deadline)
    {
        byte[] bytes = Encoding.UTF8.GetBytes(text);
        int sent = 0;
        while (sent < bytes.Length)
        {
            TimeSpan remaining = Remaining(deadline);
            try
            {
                if (remaining == TimeSpan.Zero || !m_socket!.Poll(remaining, SelectMode.SelectWrite))
                {
                    Fail($"gpsd at {Endpoint()} took no request within {TimeoutMilliseconds} ms.");
                }
                // Writable means some room, not room for everything: bound the rest too.
                m_socket.SendTimeout = (int)Math.Clamp(Math.Ceiling(remaining.TotalMilliseconds), 1, int.MaxValue);
                sent += m_socket.Send(bytes, sent, bytes.Length - sent, SocketFlags.None);
            }
            catch (SocketException error)
            {
                Fail($"Could not send {text} to gpsd at {Endpoint()}: {error.Message}.", error);
            }
        }
    }
}
