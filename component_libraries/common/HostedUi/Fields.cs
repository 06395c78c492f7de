// The key=value data of the hosted UI libraries: parsing it, and the ordered fields a UI shows with
// the changes an update makes to them.
namespace KivFldComponentSupport.HostedUi;

/// <summary>One named value.</summary>
internal readonly record struct Field(string Key, string Value);

/// <summary>What an update did to one field.</summary>
internal readonly record struct FieldChange(bool Added, string Key, string Value)
{
    /// <summary>The event text: "added:key=value" or "changed:key=value".</summary>
    public string EventText => (Added ? "added:" : "changed:") + Key + "=" + Value;
}

internal static class FieldText
{
    /// <summary>Lines of <paramref name="text"/>, split at LF with one CR before it dropped; a final
    /// line break gives no empty last line.</summary>
    public static List<string> SplitLines(string text)
    {
        var lines = new List<string>();
        int start = 0;
        while (start < text.Length)
        {
            int end = text.IndexOf('\n', start);
            int stop = end < 0 ? text.Length : end;
            int length = stop - start;
            if (length > 0 && text[stop - 1] == '\r')
            {
                --length;
            }
            lines.Add(text.Substring(start, length));
            if (end < 0)
            {
                break;
            }
            start = end + 1;
        }
        return lines;
    }

    /// <summary><paramref name="text"/> without the spaces and tabs around it.</summary>
    public static string TrimBlanks(string text) => text.Trim(' ', '\t');

    /// <summary>The fields of <paramref name="text"/>: one key=value per line, the key up to the
    /// first '=', blanks around key and value dropped; empty lines and lines starting with '#' are
    /// skipped. Raises <see cref="ArgumentException"/> naming the line for a line without '=', an
    /// empty key, or a key holding a control character.</summary>
    public static List<Field> ParseFields(string text)
    {
        var fields = new List<Field>();
        int number = 0;
        foreach (string line in SplitLines(text))
        {
            ++number;
            string content = TrimBlanks(line);
            if (content.Length == 0 || content[0] == '#')
            {
                continue;
            }
            int equals = content.IndexOf('=');
            string where = $"Line {number} of the data";
            if (equals < 0)
            {
                throw new ArgumentException(where + " is not of the form key=value.");
            }
            string key = TrimBlanks(content[..equals]);
            if (key.Length == 0)
            {
                throw new ArgumentException(where + " has an empty key.");
            }
            if (key.Any(c => c < 0x20 || c == 0x7F))
            {
                throw new ArgumentException(where + " has a control character in its key.");
            }
            fields.Add(new Field(key, TrimBlanks(content[(equals + 1)..])));
        }
        return fields;
    }
}

/// <summary>Fields in the order they first appeared; each key once.</summary>
internal sealed class FieldSet
{
    private readonly List<Field> m_fields = [];

    public FieldSet(IEnumerable<Field> fields) => Apply(fields);

    public IReadOnlyList<Field> Fields => m_fields;

    /// <summary>Sets each field in turn, adding keys not seen before at the end; returns the fields
    /// that were added or got another value, in that order. A value set to what it is changes
    /// nothing.</summary>
    public List<FieldChange> Apply(IEnumerable<Field> updates)
    {
        var changes = new List<FieldChange>();
        foreach (Field update in updates)
        {
            int index = m_fields.FindIndex(field => field.Key == update.Key);
            if (index < 0)
            {
                m_fields.Add(update);
                changes.Add(new FieldChange(true, update.Key, update.Value));
            }
            else if (m_fields[index].Value != update.Value)
            {
                m_fields[index] = update;
                changes.Add(new FieldChange(false, update.Key, update.Value));
            }
        }
        return changes;
    }

    /// <summary>The value of <paramref name="key"/>, or null when there is no such field.</summary>
    public string? Find(string key)
    {
        int index = m_fields.FindIndex(field => field.Key == key);
        return index < 0 ? null : m_fields[index].Value;
    }
}
