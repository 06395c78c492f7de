// The e-mail component delivering by SMTP to a real server on loopback (aiosmtpd, started and
// ended by each test), the message checked with Python's e-mail parser.
using System.Globalization;
using KivFld.Testing;

namespace KivFldEmail.Tests;

public sealed class EmailSmtpTests : IDisposable
{
    private const string Subject = "Messbericht – Größe 📍";
    private const string Body = "Hallo,\n\nim Anhang der Bericht.\n.\nEine Zeile mit Punkt davor:\n.hidden\n";
    private const string BodyOnTheWire = "Hallo,\r\n\r\nim Anhang der Bericht.\r\n.\r\nEine Zeile mit Punkt davor:\r\n.hidden\r\n";

    private readonly TemporaryFolder m_folder = new();
    private readonly Dictionary<string, string> m_environment;
    private readonly EmailClient m_client;
    private readonly ChildProcess m_server;
    private readonly int m_port;

    public EmailSmtpTests()
    {
        m_environment = MailCheck.IsolatedEnvironment(m_folder.Path);
        m_client = MailCheck.Client(m_environment);
        ProcessResult probe = ChildProcess.Run([TestPaths.Python, "-c", "import aiosmtpd"], TimeSpan.FromSeconds(30));
        Assert.True(probe.ExitCode == 0, $"the SMTP tests need Debian's python3-aiosmtpd for {TestPaths.Python}:\n{probe.Output}");
        Directory.CreateDirectory(Received);
        m_server = new ChildProcess(
            [TestPaths.Python, Path.Combine(TestPaths.ComponentScripts, "smtp_sink.py"), Received, "--lifetime", "150"]);
        string? ready = m_server.ReadLine(TimeSpan.FromSeconds(30));
        if (ready is null || !ready.StartsWith("PORT ", StringComparison.Ordinal))
        {
            m_server.Dispose();  // Dispose is not called when the constructor fails
            Assert.Fail($"the SMTP server did not start:\n{m_server.Transcript}");
        }
        m_port = int.Parse(ready[5..], CultureInfo.InvariantCulture);
        m_environment["KIVFLD_SMTP_URL"] = $"smtp://127.0.0.1:{m_port}";
        m_environment["KIVFLD_SMTP_TIMEOUT"] = "20";
    }

    public void Dispose()
    {
        m_server.Dispose();
        m_folder.Dispose();
    }

    private string Received => m_folder["received"];

    // The sink writes a message's envelope before the message and renames the message into
    // place, so an .eml is complete; DATA has been answered before SendMail returns.
    private List<string> ReceivedMessages() =>
        m_folder.Names("received").Where(name => name.EndsWith(".eml", StringComparison.Ordinal))
            .Select(name => Path.Combine(Received, name)).ToList();

    private string MakeFile(string name, byte[] bytes) => m_folder.Write("files/" + name, bytes);

    private static ExpectedMail Expected(string subject, string body, params string[] to) =>
        new(MailCheck.SenderAddress, MailCheck.SenderName, to, subject, body, []);

    [Fact]
    public void ServerReceivesTheExactMessageWithItsAttachmentsAndEnvelope()
    {
        byte[] binary = Enumerable.Range(0, 1000).Select(i => (byte)((i * 37 + 11) % 256)).ToArray();
        string data = MakeFile("track.gpx", "<gpx version=\"1.1\"/>\n"u8.ToArray());
        string bytes = MakeFile("frame.raw", binary);
        string unicodeName = MakeFile("Straßenkarte 地图.bin", [1, 2, 3]);

        m_client.SendMail("anna@example.org, \"Berg, Bert\" <bert@example.org>", Subject, Body, [data, bytes, unicodeName]);

        string message = Assert.Single(ReceivedMessages());
        MailCheck.AssertDelivered(message, Expected(Subject, BodyOnTheWire, "anna@example.org", "bert@example.org") with
        {
            Attachments = [("track.gpx", data), ("frame.raw", bytes), ("Straßenkarte 地图.bin", unicodeName)],
            Envelope = Path.ChangeExtension(message, ".envelope.json"),
        });
        Assert.Empty(m_folder.Names("pickup"));  // SMTP configured: nothing goes to the pickup folder
    }

    [Fact]
    public void TwoMessagesBothArrive()
    {
        m_client.SendMail("anna@example.org", "First", "One\n", []);
        m_client.SendMail("anna@example.org", "Second", "Two\n", []);
        List<string> messages = ReceivedMessages();
        Assert.Equal(2, messages.Count);
        MailCheck.AssertDelivered(messages[0], Expected("First", "One\r\n", "anna@example.org"));
        MailCheck.AssertDelivered(messages[1], Expected("Second", "Two\r\n", "anna@example.org"));
    }

    [Fact]
    public void RefusedRecipientThrowsIOExceptionWithTheServersReplyAndLeavesTheClientUsable()
    {
        var error = Assert.Throws<IOException>(() => m_client.SendMail("nobody@refused.example", "Hi", "Body", []));
        Assert.StartsWith($"Could not send the message through smtp://127.0.0.1:{m_port}: ", error.Message, StringComparison.Ordinal);
        Assert.EndsWith("; the server's last reply was 550.", error.Message, StringComparison.Ordinal);
        Assert.Empty(ReceivedMessages());

        m_client.SendMail("anna@example.org", "Hi", "Body", []);
        Assert.Single(ReceivedMessages());
    }

    [Fact]
    public void OneRefusedRecipientAmongOthersSendsNothing()
    {
        Assert.Throws<IOException>(() => m_client.SendMail("anna@example.org; nobody@refused.example", "Hi", "Body", []));
        Assert.Empty(ReceivedMessages());
    }

    [Fact]
    public void ServerGoneThrowsIOExceptionNamingTheServer()
    {
        m_server.Stop();
        var error = Assert.Throws<IOException>(() => m_client.SendMail("anna@example.org", "Hi", "Body", []));
        Assert.Equal($"Could not send the message through smtp://127.0.0.1:{m_port}: could not connect (Connection refused).",
                     error.Message);
    }

    [Fact]
    public void CredentialsInTheUrlNeverAppearInTheError()
    {
        m_server.Stop();
        m_environment["KIVFLD_SMTP_URL"] = $"smtp://robot:hunter2@127.0.0.1:{m_port}";
        var error = Assert.Throws<IOException>(() => m_client.SendMail("anna@example.org", "Hi", "Body", []));
        Assert.DoesNotContain("hunter2", error.Message, StringComparison.Ordinal);
        Assert.DoesNotContain("robot", error.Message, StringComparison.Ordinal);
        Assert.StartsWith($"Could not send the message through smtp://127.0.0.1:{m_port}: ", error.Message, StringComparison.Ordinal);
    }

    public static TheoryData<string, string, string> Credentials => new()
    {
        { "user setting", "KIVFLD_SMTP_USER", "robot" },
        { "user in the url", "KIVFLD_SMTP_URL", "robot:hunter2@" },
    };

    [Theory]
    [MemberData(nameof(Credentials))]
    public void CredentialsAreNeverSentWithoutStartTls(string name, string variable, string value)
    {
        _ = name;
        // The sink offers no STARTTLS: with a user configured and no smtp_tls setting, nothing is sent.
        if (variable == "KIVFLD_SMTP_URL")
        {
            m_environment[variable] = $"smtp://{value}127.0.0.1:{m_port}";
        }
        else
        {
            m_environment[variable] = value;
            m_environment["KIVFLD_SMTP_PASSWORD"] = "hunter2";
        }
        var error = Assert.Throws<IOException>(() => m_client.SendMail("anna@example.org", "Hi", "Body", []));
        Assert.StartsWith($"Could not send the message through smtp://127.0.0.1:{m_port}: ", error.Message, StringComparison.Ordinal);
        Assert.Contains("STARTTLS", error.Message, StringComparison.Ordinal);
        Assert.DoesNotContain("hunter2", error.Message, StringComparison.Ordinal);
        Assert.Empty(ReceivedMessages());
    }

    [Fact]
    public void RequiredTlsWithoutStartTlsOnTheServerSendsNothing()
    {
        m_environment["KIVFLD_SMTP_TLS"] = "required";
        var error = Assert.Throws<IOException>(() => m_client.SendMail("anna@example.org", "Hi", "Body", []));
        Assert.Contains("STARTTLS", error.Message, StringComparison.Ordinal);
        Assert.Empty(ReceivedMessages());
    }
}
