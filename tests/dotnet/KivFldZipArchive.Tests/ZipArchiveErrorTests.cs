// The errors KivZipArchive throws: their types and texts, and that nothing is touched meanwhile.
using KivFld.Testing;
using KivFldZipArchive;

namespace KivFldZipArchive.Tests;

public sealed class ZipArchiveErrorTests : IDisposable
{
    private readonly TemporaryFolder m_folder = new();
    private readonly Paths m_paths;

    public ZipArchiveErrorTests()
    {
        m_paths = new Paths(m_folder);
        var zip = new KivZipArchive();
        zip.Open(m_paths.Existing, 1);
        zip.AddFile(m_folder.Write("sources/a.txt", "alpha"), "a.txt");
        zip.Close();
        m_folder.Write("plain.txt", "no archive");
        m_folder.Write("taken.txt", "precious");
        m_folder.Write("b.txt", "beta");
        ProcessResult python = ChildProcess.Run(
            [TestPaths.Python, "-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('sub/',''); z.close()",
             m_paths.WithFolder],
            TimeSpan.FromSeconds(60));
        Assert.True(python.ExitCode == 0, python.Output);
    }

    public void Dispose() => m_folder.Dispose();

    /// <summary>The files each case works on.</summary>
    public sealed class Paths(TemporaryFolder folder)
    {
        public string Existing { get; } = folder["existing.zip"];
        public string WithFolder { get; } = folder["folders.zip"];
        public string Missing { get; } = folder["missing.zip"];
        public string Plain { get; } = folder["plain.txt"];
        public string Taken { get; } = folder["taken.txt"];
        public string Source { get; } = folder["b.txt"];
        public string MissingSource { get; } = folder["missing.txt"];
        public string Sources { get; } = folder["sources"];
        public string Out { get; } = folder["out.txt"];
        public string New { get; } = folder["new.zip"];
        public string Nowhere { get; } = folder["no-such-folder/a.txt"];
    }

    public sealed record Case(Action<KivZipArchive, Paths> Act, Type Type, Func<Paths, string> Message);

    private static readonly Dictionary<string, Case> Cases = new()
    {
        // Open
        ["open: null path"] = new((z, p) => z.Open(null!, 0), typeof(ArgumentNullException),
            _ => "Value cannot be null. (Parameter 'archiveAbsolutePath')"),
        ["open: empty path"] = new((z, p) => z.Open("", 1), typeof(ArgumentException),
            _ => "The value cannot be empty. (Parameter 'archiveAbsolutePath')"),
        ["open: zero character in the path"] = new((z, p) => z.Open("/tmp/a\0b.zip", 1), typeof(ArgumentException),
            _ => "The value cannot contain a zero character. (Parameter 'archiveAbsolutePath')"),
        ["open: lone surrogate in the path"] = new((z, p) => z.Open("/tmp/\uD800.zip", 1), typeof(ArgumentException),
            _ => "The value is not valid UTF-16 text. (Parameter 'archiveAbsolutePath')"),
        ["open: mode 3"] = new((z, p) => z.Open(p.Missing, 3), typeof(ArgumentOutOfRangeException),
            _ => "openMode must be 0 (read), 1 (create) or 2 (update), not 3. (Parameter 'openMode')\nActual value was 3."),
        ["open: reading a missing archive"] = new((z, p) => z.Open(p.Missing, 0), typeof(FileNotFoundException),
            p => $"Could not find the archive '{p.Missing}'."),
        ["open: creating over an existing file"] = new((z, p) => z.Open(p.Existing, 1), typeof(IOException),
            p => $"The archive '{p.Existing}' already exists; open it for update to add to it."),
        ["open: reading a file that is no archive"] = new((z, p) => z.Open(p.Plain, 0), typeof(IOException),
            p => $"'{p.Plain}' is not a zip archive."),
        ["open: updating a file that is no archive"] = new((z, p) => z.Open(p.Plain, 2), typeof(IOException),
            p => $"'{p.Plain}' is not a zip archive."),
        ["open: a folder"] = new((z, p) => z.Open(p.Sources, 2), typeof(IOException),
            p => $"'{p.Sources}' is a directory."),
        ["open: twice"] = new((z, p) => { z.Open(p.Existing, 0); z.Open(p.Existing, 0); },
            typeof(InvalidOperationException), _ => "An archive is already open; close it first."),

        // AddFile
        ["add: nothing open"] = new((z, p) => z.AddFile(p.Source, "b.txt"), typeof(InvalidOperationException),
            _ => "No archive is open; call Open first."),
        ["add: missing file"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(p.MissingSource, "missing.txt"); },
            typeof(FileNotFoundException), p => $"Could not find file '{p.MissingSource}'."),
        ["add: folder instead of a file"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(p.Sources, "sources"); },
            typeof(IOException), p => $"'{p.Sources}' is not a regular file."),
        ["add: read mode"] = new((z, p) => { z.Open(p.Existing, 0); z.AddFile(p.Source, "b.txt"); },
            typeof(InvalidOperationException), _ => "The archive was opened for reading; entries cannot be added."),
        ["add: name already in the archive"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(p.Source, "a.txt"); },
            typeof(ArgumentException), _ => "The archive already has an entry named 'a.txt'. (Parameter 'entryName')"),
        ["add: name added twice while creating"] = new(
            (z, p) => { z.Open(p.New, 1); z.AddFile(p.Source, "b.txt"); z.AddFile(p.Source, "b.txt"); },
            typeof(ArgumentException), _ => "The archive already has an entry named 'b.txt'. (Parameter 'entryName')"),
        ["add: line break in the name"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(p.Source, "b\n.txt"); },
            typeof(ArgumentException), _ => "An entry name cannot contain a line break. (Parameter 'entryName')"),
        ["add: null name"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(p.Source, null!); },
            typeof(ArgumentNullException), _ => "Value cannot be null. (Parameter 'entryName')"),
        ["add: null path"] = new((z, p) => { z.Open(p.Existing, 2); z.AddFile(null!, "b.txt"); },
            typeof(ArgumentNullException), _ => "Value cannot be null. (Parameter 'absolutePath')"),

        // ExtractEntryToFile
        ["extract: nothing open"] = new((z, p) => z.ExtractEntryToFile("a.txt", p.Taken, true),
            typeof(InvalidOperationException), _ => "No archive is open; call Open first."),
        ["extract: create mode"] = new((z, p) => { z.Open(p.New, 1); z.ExtractEntryToFile("a.txt", p.Out, false); },
            typeof(InvalidOperationException), _ => "The archive was opened for creating; its entries cannot be read."),
        ["extract: missing entry"] = new((z, p) => { z.Open(p.Existing, 0); z.ExtractEntryToFile("nope.txt", p.Out, false); },
            typeof(ArgumentException), _ => "The archive has no entry named 'nope.txt'. (Parameter 'entryName')"),
        ["extract: existing destination without overwrite"] = new(
            (z, p) => { z.Open(p.Existing, 0); z.ExtractEntryToFile("a.txt", p.Taken, false); },
            typeof(IOException), p => $"The file '{p.Taken}' already exists."),
        ["extract: folder as destination"] = new(
            (z, p) => { z.Open(p.Existing, 0); z.ExtractEntryToFile("a.txt", p.Sources, true); },
            typeof(IOException), p => $"'{p.Sources}' is a directory."),
        ["extract: destination folder missing"] = new(
            (z, p) => { z.Open(p.Existing, 0); z.ExtractEntryToFile("a.txt", p.Nowhere, false); },
            typeof(IOException), p => $"Could not write '{p.Nowhere}': No such file or directory."),
        ["extract: folder entry"] = new(
            (z, p) => { z.Open(p.WithFolder, 0); z.ExtractEntryToFile("sub/", p.Out, false); },
            typeof(ArgumentException), _ => "The entry 'sub/' is a directory, not a file. (Parameter 'entryName')"),
        ["extract: entry added since opening"] = new(
            (z, p) => { z.Open(p.Existing, 2); z.AddFile(p.Source, "b.txt"); z.ExtractEntryToFile("b.txt", p.Out, false); },
            typeof(InvalidOperationException),
            _ => "The entry 'b.txt' was added since the archive was opened; close the archive before extracting it."),

        // GetEntries and Close
        ["entries: nothing open"] = new((z, p) => z.GetEntries(), typeof(InvalidOperationException),
            _ => "No archive is open; call Open first."),
        ["close: nothing open"] = new((z, p) => z.Close(), typeof(InvalidOperationException),
            _ => "No archive is open; call Open first."),
        ["entries: after close"] = new((z, p) => { z.Open(p.Existing, 0); z.Close(); z.GetEntries(); },
            typeof(InvalidOperationException), _ => "No archive is open; call Open first."),
        ["close: twice"] = new((z, p) => { z.Open(p.Existing, 0); z.Close(); z.Close(); },
            typeof(InvalidOperationException), _ => "No archive is open; call Open first."),
    };

    public static TheoryData<string> CaseNames => new(Cases.Keys);

    [Theory]
    [MemberData(nameof(CaseNames))]
    public void OperationThrowsItsErrorAndTouchesNothing(string name)
    {
        Case c = Cases[name];
        byte[] existing = File.ReadAllBytes(m_paths.Existing);
        IReadOnlyList<string> before = m_folder.Names();

        var error = Assert.Throws(c.Type, () => c.Act(new KivZipArchive(), m_paths));
        Assert.Equal(c.Message(m_paths), error.Message);

        Assert.True(existing.SequenceEqual(File.ReadAllBytes(m_paths.Existing)), "the archive changed");
        Assert.Equal("precious", File.ReadAllText(m_paths.Taken));
        Assert.Equal(before, m_folder.Names());  // no new file, no leftover
    }
}
