// Reading the address text and typing attachments by their names.
namespace KivFldEmail.Tests;

public sealed class MailboxListTests
{
    public static TheoryData<string, string, string[]> ValidAddresses => new()
    {
        { "bare", "anna@example.org", ["", "anna@example.org"] },
        { "blanks around", "  anna@example.org ", ["", "anna@example.org"] },
        { "name and angle brackets", "Anna Berg <anna@example.org>", ["Anna Berg", "anna@example.org"] },
        { "quoted name with comma", "\"Berg, Anna\" <anna@example.org>", ["Berg, Anna", "anna@example.org"] },
        { "quoted name with escaped quote", "\"Say \\\"hi\\\"\" <a@example.org>", ["Say \"hi\"", "a@example.org"] },
        { "utf-8 name", "Jürgen <j@example.org>", ["Jürgen", "j@example.org"] },
        { "comma list", "a@example.org, b@example.org", ["", "a@example.org", "", "b@example.org"] },
        { "semicolon list with trailing separator", "a@example.org; b@example.org;", ["", "a@example.org", "", "b@example.org"] },
        { "dotted local part and plus", "first.last+tag@mail.example.org", ["", "first.last+tag@mail.example.org"] },
        { "domain literal", "root@[127.0.0.1]", ["", "root@[127.0.0.1]"] },
    };

    [Theory]
    [MemberData(nameof(ValidAddresses))]
    public void ValidAddressTextGivesItsMailboxes(string name, string text, string[] namesAndAddresses)
    {
        _ = name;
        Assert.Equal(namesAndAddresses, MailboxList.Parse(text).SelectMany(mailbox => new[] { mailbox.DisplayName, mailbox.Address }));
    }

    [Theory]
    [InlineData("empty", "", "The address is empty.")]
    [InlineData("only separators", " , ;", "The address is empty.")]
    [InlineData("header injection with CRLF", "a@example.org\r\nBcc: victim@example.org", "The address must not contain line breaks or other control characters.")]
    [InlineData("bare LF", "a@example.org\nX: y", "The address must not contain line breaks or other control characters.")]
    [InlineData("zero character", "a@example.org\0", "The address must not contain line breaks or other control characters.")]
    [InlineData("next line character", "a@example.org\u0085Bcc: v@example.org", "The address must not contain line breaks or other control characters.")]
    [InlineData("no at sign", "anna", "'anna' is not an e-mail address of the form local@domain.")]
    [InlineData("empty domain", "anna@", "'anna@' is not an e-mail address of the form local@domain.")]
    [InlineData("blank inside", "an na@example.org", "'an na@example.org' is not an e-mail address of the form local@domain.")]
    [InlineData("non-ascii local part", "jürgen@example.org", "'jürgen@example.org' is not an e-mail address of the form local@domain.")]
    [InlineData("double dot", "a..b@example.org", "'a..b@example.org' is not an e-mail address of the form local@domain.")]
    [InlineData("one bad entry in a list", "a@example.org, nope", "'nope' is not an e-mail address of the form local@domain.")]
    public void InvalidAddressTextIsRefusedNamingTheProblem(string name, string text, string message)
    {
        _ = name;
        var error = Assert.Throws<ArgumentException>(() => MailboxList.Parse(text));
        Assert.Equal(message, error.Message);
    }

    [Theory]
    [InlineData("a.pdf", "application/pdf")]
    [InlineData("A.PNG", "image/png")]
    [InlineData("notes.txt", "text/plain")]
    [InlineData("track.gpx", "application/gpx+xml")]
    [InlineData("data.bin", "application/octet-stream")]
    [InlineData("Makefile", "application/octet-stream")]
    [InlineData("archive.tar.zip", "application/zip")]
    public void FileNameGivesItsMediaType(string fileName, string contentType)
    {
        Assert.Equal(contentType, Attachments.ContentTypeFor(fileName));
    }
}
