// The two ways a composed message leaves the e-mail component: a pickup folder, or SMTP.
using System.Globalization;
using System.Net.Sockets;
using System.Security.Cryptography;
using MailKit;
using MailKit.Net.Smtp;
using MailKit.Security;
using MimeKit;

namespace KivFldEmail;

internal static class Delivery
{
    /// <summary>CRLF line breaks, as on the wire.</summary>
    public static FormatOptions WireFormat { get; } = CreateWireFormat();

    private static FormatOptions CreateWireFormat()
    {
        FormatOptions options = FormatOptions.Default.Clone();
        options.NewLineFormat = NewLineFormat.Dos;
        return options;
    }

    /// <summary>
    /// Writes <paramref name="message"/> into <paramref name="folder"/> (created if missing) as a
    /// new file named &lt;UTC time&gt;-&lt;random&gt;.eml, readable by its owner only. The file
    /// appears complete or not at all: it is written under a hidden temporary name, flushed to
    /// disk and renamed. Returns its path; throws IOException naming the folder and the reason.
    /// </summary>
    public static string ToPickupFolder(string folder, MimeMessage message)
    {
        try
        {
            Directory.CreateDirectory(folder);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException($"Could not create the mail pickup folder '{folder}': {Reason(error)}.", error);
        }
        string stem = DateTime.UtcNow.ToString("yyyyMMdd'T'HHmmss'Z'", CultureInfo.InvariantCulture) + "-"
            + Convert.ToHexStringLower(RandomNumberGenerator.GetBytes(16));
        string temporary = Path.Combine(folder, "." + stem + ".tmp");
        string final = Path.Combine(folder, stem + ".eml");
        var options = new FileStreamOptions { Mode = FileMode.CreateNew, Access = FileAccess.Write, Share = FileShare.None };
        if (!OperatingSystem.IsWindows())
        {
            options.UnixCreateMode = UnixFileMode.UserRead | UnixFileMode.UserWrite;
        }
        FileStream file;
        try
        {
            file = new FileStream(temporary, options);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException(
                $"Could not create a message file in the mail pickup folder '{folder}': {Reason(error)}.", error);
        }
        try
        {
            using (file)
            {
                message.WriteTo(WireFormat, file);
                file.Flush(flushToDisk: true);
            }
            File.Move(temporary, final);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            TryDelete(temporary);
            throw new IOException($"Could not write the message file '{final}': {Reason(error)}.", error);
        }
        catch
        {
            TryDelete(temporary);
            throw;
        }
        return final;
    }

    /// <summary>
    /// Sends <paramref name="message"/> by SMTP to settings.SmtpUrl (smtp:// or smtps://), with
    /// the envelope sender and recipients given. Bounded by settings.SmtpTimeoutSeconds. Throws
    /// IOException with the reason and the server's reply code; the message never contains the
    /// password.
    /// </summary>
    public static void BySmtp(MailSettings settings, MailboxAddress sender, IReadOnlyList<MailboxAddress> recipients,
                              MimeMessage message)
    {
        SmtpEndpoint endpoint = SmtpEndpoint.Parse(settings);
        var timeout = TimeSpan.FromSeconds(settings.SmtpTimeoutSeconds);
        using var client = new SmtpClient { Timeout = (int)timeout.TotalMilliseconds };
        using var cancellation = new CancellationTokenSource(timeout);
        try
        {
            client.Connect(endpoint.Host, endpoint.Port, endpoint.Security, cancellation.Token);
            if (endpoint.User.Length > 0)
            {
                client.Authenticate(endpoint.User, endpoint.Password, cancellation.Token);
            }
            client.Send(WireFormat, message, sender, recipients, cancellation.Token);
            client.Disconnect(quit: true, cancellation.Token);
        }
        catch (Exception error) when (error is not OutOfMemoryException)
        {
            int reply = error is SmtpCommandException refused ? (int)refused.StatusCode : 0;
            string reason = error switch
            {
                OperationCanceledException or TimeoutException => $"timed out after {settings.SmtpTimeoutSeconds} s",
                SmtpCommandException command => $"the server refused ({command.ErrorCode}): {command.Message}",
                SocketException socket => $"could not connect ({socket.Message})",
                AuthenticationException authentication => $"authentication failed ({authentication.Message})",
                _ => error.Message,
            };
            reason = reason.TrimEnd('.');
            if (endpoint.Password.Length > 0)
            {
                reason = reason.Replace(endpoint.Password, "***", StringComparison.Ordinal);
            }
            string text = $"Could not send the message through {endpoint.Redacted}: {reason}";
            if (reply != 0)
            {
                text += $"; the server's last reply was {reply.ToString(CultureInfo.InvariantCulture)}";
            }
            throw new IOException(text + ".", error is IOException or SocketException ? error : null);
        }
    }

    private static string Reason(Exception error) => error switch
    {
        DirectoryNotFoundException => "No such file or directory",
        UnauthorizedAccessException => "Permission denied",
        _ => error.Message.TrimEnd('.'),
    };

    private static void TryDelete(string path)
    {
        try
        {
            File.Delete(path);
        }
        catch (IOException)
        {
        }
        catch (UnauthorizedAccessException)
        {
        }
    }
}

/// <summary>Where an SMTP URL points, and how to log in.</summary>
internal sealed record SmtpEndpoint(string Host, int Port, SecureSocketOptions Security, string User, string Password,
                                    string Redacted)
{
    /// <summary>Reads settings.SmtpUrl; credentials in the URL count when no user is set.</summary>
    public static SmtpEndpoint Parse(MailSettings settings)
    {
        string url = settings.SmtpUrl;
        string redacted = RedactUrl(url);
        if (!Uri.TryCreate(url, UriKind.Absolute, out Uri? uri) || uri.Scheme is not ("smtp" or "smtps")
            || uri.Host.Length == 0 || uri.AbsolutePath is not ("" or "/") || uri.Query.Length > 0)
        {
            throw new InvalidOperationException(
                $"The SMTP URL '{redacted}' is not of the form smtp://host[:port] or smtps://host[:port].");
        }
        bool implicitTls = uri.Scheme == "smtps";
        int port = uri.Port > 0 ? uri.Port : implicitTls ? 465 : 25;
        SecureSocketOptions security = implicitTls
            ? SecureSocketOptions.SslOnConnect
            : settings.SmtpTls switch
            {
                SmtpTls.Required => SecureSocketOptions.StartTls,
                SmtpTls.None => SecureSocketOptions.None,
                _ => SecureSocketOptions.StartTlsWhenAvailable,
            };
        string user = settings.SmtpUser;
        string password = settings.SmtpPassword;
        if (user.Length == 0 && uri.UserInfo.Length > 0)
        {
            string[] parts = uri.UserInfo.Split(':', 2);
            user = Uri.UnescapeDataString(parts[0]);
            password = parts.Length > 1 ? Uri.UnescapeDataString(parts[1]) : "";
        }
        return new SmtpEndpoint(uri.IdnHost, port, security, user, password, redacted);
    }

    /// <summary><paramref name="url"/> without a user-info part, for messages.</summary>
    public static string RedactUrl(string url)
    {
        int scheme = url.IndexOf("://", StringComparison.Ordinal);
        int hostStart = scheme < 0 ? 0 : scheme + 3;
        int hostEnd = url.IndexOfAny(['/', '?', '#'], hostStart);
        if (hostEnd < 0)
        {
            hostEnd = url.Length;
        }
        int at = url.LastIndexOf('@', hostEnd - 1, hostEnd - hostStart);
        return at < 0 ? url : url[..hostStart] + url[(at + 1)..];
    }
}
