// The GPS component against a real gpsd: gpsfake replays the NMEA log the repository ships on a
// loopback port, started and ended by each test.
using System.Globalization;
using System.Net.Sockets;
using System.Text.RegularExpressions;
using KivFld.Testing;

namespace KivFldExternalGpsProvider.Tests;

// gpsfake and its gpsd take the machine's attention while they start: alone, so that the timed
// tests of the scripted server do not run beside them.
[CollectionDefinition(nameof(GpsFakeTests), DisableParallelization = true)]
public sealed class GpsFakeCollection;

[Collection(nameof(GpsFakeTests))]
public sealed class GpsFakeTests : IDisposable
{
    // Where the log's receiver stands: 48 08.1230 N, 011 34.5670 E, 519.5 m above sea level.
    private const double Latitude = 48.0 + 8.1230 / 60.0;
    private const double Longitude = 11.0 + 34.5670 / 60.0;

    private readonly ChildProcess m_gpsfake;
    private readonly KivFldExternalGpsProvider m_provider;

    public GpsFakeTests()
    {
        string gpsfake = TestPaths.RequireTool("gpsfake", "gpsd-clients");
        int port = ScriptedGpsd.UnusedLoopbackPort();
        string portText = port.ToString(CultureInfo.InvariantCulture);
        // timeout(1) bounds gpsfake even if the test host dies before Dispose.
        m_gpsfake = new ChildProcess(
            ["timeout", "-k", "5", "150", gpsfake, "-q", "-c", "0.1", "-P", portText,
             Path.Combine(TestPaths.Data, "gps", "stationary_fix.nmea")]);
        if (!WaitForListener(port, TimeSpan.FromSeconds(30)))
        {
            m_gpsfake.Dispose();  // Dispose is not called when the constructor fails
            Assert.Fail($"gpsfake did not start listening on {port}:\n{m_gpsfake.Transcript}");
        }
        var environment = new Dictionary<string, string>
        {
            ["KIVFLD_GPSD_HOST"] = "127.0.0.1",
            ["KIVFLD_GPSD_PORT"] = portText,
            ["KIVFLD_GPSD_TIMEOUT_MS"] = "5000",
        };
        m_provider = new KivFldExternalGpsProvider(environment.GetValueOrDefault);
    }

    public void Dispose()
    {
        m_provider.Dispose();
        m_gpsfake.Dispose();
    }

    private bool WaitForListener(int port, TimeSpan limit)
    {
        DateTime end = DateTime.UtcNow + limit;
        while (DateTime.UtcNow < end && !m_gpsfake.HasExited)
        {
            try
            {
                using var probe = new TcpClient();
                probe.Connect("127.0.0.1", port);
                return true;
            }
            catch (SocketException)
            {
                Thread.Sleep(100);
            }
        }
        return false;
    }

    private static double? NumberAfter(string text, string key)
    {
        Match match = Regex.Match(text, $"\"{key}\":(-?[0-9.]+)");
        return match.Success ? double.Parse(match.Groups[1].Value, CultureInfo.InvariantCulture) : null;
    }

    [Fact]
    public void VersionIsGpsdsVersionObjectOfProtocol3()
    {
        string? answer = m_provider.Invoke("?VERSION;");
        Assert.Matches("""^\{"class":"VERSION","release":"[^"]+",.*"proto_major":3,.*\}$""", answer);
    }

    [Fact]
    public void WatchThenPollGiveAFixAtTheLogsPosition()
    {
        string watch = m_provider.Invoke("""?WATCH={"enable":true,"json":true};""")!;
        Assert.Matches("""(^|\n)\{"class":"WATCH","enable":true,"json":true""", watch);
        Assert.DoesNotContain("\"class\":\"TPV\"", watch, StringComparison.Ordinal);  // streamed reports are not part of it

        // gpsd needs a few sentences before it has a 3D fix; poll for at most 30 s. A report from
        // an RMC sentence alone has no altitude: wait for one after a GGA.
        string poll;
        DateTime end = DateTime.UtcNow + TimeSpan.FromSeconds(30);
        do
        {
            poll = m_provider.Invoke("?POLL;")!;
            if (poll.Contains("\"mode\":3", StringComparison.Ordinal) && poll.Contains("\"altMSL\"", StringComparison.Ordinal))
            {
                break;
            }
            Thread.Sleep(200);
        }
        while (DateTime.UtcNow < end);

        Assert.StartsWith("{\"class\":\"POLL\"", poll, StringComparison.Ordinal);
        Assert.DoesNotContain('\n', poll);  // one object
        Assert.Contains("\"mode\":3", poll, StringComparison.Ordinal);
        double? latitude = NumberAfter(poll, "lat");
        double? longitude = NumberAfter(poll, "lon");
        double? altitude = NumberAfter(poll, "altMSL");
        Assert.True(latitude is not null && longitude is not null && altitude is not null, poll);
        Assert.Equal(Latitude, latitude!.Value, 1e-6);
        Assert.Equal(Longitude, longitude!.Value, 1e-6);
        Assert.Equal(519.5, altitude!.Value, 1e-3);
    }

    [Fact]
    public void UnknownCommandGivesGpsdsErrorObject()
    {
        string answer = m_provider.Invoke("?NOSUCHTHING;")!;
        Assert.StartsWith("{\"class\":\"ERROR\",\"message\":\"Unrecognized request", answer, StringComparison.Ordinal);
        Assert.Contains("NOSUCHTHING", answer, StringComparison.Ordinal);
    }

    [Fact]
    public void StoppedGpsdGivesAnIOExceptionOnEveryLaterRequest()
    {
        Assert.NotEqual("", m_provider.Invoke("?VERSION;"));
        m_gpsfake.Stop();
        // The bridge turns the error into an empty answer.
        Assert.Throws<IOException>(() => m_provider.Invoke("?VERSION;"));
        Assert.Throws<IOException>(() => m_provider.Invoke("?VERSION;"));
    }
}
