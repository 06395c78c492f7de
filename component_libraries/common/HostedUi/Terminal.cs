// Terminal output of the hosted UI libraries: text made safe to print, frames drawn around it, and
// blocks written in one piece so that UIs running at once do not interleave.
using System.Runtime.InteropServices;
using System.Text;

namespace KivFldComponentSupport.HostedUi;

/// <summary>How output is drawn: box-drawing characters and any text, or plain ASCII.</summary>
internal enum TerminalStyle
{
    Ascii,
    Unicode,
}

internal static partial class Terminal
{
    /// <summary>Widest row, in columns, before it is wrapped.</summary>
    public const int MaxRowColumns = 72;

    private const string Replacement = "\uFFFD";

    /// <summary>The style that suits the calling thread's locale: Unicode when its codeset is UTF-8,
    /// else ASCII (the UIs write UTF-8, which any other codeset would garble).</summary>
    public static TerminalStyle CurrentStyle()
    {
        string? codeset = NativeLocale.Codeset();
        return codeset is "UTF-8" or "utf8" ? TerminalStyle.Unicode : TerminalStyle.Ascii;
    }

    // Characters that would act on the terminal instead of being shown: C0 and C1 controls (escape
    // sequences among them), DEL, line and paragraph separators, and the bidirectional overrides
    // that can make a line read differently from what it holds.
    private static bool ActsOnTerminal(int cp) =>
        cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069);

    // Columns a code point takes in a terminal: 0 for combining marks and zero-width characters, 2
    // for East Asian wide and full-width characters and emoji, 1 otherwise. An approximation of
    // wcwidth that does not depend on the locale.
    private static int CodePointColumns(int cp)
    {
        if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF ||
            (cp >= 0xFE00 && cp <= 0xFE0F))
        {
            return 0;
        }
        if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
            (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
            (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
            (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        {
            return 2;
        }
        return 1;
    }

    /// <summary><paramref name="text"/> with each lone surrogate replaced by U+FFFD, as a trip
    /// through UTF-8 leaves it.</summary>
    public static string WellFormed(string text)
    {
        if (!text.Any(char.IsSurrogate))
        {
            return text;
        }
        var builder = new StringBuilder(text.Length);
        foreach (Rune rune in text.EnumerateRunes())
        {
            builder.Append(rune.ToString());
        }
        return builder.ToString();
    }

    /// <summary><paramref name="text"/> as one line that is safe to print: lone surrogates and
    /// every character that would act on the terminal become U+FFFD, tabs become a space. In ASCII
    /// style every character outside ASCII becomes '?'.</summary>
    public static string Printable(string text, TerminalStyle style)
    {
        var builder = new StringBuilder(text.Length);
        foreach (Rune rune in text.EnumerateRunes())
        {
            int cp = rune.Value;
            if (cp == '\t')
            {
                builder.Append(' ');
            }
            else if (style == TerminalStyle.Ascii && (cp >= 0x80 || ActsOnTerminal(cp)))
            {
                builder.Append('?');
            }
            else if (ActsOnTerminal(cp))
            {
                builder.Append(Replacement);
            }
            else
            {
                builder.Append(rune.ToString());
            }
        }
        return builder.ToString();
    }

    /// <summary>Terminal columns that printable text takes.</summary>
    public static int Columns(string printable)
    {
        int columns = 0;
        foreach (Rune rune in printable.EnumerateRunes())
        {
            columns += CodePointColumns(rune.Value);
        }
        return columns;
    }

    /// <summary>Printable text cut into lines of at most <paramref name="width"/> columns (at least
    /// 1), at the last space that keeps a piece within the width, else between characters. Empty
    /// text gives one empty line.</summary>
    public static List<string> Wrap(string printable, int width)
    {
        width = Math.Max(width, 1);
        var lines = new List<string>();
        var line = new StringBuilder();
        int lineColumns = 0;
        int lastSpace = -1;  // offset in `line` just after the last space
        int columnsAtSpace = 0;
        foreach (Rune rune in printable.EnumerateRunes())
        {
            int columns = CodePointColumns(rune.Value);
            if (lineColumns + columns > width && lineColumns > 0)
            {
                if (lastSpace >= 0)
                {
                    lines.Add(line.ToString(0, lastSpace - 1));
                    line.Remove(0, lastSpace);
                    lineColumns -= columnsAtSpace;
                }
                else
                {
                    lines.Add(line.ToString());
                    line.Clear();
                    lineColumns = 0;
                }
                lastSpace = -1;
            }
            line.Append(rune.ToString());
            lineColumns += columns;
            if (rune.Value == ' ')
            {
                lastSpace = line.Length;
                columnsAtSpace = lineColumns;
            }
        }
        lines.Add(line.ToString());
        return lines;
    }

    /// <summary><paramref name="lines"/> (printable) in a frame whose top border carries
    /// <paramref name="title"/>. The frame is as wide as the widest line or the title needs.</summary>
    public static List<string> Framed(string title, IReadOnlyList<string> lines, TerminalStyle style)
    {
        bool unicode = style == TerminalStyle.Unicode;
        string horizontal = unicode ? "\u2500" : "-";
        string vertical = unicode ? "\u2502" : "|";
        int titleColumns = title.Length == 0 ? 0 : Columns(title) + 2;
        int inner = titleColumns;
        foreach (string line in lines)
        {
            inner = Math.Max(inner, Columns(line));
        }
        string Repeat(string piece, int count) => string.Concat(Enumerable.Repeat(piece, count));

        var framed = new List<string>(lines.Count + 2);
        string top = (unicode ? "\u250C" : "+") + horizontal;
        if (title.Length != 0)
        {
            top += " " + title + " ";
        }
        top += Repeat(horizontal, inner + 1 - titleColumns) + (unicode ? "\u2510" : "+");
        framed.Add(top);
        foreach (string line in lines)
        {
            framed.Add(vertical + " " + line + new string(' ', inner - Columns(line)) + " " + vertical);
        }
        framed.Add((unicode ? "\u2514" : "+") + Repeat(horizontal, inner + 2) + (unicode ? "\u2518" : "+"));
        return framed;
    }

    /// <summary>Writes each of <paramref name="lines"/> after <paramref name="prefix"/> and a
    /// space to <paramref name="writer"/> in one write, so that blocks from several threads never
    /// mix.</summary>
    public static void WriteLines(TextWriter writer, string prefix, IEnumerable<string> lines)
    {
        var block = new StringBuilder();
        foreach (string line in lines)
        {
            block.Append(prefix).Append(' ').Append(line).Append('\n');
        }
        writer.Write(block.ToString());
        writer.Flush();
    }
}

/// <summary>The C library's per-thread locale, which a native host sets with uselocale.</summary>
internal static partial class NativeLocale
{
    /// <summary>glibc's LC_GLOBAL_LOCALE: the thread follows the process's global locale.</summary>
    public static readonly nint Global = -1;

    private const int CodesetItem = 14;  // CODESET, an item of LC_CTYPE

    /// <summary>The codeset of the calling thread's locale, e.g. "UTF-8" or "ANSI_X3.4-1968".</summary>
    public static string? Codeset() => Marshal.PtrToStringUTF8(NlLangInfo(CodesetItem));

    [LibraryImport("libc.so.6", EntryPoint = "nl_langinfo")]
    private static partial nint NlLangInfo(int item);

    [LibraryImport("libc.so.6", EntryPoint = "uselocale")]
    public static partial nint UseLocale(nint locale);

    [LibraryImport("libc.so.6", EntryPoint = "duplocale")]
    public static partial nint DupLocale(nint locale);

    [LibraryImport("libc.so.6", EntryPoint = "freelocale")]
    public static partial void FreeLocale(nint locale);
}

/// <summary>A copy of the calling thread's own locale (one set with uselocale), so that the UI
/// thread works in the code page of the thread that started the UI. None when that thread uses the
/// global locale, which the UI thread then uses too.</summary>
internal sealed class InheritedLocale
{
    private nint m_locale;

    private InheritedLocale(nint locale) => m_locale = locale;

    public static InheritedLocale OfCallingThread()
    {
        nint current = NativeLocale.UseLocale(0);
        return new InheritedLocale(current == NativeLocale.Global || current == 0 ? 0 : NativeLocale.DupLocale(current));
    }

    /// <summary>WARNING: the thread must <see cref="Leave"/> before <see cref="Free"/>.</summary>
    public void Enter()
    {
        if (m_locale != 0)
        {
            NativeLocale.UseLocale(m_locale);
        }
    }

    public void Leave()
    {
        if (m_locale != 0)
        {
            NativeLocale.UseLocale(NativeLocale.Global);
        }
    }

    public void Free()
    {
        nint locale = Interlocked.Exchange(ref m_locale, 0);
        if (locale != 0)
        {
            NativeLocale.FreeLocale(locale);
        }
    }
}
