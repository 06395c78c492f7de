// A loopback server that plays gpsd by script, one script per accepted connection.
using System.Net;
using System.Net.Sockets;
using System.Text;

namespace KivFldExternalGpsProvider.Tests;

/// <summary>One accepted connection, seen from the server's side. Every wait is bounded (10 s).</summary>
public sealed class Peer(Socket socket)
{
    private static readonly TimeSpan Wait = TimeSpan.FromSeconds(10);

    public void Send(string line) => socket.Send(Encoding.UTF8.GetBytes(line + "\r\n"));

    /// <summary>The next request up to and including ';', or "" when the client closed or 10 s passed.</summary>
    public string ReadRequest()
    {
        var request = new StringBuilder();
        var one = new byte[1];
        while (request.Length == 0 || request[^1] != ';')
        {
            if (!socket.Poll(Wait, SelectMode.SelectRead) || socket.Receive(one) != 1)
            {
                return "";
            }
            request.Append((char)one[0]);
        }
        return request.ToString();
    }

    /// <summary>Waits (at most 10 s) until the client closes its end.</summary>
    public void WaitForClose()
    {
        var one = new byte[1];
        while (socket.Poll(Wait, SelectMode.SelectRead) && socket.Receive(one) == 1)
        {
        }
    }
}

/// <summary>Runs its scripts on a thread of its own, one per connection in order; gives up
/// waiting for a connection after 10 s.</summary>
public sealed class ScriptedGpsd : IDisposable
{
    private readonly TcpListener m_listener = new(IPAddress.Loopback, 0);
    private readonly Thread m_thread;
    private int m_finished;

    public ScriptedGpsd(params Action<Peer>[] scripts)
    {
        m_listener.Start();
        Port = ((IPEndPoint)m_listener.LocalEndpoint).Port;
        m_thread = new Thread(() =>
        {
            foreach (Action<Peer> script in scripts)
            {
                if (!m_listener.Server.Poll(TimeSpan.FromSeconds(10), SelectMode.SelectRead))
                {
                    return;
                }
                using Socket socket = m_listener.AcceptSocket();
                // gpsd writes whole lines at once; without this, Nagle's algorithm and delayed
                // ACKs would hold every second line back.
                socket.NoDelay = true;
                try
                {
                    script(new Peer(socket));
                }
                catch (SocketException)
                {
                    // The client went away mid-script; the test sees what it saw.
                }
                Interlocked.Increment(ref m_finished);
            }
        })
        { IsBackground = true };
        m_thread.Start();
    }

    public int Port { get; }

    /// <summary>How many scripts have run to their end.</summary>
    public int Finished => Volatile.Read(ref m_finished);

    internal GpsdSettings Settings(int timeoutMilliseconds = 5000) =>
        new("127.0.0.1", Port, TimeSpan.FromMilliseconds(timeoutMilliseconds));

    public void Dispose()
    {
        m_thread.Join(TimeSpan.FromSeconds(30));
        m_listener.Stop();
    }

    /// <summary>A loopback port that nothing listens on (just now).</summary>
    public static int UnusedLoopbackPort()
    {
        var probe = new TcpListener(IPAddress.Loopback, 0);
        probe.Start();
        int port = ((IPEndPoint)probe.LocalEndpoint).Port;
        probe.Stop();
        return port;
    }
}
