// KivFldEmail.EmailClient: composes a MIME message and delivers it by SMTP when configured,
// otherwise into the pickup folder.
using System.Text;
using MimeKit;

namespace KivFldEmail;

/// <summary>
/// Sends e-mail messages. Keeps no state between messages: the settings (KIVFLD_SMTP_URL and the
/// others, or the settings file) are read for each one, so a changed setting takes effect without
/// a new object, and concurrent calls share nothing.
/// </summary>
public sealed class EmailClient
{
    private readonly Func<string, string?> m_environment;

    /// <summary>A client that reads its settings from the process environment.</summary>
    public EmailClient()
        : this(KivFldComponentSupport.ProcessEnvironment.Get)
    {
    }

    internal EmailClient(Func<string, string?> environment) => m_environment = environment;

    /// <summary>Sends one message; returning means the message was accepted (by the SMTP server,
    /// or as a file in the pickup folder). Any refusal or failure throws.</summary>
    /// <param name="address">One or more recipients separated by ',' or ';', each
    /// <c>local@domain</c> or <c>Name &lt;local@domain&gt;</c>.</param>
    /// <param name="subject">One line; null counts as empty.</param>
    /// <param name="body">The text; its line breaks may be LF, CRLF or CR. Null counts as empty.</param>
    /// <param name="attachments">Paths of the files to attach, in order; null counts as none.</param>
    public void SendMail(string address, string? subject, string? body, List<string>? attachments)
    {
        if (address is null)
        {
            throw new ArgumentNullException(nameof(address), "The address is null.");
        }
        subject ??= "";
        if (subject.AsSpan().IndexOfAny('\r', '\n') >= 0)
        {
            throw new ArgumentException("The subject must not contain line breaks.", nameof(subject));
        }
        MailSettings settings = MailSettings.Load(m_environment);
        IReadOnlyList<Mailbox> to = MailboxList.Parse(address);
        IReadOnlyList<Mailbox> from = MailboxList.Parse(settings.MailFrom);
        if (from.Count != 1)
        {
            throw new InvalidOperationException($"The sender setting mail_from names {from.Count} addresses; it must name one.");
        }
        var files = (attachments ?? []).Select(Attachments.Read).ToList();

        var sender = new MailboxAddress(from[0].DisplayName, from[0].Address);
        var recipients = to.Select(mailbox => new MailboxAddress(mailbox.DisplayName, mailbox.Address)).ToList();
        MimeMessage message = Compose(sender, recipients, subject, body ?? "", files);
        if (settings.SmtpUrl.Length == 0)
        {
            Delivery.ToPickupFolder(settings.PickupFolder, message);
            return;
        }
        // The envelope carries bare addresses.
        Delivery.BySmtp(settings, new MailboxAddress("", sender.Address),
                        recipients.Select(mailbox => new MailboxAddress("", mailbox.Address)).ToList(), message);
    }

    private static MimeMessage Compose(MailboxAddress sender, List<MailboxAddress> recipients, string subject, string body,
                                       List<Attachment> files)
    {
        var text = new TextPart("plain") { ContentTransferEncoding = ContentEncoding.QuotedPrintable };
        // LF inside; the wire format makes every line break CRLF.
        text.SetText(Encoding.UTF8, body.ReplaceLineEndings("\n"));
        text.ContentType.Charset = "UTF-8";
        if (body.Length == 0)
        {
            text.Content = null;  // no content at all: even an empty one is written as a line break
        }
        MimeEntity content = text;
        if (files.Count > 0)
        {
            var mixed = new Multipart("mixed") { text };
            foreach (Attachment file in files)
            {
                mixed.Add(new MimePart(ContentType.Parse(file.ContentType))
                {
                    Content = new MimeContent(new MemoryStream(file.Bytes)),
                    ContentDisposition = new ContentDisposition(ContentDisposition.Attachment),
                    ContentTransferEncoding = ContentEncoding.Base64,
                    FileName = file.FileName,
                });
            }
            content = mixed;
        }
        var message = new MimeMessage
        {
            Date = DateTimeOffset.Now,
            Subject = subject,
            Body = content,
        };
        message.From.Add(sender);
        message.To.AddRange(recipients);
        message.MessageId = MimeKit.Utils.MimeUtils.GenerateMessageId(sender.Domain);
        if (NeedsEncodedWords(subject))
        {
            message.Headers[message.Headers.IndexOf(HeaderId.Subject)].SetRawValue(Encoding.ASCII.GetBytes(EncodedWords(subject)));
        }
        return message;
    }

    // MimeKit writes text that looks like an encoded word as it is, and drops leading and
    // trailing blanks; readers would decode the one and lose the others.
    private static bool NeedsEncodedWords(string subject) =>
        subject.Contains("=?", StringComparison.Ordinal)
        || (subject.Length > 0 && (char.IsWhiteSpace(subject[0]) || char.IsWhiteSpace(subject[^1])));

    // "=?UTF-8?B?...?=" words of at most 39 bytes each, so that a word stays under 75 characters
    // even on the header's first line, never splitting a character; folded one word per line.
    private static string EncodedWords(string text)
    {
        const int WordBytes = 39;
        byte[] utf8 = Encoding.UTF8.GetBytes(text);
        var raw = new StringBuilder();
        for (int start = 0; start < utf8.Length;)
        {
            int end = Math.Min(start + WordBytes, utf8.Length);
            while (end < utf8.Length && (utf8[end] & 0xC0) == 0x80)
            {
                --end;  // back to the start of the character it would split
            }
            raw.Append(raw.Length == 0 ? " " : "\r\n ")
                .Append("=?UTF-8?B?").Append(Convert.ToBase64String(utf8, start, end - start)).Append("?=");
            start = end;
        }
        return raw.Append("\r\n").ToString();
    }
}
