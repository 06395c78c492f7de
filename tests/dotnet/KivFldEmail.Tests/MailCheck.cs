// Shared pieces of the e-mail tests: settings isolated from the machine's, and the Python checker
// of delivered messages.
using System.Text;
using KivFld.Testing;

namespace KivFldEmail.Tests;

/// <summary>What a delivered message must contain.</summary>
public sealed record ExpectedMail(
    string FromAddress,
    string FromName,
    string[] To,
    string Subject,
    string Body,  // exact decoded text (CRLF line breaks)
    (string Name, string Path)[] Attachments,
    string? Envelope = null);  // the SMTP sink's envelope file

public static class MailCheck
{
    public const string SenderAddress = "tests@kivfld.example";
    public const string SenderName = "KivFld Tests";

    /// <summary>Settings isolated from the machine's: no settings file, no SMTP, the test sender,
    /// and the pickup folder in <paramref name="folder"/>/pickup.</summary>
    public static Dictionary<string, string> IsolatedEnvironment(string folder) => new()
    {
        ["HOME"] = Path.Combine(folder, "home"),
        ["XDG_CONFIG_HOME"] = Path.Combine(folder, "config"),
        ["XDG_STATE_HOME"] = Path.Combine(folder, "state"),
        ["KIVFLD_MAIL_FROM"] = $"{SenderName} <{SenderAddress}>",
        ["KIVFLD_MAIL_PICKUP_DIR"] = Path.Combine(folder, "pickup"),
    };

    public static EmailClient Client(Dictionary<string, string> environment) =>
        new(name => environment.GetValueOrDefault(name));

    private static string Hex(string text) => Convert.ToHexStringLower(Encoding.UTF8.GetBytes(text));

    /// <summary>Runs check_mail.py, which parses <paramref name="message"/> with Python's e-mail
    /// package and compares it.</summary>
    public static ProcessResult Check(string message, ExpectedMail expected)
    {
        var arguments = new List<string>
        {
            TestPaths.Python, Path.Combine(TestPaths.ComponentScripts, "check_mail.py"), message,
            "--from-address", expected.FromAddress,
            "--from-name-hex=" + Hex(expected.FromName),
            "--subject-hex=" + Hex(expected.Subject),
            "--body-hex=" + Hex(expected.Body),
        };
        foreach (string to in expected.To)
        {
            arguments.AddRange(["--to", to]);
        }
        foreach ((string name, string path) in expected.Attachments)
        {
            arguments.AddRange(["--attachment", Hex(name) + "=" + path]);
        }
        if (expected.Envelope is not null)
        {
            arguments.AddRange(["--envelope", expected.Envelope]);
        }
        return ChildProcess.Run(arguments, TimeSpan.FromSeconds(30));
    }

    /// <summary>Asserts that check_mail.py accepts <paramref name="message"/>.</summary>
    public static void AssertDelivered(string message, ExpectedMail expected)
    {
        ProcessResult check = Check(message, expected);
        Assert.True(check.ExitCode == 0 && check.Output == "OK\n", check.Output);
    }
}
