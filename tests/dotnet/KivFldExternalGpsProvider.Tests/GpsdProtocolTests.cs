// The GPS component's reading of gpsd's protocol and of its own settings.
namespace KivFldExternalGpsProvider.Tests;

public sealed class GpsdProtocolTests
{
    public static TheoryData<string, string, string[]> ValidRequests => new()
    {
        { "one command", "?VERSION;", ["VERSION", "?VERSION;"] },
        { "missing semicolon added", "?POLL", ["POLL", "?POLL;"] },
        { "surrounding blanks and newline dropped", "  ?POLL;\r\n", ["POLL", "?POLL;"] },
        { "lower-case name", "?version;", ["VERSION", "?version;"] },
        { "json argument", """?WATCH={"enable":true,"json":true};""", ["WATCH", """?WATCH={"enable":true,"json":true};"""] },
        { "semicolon inside a json string stays", """?DEVICE={"path":"/dev/a;b"};""", ["DEVICE", """?DEVICE={"path":"/dev/a;b"};"""] },
        { "escaped quote inside a json string", """?DEVICE={"path":"a\";b"};""", ["DEVICE", """?DEVICE={"path":"a\";b"};"""] },
        { "several commands", """?WATCH={"enable":true};?POLL;""", ["WATCH", """?WATCH={"enable":true};""", "POLL", "?POLL;"] },
        { "commands on lines", "?VERSION\n?DEVICES\n", ["VERSION", "?VERSION;", "DEVICES", "?DEVICES;"] },
    };

    [Theory]
    [MemberData(nameof(ValidRequests))]
    public void RequestIsSplitIntoTerminatedCommands(string name, string request, string[] namesAndTexts)
    {
        _ = name;
        IReadOnlyList<GpsdCommand> commands = GpsdProtocol.SplitRequest(request);
        Assert.Equal(namesAndTexts, commands.SelectMany(command => new[] { command.Name, command.Text }));
    }

    public static TheoryData<string, string, string> RejectedRequests => new()
    {
        { "empty", "", "The request is empty; gpsd requests look like ?VERSION;" },
        { "only blanks", " \r\n ", "The request is empty; gpsd requests look like ?VERSION;" },
        { "no question mark", "VERSION;", "'VERSION;' is not a gpsd request; requests start with '?', as in ?VERSION;" },
        { "device write", "!/dev/ttyS0=B5620600", "'!/dev/ttyS0=B5620600' is not a gpsd request; requests start with '?', as in ?VERSION;" },
        { "garbage after a good command", "?POLL; hello", "'hello' is not a gpsd request; requests start with '?', as in ?VERSION;" },
        { "no name", "?;", "'?;' names no gpsd command; requests look like ?VERSION;" },
        { "long text shortened", new string('x', 60), $"'{new string('x', 40)}...' is not a gpsd request; requests start with '?', as in ?VERSION;" },
    };

    [Theory]
    [MemberData(nameof(RejectedRequests))]
    public void RequestThatIsNoGpsdRequestIsRefusedNamingTheText(string name, string request, string message)
    {
        _ = name;
        var error = Assert.Throws<ArgumentException>(() => GpsdProtocol.SplitRequest(request));
        Assert.Equal(message, error.Message);
    }

    [Theory]
    [InlineData("""{"class":"VERSION","release":"3.22"}""", "VERSION")]
    [InlineData("""{"class":"POLL","tpv":[{"class":"TPV"}]}""", "POLL")]
    [InlineData("""{"tpv":[{"class":"TPV"}],"class":"POLL"}""", "POLL")]
    [InlineData("$GPGGA,120000.00,4808.1230,N*62", "")]
    [InlineData("", "")]
    [InlineData("""{"release":"3.22"}""", "")]
    [InlineData("""{"class":"TPV","lat":48.1""", "")]
    [InlineData("""{"class":3}""", "")]
    public void LineGivesItsTopLevelClassOrNothing(string line, string expected)
    {
        Assert.Equal(expected, GpsdProtocol.ReplyClass(line));
    }

    [Theory]
    [InlineData("POLL", "POLL", false, true)]
    [InlineData("TPV", "POLL", true, false)]
    [InlineData("SKY", "POLL", true, false)]
    [InlineData("DEVICES", "WATCH", false, false)]
    [InlineData("WATCH", "WATCH", false, true)]
    [InlineData("DEVICE", "WATCH", true, false)]
    [InlineData("DEVICE", "DEVICE", false, true)]
    [InlineData("ERROR", "FOO", false, true)]
    [InlineData("", "POLL", true, false)]
    [InlineData("VERSION", "VERSION", false, true)]
    public void ClassIsAReplyOrAStreamedReport(string replyClass, string command, bool streamed, bool ends)
    {
        Assert.Equal(streamed, GpsdProtocol.IsStreamedReport(replyClass, command));
        Assert.Equal(ends, GpsdProtocol.EndsReply(replyClass, command));
    }
}

public sealed class GpsdSettingsTests
{
    private static GpsdSettings Load(Dictionary<string, string> environment) =>
        GpsdSettings.Load(name => environment.GetValueOrDefault(name));

    [Fact]
    public void NothingSetGivesTheDefaults()
    {
        Assert.Equal(new GpsdSettings("localhost", 2947, TimeSpan.FromMilliseconds(5000)), Load([]));
    }

    [Fact]
    public void EveryVariableIsRead()
    {
        var environment = new Dictionary<string, string>
        {
            ["KIVFLD_GPSD_HOST"] = "gps.example.org",
            ["KIVFLD_GPSD_PORT"] = "12947",
            ["KIVFLD_GPSD_TIMEOUT_MS"] = "250",
        };
        Assert.Equal(new GpsdSettings("gps.example.org", 12947, TimeSpan.FromMilliseconds(250)), Load(environment));
    }

    [Fact]
    public void EmptyVariablesGiveTheDefaults()
    {
        var environment = new Dictionary<string, string>
        {
            ["KIVFLD_GPSD_HOST"] = "",
            ["KIVFLD_GPSD_PORT"] = "",
            ["KIVFLD_GPSD_TIMEOUT_MS"] = "",
        };
        Assert.Equal(GpsdSettings.Default, Load(environment));
    }

    [Theory]
    [InlineData("KIVFLD_GPSD_PORT", "0", "KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not '0'.")]
    [InlineData("KIVFLD_GPSD_PORT", "65536", "KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not '65536'.")]
    [InlineData("KIVFLD_GPSD_PORT", "gpsd", "KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not 'gpsd'.")]
    [InlineData("KIVFLD_GPSD_PORT", " 80", "KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not ' 80'.")]
    [InlineData("KIVFLD_GPSD_PORT", "+80", "KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not '+80'.")]
    [InlineData("KIVFLD_GPSD_TIMEOUT_MS", "-5", "KIVFLD_GPSD_TIMEOUT_MS must be a number of milliseconds from 1 to 600000, not '-5'.")]
    [InlineData("KIVFLD_GPSD_TIMEOUT_MS", "600001", "KIVFLD_GPSD_TIMEOUT_MS must be a number of milliseconds from 1 to 600000, not '600001'.")]
    public void BadValueIsRefusedNamingTheVariable(string name, string value, string message)
    {
        var error = Assert.Throws<ArgumentException>(() => Load(new Dictionary<string, string> { [name] = value }));
        Assert.Equal(message, error.Message);
    }
}
