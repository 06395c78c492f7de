// The e-mail component into its pickup folder, the messages checked with Python's e-mail parser,
// and the errors it throws before anything is written.
using KivFld.Testing;

namespace KivFldEmail.Tests;

public sealed class EmailPickupTests : IDisposable
{
    private const string Subject = "Grüße aus München – Bericht";
    private const string Body = "Hallo,\nanbei die Dateien.\n\nGrüße\n";
    private const string BodyOnTheWire = "Hallo,\r\nanbei die Dateien.\r\n\r\nGrüße\r\n";

    private readonly TemporaryFolder m_folder = new();
    private readonly Dictionary<string, string> m_environment;
    private readonly EmailClient m_client;

    public EmailPickupTests()
    {
        m_environment = MailCheck.IsolatedEnvironment(m_folder.Path);
        m_client = MailCheck.Client(m_environment);
    }

    public void Dispose() => m_folder.Dispose();

    private IReadOnlyList<string> Pickup() => m_folder.Names("pickup").Select(name => m_folder["pickup/" + name]).ToList();

    private string MakeFile(string name, byte[] bytes) => m_folder.Write("files/" + name, bytes);

    private static ExpectedMail Expected(string to, string subject = Subject, string body = BodyOnTheWire) =>
        new(MailCheck.SenderAddress, MailCheck.SenderName, [to], subject, body, []);

    private static byte[] AllBytes(int repeat) =>
        Enumerable.Range(0, 256 * repeat).Select(i => (byte)(i % 256)).ToArray();

    [Fact]
    public void MessageWithAttachmentsIsOneCompletePrivateFilePythonReadsByteForByte()
    {
        string binary = MakeFile("all-bytes.bin", AllBytes(3));
        string text = MakeFile("notes.txt", "line one\nline two\n"u8.ToArray());
        string unicodeName = MakeFile("Übersicht März.csv", "a;b\n1;2\n"u8.ToArray());
        string empty = MakeFile("empty.dat", []);

        m_client.SendMail("Anna Berg <anna@example.org>", Subject, Body, [binary, text, unicodeName, empty]);

        IReadOnlyList<string> files = Pickup();
        Assert.Single(files);  // exactly the message, no temporary file left
        Assert.EndsWith(".eml", files[0], StringComparison.Ordinal);
        Assert.False(Path.GetFileName(files[0]).StartsWith('.'));
        Assert.Equal(UnixFileMode.UserRead | UnixFileMode.UserWrite, File.GetUnixFileMode(files[0]));  // private to its owner
        MailCheck.AssertDelivered(files[0], Expected("anna@example.org") with
        {
            Attachments = [("all-bytes.bin", binary), ("notes.txt", text), ("Übersicht März.csv", unicodeName), ("empty.dat", empty)],
        });
    }

    [Fact]
    public void MessageWithoutAttachmentsIsASinglePartText()
    {
        m_client.SendMail("anna@example.org", Subject, Body, []);
        string file = Assert.Single(Pickup());
        Assert.Contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n", File.ReadAllText(file), StringComparison.Ordinal);
        MailCheck.AssertDelivered(file, Expected("anna@example.org"));
    }

    public static TheoryData<string, string, string, string> Texts => new()
    {
        { "plain ascii", "Weekly report", "Hello\n", "Hello\r\n" },
        { "long ascii subject folded", string.Join(' ', Enumerable.Repeat("word", 40)), "x\n", "x\r\n" },
        { "long utf-8 subject", string.Concat(Enumerable.Repeat("Größenänderung ", 12)).Trim(), "x\n", "x\r\n" },
        { "emoji", "Standort 📍 erreicht", "📍\n", "📍\r\n" },
        { "subject that looks encoded", "=?UTF-8?B?SGk=?= is not decoded", "x\n", "x\r\n" },
        { "CR and CRLF line breaks", "Hi", "a\rb\r\nc\n", "a\r\nb\r\nc\r\n" },
        { "no final line break", "Hi", "last line", "last line" },
        { "long line", "Hi", new string('x', 200) + "\n", new string('x', 200) + "\r\n" },
        { "dots, equals signs and trailing blanks", "Hi", ".\n.hidden\na=b \nend\t\n", ".\r\n.hidden\r\na=b \r\nend\t\r\n" },
        { "empty body", "Hi", "", "" },
        { "subject with blanks at both ends", "  lead and trail  ", "x\n", "x\r\n" },
        { "subject with a tab", "tab\there", "x\n", "x\r\n" },
        { "long word in the subject", new string('w', 1000), "x\n", "x\r\n" },
        { "subject that looks encoded and is long", "=?" + string.Concat(Enumerable.Repeat("äöü€", 30)), "x\n", "x\r\n" },
    };

    [Theory]
    [MemberData(nameof(Texts))]
    public void SubjectAndBodyArriveExactly(string name, string subject, string body, string bodyOnTheWire)
    {
        _ = name;
        m_client.SendMail("anna@example.org", subject, body, []);
        MailCheck.AssertDelivered(Assert.Single(Pickup()), Expected("anna@example.org", subject, bodyOnTheWire));
    }

    [Fact]
    public void SenderWithANonAsciiNameArrivesAsUnicode()
    {
        m_environment["KIVFLD_MAIL_FROM"] = "\"Prüfstand, Halle 3\" <tests@kivfld.example>";
        m_client.SendMail("Jürgen Groß <j@example.org>; b@example.org", "Hi", "x\n", []);
        MailCheck.AssertDelivered(Assert.Single(Pickup()), new ExpectedMail(
            MailCheck.SenderAddress, "Prüfstand, Halle 3", ["j@example.org", "b@example.org"], "Hi", "x\r\n", []));
    }

    [Fact]
    public void TwoMessagesAreTwoDistinctFiles()
    {
        m_client.SendMail("anna@example.org", Subject, Body, []);
        m_client.SendMail("bert@example.org", Subject, Body, []);
        IReadOnlyList<string> files = Pickup();
        Assert.Equal(2, files.Count);
        // Names do not tell the order apart within one second, so accept either assignment.
        bool annaFirst = File.ReadAllText(files[0]).Contains("To: anna@example.org", StringComparison.Ordinal);
        MailCheck.AssertDelivered(files[annaFirst ? 0 : 1], Expected("anna@example.org"));
        MailCheck.AssertDelivered(files[annaFirst ? 1 : 0], Expected("bert@example.org"));
    }

    [Fact]
    public void WithoutAPickupSettingMessagesGoUnderXdgStateHome()
    {
        m_environment.Remove("KIVFLD_MAIL_PICKUP_DIR");
        m_client.SendMail("anna@example.org", "Hi", "Body", []);
        Assert.Single(m_folder.Names("state/kivfld/mail-pickup"));
        Assert.False(Directory.Exists(m_folder["pickup"]));
    }

    [Fact]
    public void ClientMadeByTheBridgeReadsTheProcessEnvironment()
    {
        // No other test reads the process environment: they all hand the client their own.
        string[] names = ["XDG_CONFIG_HOME", "KIVFLD_EMAIL_CONFIG", "KIVFLD_SMTP_URL", "KIVFLD_MAIL_FROM", "KIVFLD_MAIL_PICKUP_DIR"];
        Dictionary<string, string?> saved = names.ToDictionary(name => name, NativeEnvironment.Get);
        try
        {
            NativeEnvironment.Set("XDG_CONFIG_HOME", m_folder["config"]);
            NativeEnvironment.Set("KIVFLD_EMAIL_CONFIG", null);
            NativeEnvironment.Set("KIVFLD_SMTP_URL", null);
            NativeEnvironment.Set("KIVFLD_MAIL_FROM", m_environment["KIVFLD_MAIL_FROM"]);
            NativeEnvironment.Set("KIVFLD_MAIL_PICKUP_DIR", m_folder["process-pickup"]);
            new EmailClient().SendMail("anna@example.org", "Hi", "x\n", []);
        }
        finally
        {
            foreach ((string name, string? value) in saved)
            {
                NativeEnvironment.Set(name, value);
            }
        }
        string file = m_folder["process-pickup/" + Assert.Single(m_folder.Names("process-pickup"))];
        MailCheck.AssertDelivered(file, Expected("anna@example.org", "Hi", "x\r\n"));
    }

    [Theory]
    [InlineData("empty address", "", "Hi", "The address is empty.")]
    [InlineData("header injection in the address", "anna@example.org\r\nBcc: victim@example.org", "Hi", "The address must not contain line breaks or other control characters.")]
    [InlineData("header injection in the subject", "anna@example.org", "Hi\r\nBcc: victim@example.org", "The subject must not contain line breaks. (Parameter 'subject')")]
    [InlineData("bare LF in the subject", "anna@example.org", "Hi\nBcc: victim@example.org", "The subject must not contain line breaks. (Parameter 'subject')")]
    [InlineData("not an address", "anna", "Hi", "'anna' is not an e-mail address of the form local@domain.")]
    public void RefusedInputThrowsAndWritesNothing(string name, string address, string subject, string message)
    {
        _ = name;
        var error = Assert.Throws<ArgumentException>(() => m_client.SendMail(address, subject, "Body", []));
        Assert.Equal(message, error.Message);
        Assert.Empty(Pickup());
        m_client.SendMail("anna@example.org", "Hi", "Body", []);  // a refusal leaves the client usable
        Assert.Single(Pickup());
    }

    [Fact]
    public void NullAddressThrowsArgumentNull()
    {
        var error = Assert.Throws<ArgumentNullException>(() => m_client.SendMail(null!, "Hi", "Body", []));
        Assert.Equal("address", error.ParamName);
        Assert.Empty(Pickup());
    }

    [Fact]
    public void EmptyOrNullAttachmentPathThrows()
    {
        var empty = Assert.Throws<ArgumentException>(() => m_client.SendMail("a@example.org", "Hi", "Body", [""]));
        Assert.Equal("An attachment path is empty.", empty.Message);
        Assert.Throws<ArgumentNullException>(() => m_client.SendMail("a@example.org", "Hi", "Body", [null!]));
        Assert.Empty(Pickup());
    }

    [Fact]
    public void MissingAttachmentThrowsFileNotFoundNamingTheFileAndWritesNothing()
    {
        string present = MakeFile("present.txt", "x"u8.ToArray());
        string missing = m_folder["nowhere/report.pdf"];
        var error = Assert.Throws<FileNotFoundException>(() => m_client.SendMail("a@example.org", "Hi", "Body", [present, missing]));
        Assert.Equal($"Could not find the attachment file '{missing}'.", error.Message);
        Assert.Empty(Pickup());
    }

    [Fact]
    public void FolderAsAttachmentThrowsIOException()
    {
        var error = Assert.Throws<IOException>(() => m_client.SendMail("a@example.org", "Hi", "Body", [m_folder.Path]));
        Assert.Equal($"The attachment '{m_folder.Path}' is not a regular file.", error.Message);
    }

    [Fact]
    public void PickupFolderBlockedByAFileThrowsIOExceptionNamingTheFolder()
    {
        string blocker = MakeFile("blocker", []);
        m_environment["KIVFLD_MAIL_PICKUP_DIR"] = Path.Combine(blocker, "pickup");
        var error = Assert.Throws<IOException>(() => m_client.SendMail("a@example.org", "Hi", "Body", []));
        Assert.StartsWith($"Could not create the mail pickup folder '{Path.Combine(blocker, "pickup")}': ", error.Message, StringComparison.Ordinal);
    }

    [Fact]
    public void NullSubjectBodyAndAttachmentsAreSentAsEmpty()
    {
        m_client.SendMail("a@example.org", null, null, null);
        MailCheck.AssertDelivered(Assert.Single(Pickup()), Expected("a@example.org", "", ""));
    }

    // The checker must be able to fail, or its "OK" would prove nothing.
    [Fact]
    public void CheckerReportsEachDifferenceAndASmuggledHeader()
    {
        string attachment = MakeFile("a.bin", "right bytes"u8.ToArray());
        string other = MakeFile("b.bin", "wrong bytes"u8.ToArray());
        m_client.SendMail("anna@example.org", Subject, Body, [attachment]);
        string file = Assert.Single(Pickup());

        ProcessResult wrong = MailCheck.Check(file, Expected("anna@example.org", "Something else", "Other body\r\n") with
        {
            Attachments = [("a.bin", other)],
        });
        Assert.Equal(1, wrong.ExitCode);
        Assert.Contains("Subject is ", wrong.Output, StringComparison.Ordinal);
        Assert.Contains("body is ", wrong.Output, StringComparison.Ordinal);
        Assert.Contains("attachment 0 differs from a.bin's bytes", wrong.Output, StringComparison.Ordinal);

        File.WriteAllBytes(file, [.. "Bcc: victim@example.org\r\n"u8, .. File.ReadAllBytes(file)]);
        ProcessResult smuggled = MailCheck.Check(file, Expected("anna@example.org") with { Attachments = [("a.bin", attachment)] });
        Assert.Equal("unexpected header bcc\n", smuggled.Output);
    }
}
