// The text side of the hosted UIs on its own: the key=value data, the fields an update changes,
// text made safe for the terminal, wrapping, frames, and the frame checksum.
using KivFldComponentSupport;
using KivFldComponentSupport.HostedUi;
using KivFldMapAreasManagedUI;

namespace KivFldManagedUI.Tests;

public sealed class TextTests
{
    public static TheoryData<string, string[]> ValidFields => new()
    {
        { "", [] },
        { "a=1", ["a", "1"] },
        { "a=1\nb=2\r\nc=3\r\n", ["a", "1", "b", "2", "c", "3"] },
        { " \ta \t= \t1 2 \t", ["a", "1 2"] },
        { "# note\n\n  # indented\na=1\n   \n", ["a", "1"] },
        { "url=a=b=c", ["url", "a=b=c"] },
        { "a=", ["a", ""] },
        { "a=1\na=2", ["a", "1", "a", "2"] },
        { "stadt=Zürich", ["stadt", "Zürich"] },
        { "a=1\r2", ["a", "1\r2"] },
        { "a\u0085=1", ["a\u0085", "1"] },
    };

    [Theory]
    [MemberData(nameof(ValidFields))]
    public void ParseFields_ValidText_FieldsInOrder(string text, string[] keysAndValues)
    {
        List<Field> expected = keysAndValues.Chunk(2).Select(pair => new Field(pair[0], pair[1])).ToList();
        Assert.Equal(expected, FieldText.ParseFields(text));
    }

    [Theory]
    [InlineData("a=1\n\nb", "Line 3 of the data is not of the form key=value.")]
    [InlineData("=1", "Line 1 of the data has an empty key.")]
    [InlineData("a=1\n \t=1", "Line 2 of the data has an empty key.")]
    [InlineData("a\u001b=1", "Line 1 of the data has a control character in its key.")]
    [InlineData("a\u007f=1", "Line 1 of the data has a control character in its key.")]
    public void ParseFields_RefusedText_ArgumentExceptionNamingTheLine(string text, string message)
    {
        var error = Assert.Throws<ArgumentException>(() => FieldText.ParseFields(text));
        Assert.Equal(message, error.Message);
    }

    [Fact]
    public void FieldSetApply_Updates_AddedAndChangedInUpdateOrder()
    {
        var fields = new FieldSet([new("name", "Ada"), new("phone", "1"), new("name", "Lin")]);
        Assert.Equal([new Field("name", "Lin"), new Field("phone", "1")], fields.Fields);

        List<FieldChange> changes =
            fields.Apply([new("phone", "2"), new("name", "Lin"), new("fax", "9"), new("fax", "8")]);
        Assert.Equal([new FieldChange(false, "phone", "2"), new FieldChange(true, "fax", "9"), new FieldChange(false, "fax", "8")],
            changes);
        Assert.Equal("changed:phone=2", changes[0].EventText);
        Assert.Equal("added:fax=9", changes[1].EventText);
        Assert.Equal([new Field("name", "Lin"), new Field("phone", "2"), new Field("fax", "8")], fields.Fields);
        Assert.Equal("8", fields.Find("fax"));
        Assert.Null(fields.Find("mail"));
    }

    public static TheoryData<string, bool, string> PrintableCases => new()
    {
        { "Hello, world", false, "Hello, world" },
        { "a\tb", true, "a b" },
        { "\u001b[31mred", true, "\uFFFD[31mred" },
        { "\u001b[31mred", false, "?[31mred" },
        { "a\rb\u0007c\u007f", false, "a?b?c?" },
        { "a\u009b2J", true, "a\uFFFD2J" },
        { "a\u202Eb\u2066c\u2069", true, "a\uFFFDb\uFFFDc\uFFFD" },
        { "a\u2028b\u2029c", true, "a\uFFFDb\uFFFDc" },
        { "Grüße 日", true, "Grüße 日" },
        { "Grüße 日", false, "Gr??e ?" },
        { "a\uD800b\uDC00", true, "a\uFFFDb\uFFFD" },
        { "😀", true, "😀" },
        { "😀", false, "?" },
        { "a\0b", false, "a?b" },
    };

    [Theory]
    [MemberData(nameof(PrintableCases))]
    public void Printable_Text_SafeForTheTerminal(string text, bool unicode, string expected) =>
        Assert.Equal(expected, Terminal.Printable(text, unicode ? TerminalStyle.Unicode : TerminalStyle.Ascii));

    [Theory]
    [InlineData("abc", 3)]
    [InlineData("üß", 2)]
    [InlineData("日本", 4)]
    [InlineData("e\u0301", 1)]
    [InlineData("😀", 2)]
    [InlineData("", 0)]
    public void Columns_Text_TerminalColumns(string text, int expected) => Assert.Equal(expected, Terminal.Columns(text));

    public static TheoryData<string, int, string[]> WrapCases => new()
    {
        { "one two", 7, ["one two"] },
        { "one two three", 8, ["one two", "three"] },
        { "abcdefgh", 3, ["abc", "def", "gh"] },
        { "", 5, [""] },
        { "日日日", 4, ["日日", "日"] },
        { "😀😀😀", 4, ["😀😀", "😀"] },
        { "üüü", 2, ["üü", "ü"] },
        { "abc", 0, ["a", "b", "c"] },
    };

    [Theory]
    [MemberData(nameof(WrapCases))]
    public void Wrap_LongText_PiecesWithinTheWidth(string text, int width, string[] expected)
    {
        List<string> pieces = Terminal.Wrap(text, width);
        Assert.Equal(expected, pieces);
        Assert.All(pieces, piece => Assert.True(Terminal.Columns(piece) <= Math.Max(width, 1)));
    }

    public static TheoryData<string, string[], bool, string[]> FramedCases => new()
    {
        { "T", ["abcdef", "ab"], false, ["+- T ----+", "| abcdef |", "| ab     |", "+--------+"] },
        { "Title", ["a"], false, ["+- Title -+", "| a       |", "+---------+"] },
        { "", ["ab"], false, ["+----+", "| ab |", "+----+"] },
        { "T", ["ab"], true, ["┌─ T ─┐", "│ ab  │", "└─────┘"] },
        { "", ["日", "abc"], false, ["+-----+", "| 日  |", "| abc |", "+-----+"] },
    };

    [Theory]
    [MemberData(nameof(FramedCases))]
    public void Framed_Lines_FrameAsWideAsTheWidestOfLinesAndTitle(string title, string[] lines, bool unicode, string[] expected)
    {
        List<string> framed = Terminal.Framed(title, lines, unicode ? TerminalStyle.Unicode : TerminalStyle.Ascii);
        Assert.Equal(expected, framed);
        Assert.All(framed, line => Assert.Equal(Terminal.Columns(framed[0]), Terminal.Columns(line)));
    }

    [Theory]
    [InlineData("", 0x00000000u)]
    [InlineData("123456789", 0xCBF43926u)]
    [InlineData("\0", 0xD202EF8Du)]
    [InlineData("The quick brown fox jumps over the lazy dog", 0x414FA339u)]
    public void Crc32_KnownInputs_StandardValues(string text, uint expected) =>
        Assert.Equal(expected, Crc32.Of(System.Text.Encoding.ASCII.GetBytes(text)));

    [Fact]
    public void FrameStatisticsEventText_Values_FixedFormat()
    {
        Assert.Equal("frames:received=0 rejected=0 bytes=0 checksum=00000000", default(FrameStatistics).EventText);
        Assert.Equal("frames:received=12 rejected=1 bytes=5000000000 checksum=cbf43926",
            new FrameStatistics(12, 1, 5000000000, 0xCBF43926u).EventText);
    }
}
