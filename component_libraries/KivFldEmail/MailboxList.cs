// Reading the address text the host passes: one or more mailboxes, checked before any header is
// built from them.
namespace KivFldEmail;

/// <summary>One mailbox: an optional display name and the bare address.</summary>
internal sealed record Mailbox(string DisplayName, string Address);

internal static class MailboxList
{
    /// <summary>
    /// Parses a list of mailboxes separated by ',' or ';' (outside quoted display names), each
    /// either <c>local@domain</c> or <c>Name &lt;local@domain&gt;</c>. Throws ArgumentException
    /// naming what is wrong: an empty list, a line break or other control character (which could
    /// start a new header), or a bare address that is not ASCII <c>local@domain</c>.
    /// </summary>
    public static IReadOnlyList<Mailbox> Parse(string text)
    {
        foreach (char c in text)
        {
            if (char.IsControl(c))
            {
                throw new ArgumentException("The address must not contain line breaks or other control characters.");
            }
        }
        var entries = new List<string>();
        bool quoted = false;
        int start = 0;
        for (int i = 0; i <= text.Length; ++i)
        {
            if (i < text.Length && quoted && text[i] == '\\')
            {
                ++i;
            }
            else if (i < text.Length && text[i] == '"')
            {
                quoted = !quoted;
            }
            else if (i == text.Length || (!quoted && text[i] is ',' or ';'))
            {
                entries.Add(text[start..Math.Min(i, text.Length)].Trim(' '));
                start = i + 1;
            }
        }
        var mailboxes = new List<Mailbox>();
        foreach (string entry in entries.Where(entry => entry.Length > 0))
        {
            string displayName = "";
            string address = entry;
            int open = entry.LastIndexOf('<');
            if (open >= 0 && entry.EndsWith('>'))
            {
                address = entry[(open + 1)..^1];
                string name = entry[..open].Trim(' ');
                if (name.Length >= 2 && name[0] == '"' && name[^1] == '"')
                {
                    var unquoted = new System.Text.StringBuilder();
                    for (int i = 1; i < name.Length - 1; ++i)
                    {
                        if (name[i] == '\\' && i + 1 < name.Length - 1)
                        {
                            ++i;
                        }
                        unquoted.Append(name[i]);
                    }
                    name = unquoted.ToString();
                }
                displayName = name;
            }
            int at = address.LastIndexOf('@');
            if (at < 0 || !IsDotAtom(address[..at]) || !(IsDotAtom(address[(at + 1)..]) || IsDomainLiteral(address[(at + 1)..])))
            {
                throw new ArgumentException($"'{entry}' is not an e-mail address of the form local@domain.");
            }
            mailboxes.Add(new Mailbox(displayName, address));
        }
        if (mailboxes.Count == 0)
        {
            throw new ArgumentException("The address is empty.");
        }
        return mailboxes;
    }

    private static bool IsAtext(char c) => char.IsAsciiLetterOrDigit(c) || "!#$%&'*+-/=?^_`{|}~".Contains(c);

    private static bool IsDotAtom(string text)
    {
        if (text.Length == 0 || text[0] == '.' || text[^1] == '.')
        {
            return false;
        }
        char previous = '\0';
        foreach (char c in text)
        {
            if (c == '.' ? previous == '.' : !IsAtext(c))
            {
                return false;
            }
            previous = c;
        }
        return true;
    }

    private static bool IsDomainLiteral(string text) =>
        text.Length >= 3 && text[0] == '[' && text[^1] == ']'
        && text[1..^1].All(c => c is > ' ' and < '\x7F' and not '[' and not ']' and not '\\');
}
