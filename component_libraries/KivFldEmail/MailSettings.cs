// The e-mail component's own settings: environment variables over a key=value file over defaults.
using System.Globalization;
using System.Net;
using System.Runtime.InteropServices;

namespace KivFldEmail;

/// <summary>How much TLS an smtp:// connection insists on (smtps:// is always TLS).</summary>
internal enum SmtpTls
{
    /// <summary>STARTTLS when the server offers it.</summary>
    Try,

    /// <summary>STARTTLS or fail.</summary>
    Required,

    /// <summary>Plain text.</summary>
    None,
}

/// <summary>Where and how messages go. An empty SmtpUrl means the pickup folder.</summary>
internal sealed record MailSettings
{
    public string SmtpUrl { get; init; } = "";
    public string SmtpUser { get; init; } = "";
    public string SmtpPassword { get; init; } = "";
    public SmtpTls SmtpTls { get; init; } = SmtpTls.Try;
    public int SmtpTimeoutSeconds { get; init; } = 60;

    /// <summary>"local@domain" or "Name &lt;local@domain&gt;".</summary>
    public string MailFrom { get; init; } = "";
    public string PickupFolder { get; init; } = "";

    private static readonly (string FileKey, string Variable)[] Keys =
    [
        ("smtp_url", "KIVFLD_SMTP_URL"),
        ("smtp_user", "KIVFLD_SMTP_USER"),
        ("smtp_password", "KIVFLD_SMTP_PASSWORD"),
        ("smtp_tls", "KIVFLD_SMTP_TLS"),
        ("smtp_timeout", "KIVFLD_SMTP_TIMEOUT"),
        ("mail_from", "KIVFLD_MAIL_FROM"),
        ("pickup_dir", "KIVFLD_MAIL_PICKUP_DIR"),
    ];

    /// <summary>
    /// Reads the settings. Each setting comes from its environment variable when that is set (even
    /// to ""), else from the settings file, else from its default. The file is
    /// KIVFLD_EMAIL_CONFIG, or $XDG_CONFIG_HOME/kivfld/email.conf, or ~/.config/kivfld/email.conf;
    /// only the first must exist. Throws FileNotFoundException for a missing KIVFLD_EMAIL_CONFIG
    /// file, IOException when the file cannot be read, and InvalidOperationException (naming file
    /// and line) for a malformed or unknown line or value.
    /// </summary>
    public static MailSettings Load(Func<string, string?> environment)
    {
        (string path, bool mustExist) = LocateFile(environment);
        string?[] values = ReadFile(path, mustExist);
        var origins = new string[Keys.Length];
        for (int i = 0; i < Keys.Length; ++i)
        {
            origins[i] = path;
            if (environment(Keys[i].Variable) is { } fromEnvironment)
            {
                values[i] = fromEnvironment;
                origins[i] = Keys[i].Variable;
            }
        }
        string Value(int i) => values[i] ?? "";

        string user = Value(1);
        SmtpTls tls = Value(3) switch
        {
            // Credentials never travel in the clear unless someone asks for it.
            "" => user.Length == 0 && !UrlHasCredentials(Value(0)) ? SmtpTls.Try : SmtpTls.Required,
            "try" => SmtpTls.Try,
            "required" => SmtpTls.Required,
            "none" => SmtpTls.None,
            string other => throw new InvalidOperationException(
                $"smtp_tls from {origins[3]} must be try, required or none, not '{other}'."),
        };
        int timeout = 60;
        if (Value(4) is { Length: > 0 } timeoutText)
        {
            if (!int.TryParse(timeoutText, NumberStyles.None, CultureInfo.InvariantCulture, out timeout)
                || timeout is < 1 or > 3600)
            {
                throw new InvalidOperationException(
                    $"smtp_timeout from {origins[4]} must be a number of seconds from 1 to 3600, not '{timeoutText}'.");
            }
        }
        return new MailSettings
        {
            SmtpUrl = Value(0),
            SmtpUser = user,
            SmtpPassword = Value(2),
            SmtpTls = tls,
            SmtpTimeoutSeconds = timeout,
            MailFrom = Value(5).Length == 0 ? DefaultFrom() : Value(5),
            PickupFolder = Value(6).Length == 0 ? DefaultPickupFolder(environment) : Value(6),
        };
    }

    private static bool UrlHasCredentials(string url) =>
        Uri.TryCreate(url, UriKind.Absolute, out Uri? uri) && uri.UserInfo.Length > 0;

    private static (string Path, bool MustExist) LocateFile(Func<string, string?> environment)
    {
        if (environment("KIVFLD_EMAIL_CONFIG") is { Length: > 0 } explicitPath)
        {
            return (explicitPath, true);
        }
        if (environment("XDG_CONFIG_HOME") is { Length: > 0 } config)
        {
            return (config + "/kivfld/email.conf", false);
        }
        if (environment("HOME") is { Length: > 0 } home)
        {
            return (home + "/.config/kivfld/email.conf", false);
        }
        return ("", false);
    }

    // Raw values by key, from the settings file.
    private static string?[] ReadFile(string path, bool mustExist)
    {
        var values = new string?[Keys.Length];
        if (path.Length == 0)
        {
            return values;
        }
        if (!File.Exists(path) && !Directory.Exists(path))
        {
            if (!mustExist)
            {
                return values;
            }
            throw new FileNotFoundException(
                $"The e-mail settings file '{path}' named by KIVFLD_EMAIL_CONFIG does not exist.", path);
        }
        string text;
        try
        {
            text = File.ReadAllText(path);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException($"Could not read the e-mail settings file '{path}': {error.Message.TrimEnd('.')}.", error);
        }
        string[] lines = text.Split('\n');
        for (int number = 1; number <= lines.Length; ++number)
        {
            string content = lines[number - 1].Trim(' ', '\t', '\r');
            if (content.Length == 0 || content[0] == '#')
            {
                continue;
            }
            string where = $"{path} line {number}";
            int equals = content.IndexOf('=', StringComparison.Ordinal);
            if (equals < 0)
            {
                throw new InvalidOperationException($"Expected key = value in {where}.");
            }
            string key = content[..equals].Trim(' ', '\t');
            int index = Array.FindIndex(Keys, entry => entry.FileKey == key);
            if (index < 0)
            {
                throw new InvalidOperationException($"Unknown e-mail setting '{key}' in {where}.");
            }
            values[index] = content[(equals + 1)..].Trim(' ', '\t');
        }
        return values;
    }

    private static string DefaultFrom()
    {
        string host;
        try
        {
            host = Dns.GetHostName();
        }
        catch (System.Net.Sockets.SocketException)
        {
            host = "";
        }
        return "kivfld@" + (host.Length == 0 ? "localhost" : host);
    }

    private static string DefaultPickupFolder(Func<string, string?> environment)
    {
        if (environment("XDG_STATE_HOME") is { Length: > 0 } state)
        {
            return state + "/kivfld/mail-pickup";
        }
        if (environment("HOME") is { Length: > 0 } home)
        {
            return home + "/.local/state/kivfld/mail-pickup";
        }
        return OperatingSystem.IsWindows()
            ? Path.Combine(Path.GetTempPath(), "kivfld-mail-pickup-" + Environment.UserName)
            : "/tmp/kivfld-mail-pickup-" + GetUserId().ToString(CultureInfo.InvariantCulture);
    }

    [DllImport("libc", EntryPoint = "getuid")]
    private static extern uint GetUserId();
}
