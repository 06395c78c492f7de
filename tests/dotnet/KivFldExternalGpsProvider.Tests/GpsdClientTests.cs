// The GPS component against a scripted gpsd on loopback: framing of answers, errors, reconnects,
// and the component class on top of the client.
namespace KivFldExternalGpsProvider.Tests;

public sealed class GpsdClientTests
{
    internal const string Banner = """{"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14}""";
    private const string WatchReply = """{"class":"WATCH","enable":true,"json":true,"nmea":false}""";
    private const string Devices = """{"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/pts/1"}]}""";
    private const string Device = """{"class":"DEVICE","path":"/dev/pts/1","driver":"NMEA0183"}""";
    private const string Tpv = """{"class":"TPV","device":"/dev/pts/1","mode":3,"lat":48.135383333,"lon":11.576116667}""";
    private const string Sky = """{"class":"SKY","device":"/dev/pts/1","hdop":0.90}""";
    private const string Poll = """{"class":"POLL","active":1,"tpv":[{"class":"TPV","mode":3,"lat":48.135383333}]}""";
    private const string WatchRequest = """?WATCH={"enable":true,"json":true};""";

    private static void AnswerOneVersion(Peer peer)
    {
        peer.Send(Banner);
        peer.ReadRequest();
        peer.Send(Banner);
        peer.WaitForClose();
    }

    [Fact]
    public void VersionRequestIsAnsweredAfterTheGreeting()
    {
        var log = new List<string>();
        using (var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            log.Add(peer.ReadRequest());
            peer.Send(Banner);
            peer.WaitForClose();
        }))
        {
            using var client = new GpsdClient(() => gpsd.Settings());
            Assert.Equal(Banner, client.Exchange("?VERSION;"));
        }
        Assert.Equal(["?VERSION;"], log);
    }

    [Fact]
    public void WatchThenPollAnswerOnlyTheRepliesWithoutStreamedReports()
    {
        var log = new List<string>();
        using (var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            log.Add(peer.ReadRequest());
            peer.Send(Devices);
            peer.Send(WatchReply);
            peer.Send(Device);  // streamed after the reply; the next request must not see these
            peer.Send(Tpv);
            log.Add(peer.ReadRequest());
            peer.Send(Tpv);
            peer.Send("$GPGGA,120000.00,4808.1230,N,01134.5670,E,1,08,0.9,519.5,M,47.0,M,,*62");
            peer.Send(Sky);
            peer.Send(Poll);
            peer.Send(Tpv);
            peer.WaitForClose();
        }))
        {
            using var client = new GpsdClient(() => gpsd.Settings());
            Assert.Equal(Devices + "\n" + WatchReply, client.Exchange(WatchRequest));
            Assert.Equal(Poll, client.Exchange("?POLL;"));
        }
        Assert.Equal([WatchRequest, "?POLL;"], log);
    }

    [Fact]
    public void SeveralCommandsInOneRequestAreAnsweredInOrder()
    {
        const string Error = """{"class":"ERROR","message":"Unrecognized request '?FOO;'"}""";
        using var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            peer.ReadRequest();
            peer.ReadRequest();
            peer.ReadRequest();
            peer.Send(Devices);
            peer.Send(WatchReply);
            peer.Send(Tpv);
            peer.Send(Error);
            peer.Send(Poll);
            peer.WaitForClose();
        });
        using var client = new GpsdClient(() => gpsd.Settings());
        Assert.Equal($"{Devices}\n{WatchReply}\n{Error}\n{Poll}", client.Exchange(WatchRequest + "?FOO;?POLL;"));
    }

    [Fact]
    public void UnterminatedRequestIsSentWithASemicolon()
    {
        var log = new List<string>();
        using (var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            log.Add(peer.ReadRequest());
            peer.Send(Banner);
            peer.WaitForClose();
        }))
        {
            using var client = new GpsdClient(() => gpsd.Settings());
            Assert.Equal(Banner, client.Exchange("?VERSION\n"));
        }
        Assert.Equal(["?VERSION;"], log);
    }

    [Fact]
    public void SilentServerGivesAnIOExceptionAfterTheTimeout()
    {
        using var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            peer.ReadRequest();
            peer.WaitForClose();
        });
        using var client = new GpsdClient(() => gpsd.Settings(1000));
        var error = Assert.Throws<IOException>(() => client.Exchange("?POLL;"));
        Assert.Equal($"No answer to ?POLL; from gpsd at 127.0.0.1:{gpsd.Port} within 1000 ms.", error.Message);
    }

    [Fact]
    public void SilentServerGivesAnIOExceptionWithoutAGreeting()
    {
        using var gpsd = new ScriptedGpsd(peer => peer.WaitForClose());
        using var client = new GpsdClient(() => gpsd.Settings(1000));
        var error = Assert.Throws<IOException>(() => client.Exchange("?VERSION;"));
        Assert.Equal($"No greeting from gpsd at 127.0.0.1:{gpsd.Port} within 1000 ms.", error.Message);
    }

    [Fact]
    public void ServerClosingBeforeTheAnswerGivesAnIOExceptionSayingSo()
    {
        using var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            peer.ReadRequest();
            peer.Send(Tpv);
        });
        using var client = new GpsdClient(() => gpsd.Settings());
        var error = Assert.Throws<IOException>(() => client.Exchange("?POLL;"));
        Assert.Equal($"The connection to gpsd at 127.0.0.1:{gpsd.Port} closed before an answer to ?POLL; arrived.", error.Message);
    }

    [Fact]
    public void ServerThatIsNotGpsdIsRefusedQuotingItsGreeting()
    {
        using var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send("220 mail.example.org ESMTP");
            peer.WaitForClose();
        });
        using var client = new GpsdClient(() => gpsd.Settings());
        var error = Assert.Throws<IOException>(() => client.Exchange("?VERSION;"));
        Assert.Equal($"The server at 127.0.0.1:{gpsd.Port} did not greet like gpsd: '220 mail.example.org ESMTP'.", error.Message);
    }

    [Fact]
    public void NothingListeningGivesAnIOExceptionNamingTheEndpoint()
    {
        int port = ScriptedGpsd.UnusedLoopbackPort();
        using var client = new GpsdClient(() => new GpsdSettings("127.0.0.1", port, TimeSpan.FromSeconds(2)));
        var error = Assert.Throws<IOException>(() => client.Exchange("?VERSION;"));
        Assert.Equal($"Could not connect to gpsd at 127.0.0.1:{port}: Connection refused.", error.Message);
    }

    [Fact]
    public void LostConnectionIsReopenedAndTheWatchResumed()
    {
        var log = new List<string>();
        using (var gpsd = new ScriptedGpsd(
            peer =>
            {
                peer.Send(Banner);
                lock (log)
                {
                    log.Add(peer.ReadRequest());
                }
                peer.Send(Devices);
                peer.Send(WatchReply);
            },
            peer =>
            {
                peer.Send(Banner);
                lock (log)
                {
                    log.Add(peer.ReadRequest());
                }
                peer.Send(Devices);
                peer.Send(WatchReply);
                lock (log)
                {
                    log.Add(peer.ReadRequest());
                }
                peer.Send(Poll);
                peer.WaitForClose();
            }))
        {
            using var client = new GpsdClient(() => gpsd.Settings());
            Assert.Equal(Devices + "\n" + WatchReply, client.Exchange(WatchRequest));
            for (int i = 0; i < 500 && gpsd.Finished < 1; ++i)
            {
                Thread.Sleep(10);
            }
            Assert.Equal(1, gpsd.Finished);  // the first connection is closed by now
            Assert.Equal(Poll, client.Exchange("?POLL;"));
        }
        Assert.Equal([WatchRequest, WatchRequest, "?POLL;"], log);
    }

    [Fact]
    public async Task TwoThreadsSharingAClientGetEveryAnswerWhole()
    {
        const int PerThread = 25;
        using var gpsd = new ScriptedGpsd(peer =>
        {
            peer.Send(Banner);
            for (string request; (request = peer.ReadRequest()).Length != 0;)
            {
                peer.Send(Tpv);
                peer.Send(request == "?POLL;" ? Poll : Banner);
            }
        });
        using var client = new GpsdClient(() => gpsd.Settings());
        int Run(string request, string expected) =>
            Enumerable.Range(0, PerThread).Count(_ => client.Exchange(request) == expected);
        Task<int> versions = Task.Factory.StartNew(() => Run("?VERSION;", Banner), TaskCreationOptions.LongRunning);
        Task<int> polls = Task.Factory.StartNew(() => Run("?POLL;", Poll), TaskCreationOptions.LongRunning);
        Assert.Equal(PerThread, await versions);
        Assert.Equal(PerThread, await polls);
    }

    // The component class, with its settings from a given environment.
    private static KivFldExternalGpsProvider Component(int port) =>
        new(new Dictionary<string, string>
        {
            ["KIVFLD_GPSD_HOST"] = "127.0.0.1",
            ["KIVFLD_GPSD_PORT"] = port.ToString(System.Globalization.CultureInfo.InvariantCulture),
            ["KIVFLD_GPSD_TIMEOUT_MS"] = "3000",
        }.GetValueOrDefault);

    [Fact]
    public void ComponentAnswersGpsdsReply()
    {
        using var gpsd = new ScriptedGpsd(AnswerOneVersion);
        using KivFldExternalGpsProvider component = Component(gpsd.Port);
        Assert.Equal(Banner, component.Invoke("?VERSION;"));
    }

    [Fact]
    public void ComponentRefusesANullOrEmptyRequest()
    {
        using KivFldExternalGpsProvider component = Component(ScriptedGpsd.UnusedLoopbackPort());
        var missing = Assert.Throws<ArgumentNullException>(() => component.Invoke(null!));
        Assert.Equal("request", missing.ParamName);
        var empty = Assert.Throws<ArgumentException>(() => component.Invoke(""));
        Assert.Equal("The request is empty; gpsd requests look like ?VERSION;", empty.Message);
    }

    [Fact]
    public void ComponentRefusesABadPortSettingNamingTheVariable()
    {
        using var component = new KivFldExternalGpsProvider(
            new Dictionary<string, string> { ["KIVFLD_GPSD_PORT"] = "twenty" }.GetValueOrDefault);
        var error = Assert.Throws<ArgumentException>(() => component.Invoke("?VERSION;"));
        Assert.Equal("KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not 'twenty'.", error.Message);
    }

    [Fact]
    public void ComponentReadsTheSettingsAgainOnTheNextConnection()
    {
        using var gpsd = new ScriptedGpsd(AnswerOneVersion);
        var environment = new Dictionary<string, string>
        {
            ["KIVFLD_GPSD_HOST"] = "127.0.0.1",
            ["KIVFLD_GPSD_PORT"] = ScriptedGpsd.UnusedLoopbackPort().ToString(System.Globalization.CultureInfo.InvariantCulture),
        };
        using var component = new KivFldExternalGpsProvider(name => environment.GetValueOrDefault(name));
        Assert.Throws<IOException>(() => component.Invoke("?VERSION;"));
        environment["KIVFLD_GPSD_PORT"] = gpsd.Port.ToString(System.Globalization.CultureInfo.InvariantCulture);
        Assert.Equal(Banner, component.Invoke("?VERSION;"));
    }

    [Fact]
    public void ComponentMadeByTheBridgeReadsTheProcessEnvironment()
    {
        using var gpsd = new ScriptedGpsd(AnswerOneVersion);
        // No other test reads the process environment: they all hand the component their own.
        NativeEnvironment.Set("KIVFLD_GPSD_HOST", "127.0.0.1");
        NativeEnvironment.Set("KIVFLD_GPSD_PORT", gpsd.Port.ToString(System.Globalization.CultureInfo.InvariantCulture));
        try
        {
            using var component = new KivFldExternalGpsProvider();
            Assert.Equal(Banner, component.Invoke("?VERSION;"));
        }
        finally
        {
            NativeEnvironment.Set("KIVFLD_GPSD_HOST", null);
            NativeEnvironment.Set("KIVFLD_GPSD_PORT", null);
        }
    }
}
