// KivFldZipArchive.KivZipArchive on real archives on disk: what it writes, what it reads back,
// archives that Python's zipfile, unzip and the zip tool read and write, and the errors it throws.
using System.Text;
using KivFld.Testing;
using KivFldZipArchive;

namespace KivFldZipArchive.Tests;

public sealed class ZipArchiveTests : IDisposable
{
    private static readonly TimeSpan ToolTimeout = TimeSpan.FromSeconds(60);

    // Each entry of the archive as "<name as UTF-8 hex> <content hex>", one per line, after
    // Python's zipfile has checked every entry's checksum.
    private const string PythonListing = """
        import sys, zipfile
        with zipfile.ZipFile(sys.argv[1]) as archive:
            damaged = archive.testzip()
            if damaged is not None:
                sys.exit('damaged entry: ' + damaged)
            for info in archive.infolist():
                print(info.filename.encode('utf-8').hex(), archive.read(info).hex())
        """;

    private readonly TemporaryFolder m_folder = new();

    public void Dispose() => m_folder.Dispose();

    // Bytes that compress, zero bytes included, long enough to span several read buffers.
    private static byte[] Pattern(int size)
    {
        var bytes = new byte[size];
        uint state = 12345;
        for (int i = 0; i < size; ++i)
        {
            state = unchecked(state * 1103515245u + 12345u);
            bytes[i] = i % 7 == 0 ? (byte)0 : (byte)('a' + (state >> 16) % 8);
        }
        return bytes;
    }

    private static string Hex(byte[] bytes) => Convert.ToHexStringLower(bytes);

    private static string Hex(string text) => Hex(Encoding.UTF8.GetBytes(text));

    private static ProcessResult Python(string script, string argument) =>
        ChildProcess.Run([TestPaths.Python, "-c", script, argument], ToolTimeout);

    // Runs the zip tool inside the test folder, so that entry names are relative to it.
    private ProcessResult Zip(params string[] arguments)
    {
        string zip = TestPaths.RequireTool("zip", "zip");
        return ChildProcess.Run([zip, .. arguments], ToolTimeout, m_folder.Path);
    }

    // Creates `archive` with one entry per (name, content) pair; the sources go under "sources/".
    private void CreateArchive(string archive, params (string Name, byte[] Content)[] entries)
    {
        var zip = new KivZipArchive();
        zip.Open(archive, 1);
        int counter = 0;
        foreach ((string name, byte[] content) in entries)
        {
            string source = m_folder.Write($"sources/{++counter}", content);
            zip.AddFile(source, name);
        }
        zip.Close();
    }

    private static string? Listing(string archive)
    {
        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        string? entries = zip.GetEntries();
        zip.Close();
        return entries;
    }

    private static byte[] Bytes(string text) => Encoding.UTF8.GetBytes(text);

    [Fact]
    public void CreatedArchiveListsItsEntriesInOrderOnePerLine()
    {
        string archive = m_folder["created.zip"];
        CreateArchive(archive, ("a.txt", Bytes("alpha")), ("docs/b.bin", Pattern(300000)), ("empty.txt", []));
        Assert.Equal("a.txt\ndocs/b.bin\nempty.txt\n", Listing(archive));
    }

    [Fact]
    public void CreateModeListsTheEntriesAddedSoFar()
    {
        string source = m_folder.Write("a.txt", "alpha");
        var zip = new KivZipArchive();
        zip.Open(m_folder["x.zip"], 1);
        Assert.Equal("", zip.GetEntries());
        zip.AddFile(source, "one.txt");
        zip.AddFile(source, "two.txt");
        Assert.Equal("one.txt\ntwo.txt\n", zip.GetEntries());
        zip.Close();
    }

    [Fact]
    public void ArchiveWithoutEntriesIsAnEmptyZipListedAsEmptyText()
    {
        string archive = m_folder["empty.zip"];
        CreateArchive(archive);
        Assert.Equal(22, new FileInfo(archive).Length);  // just the end-of-central-directory record
        Assert.Equal("", Listing(archive));
    }

    [Fact]
    public void ExtractWritesEachEntrysBytesAndModificationTime()
    {
        string archive = m_folder["x.zip"];
        byte[] big = Pattern(300000);
        CreateArchive(archive, ("a.txt", Bytes("alpha")), ("docs/b.bin", big), ("empty.txt", []));
        // A source file with a known time: noon local time, an even second (zip keeps two-second steps).
        string timed = m_folder.Write("timed.txt", "timed");
        var noon = new DateTime(2020, 6, 15, 12, 0, 0, DateTimeKind.Local);
        File.SetLastWriteTime(timed, noon);
        var updating = new KivZipArchive();
        updating.Open(archive, 2);
        updating.AddFile(timed, "timed.txt");
        updating.Close();

        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        (string Entry, byte[] Expected)[] cases =
            [("a.txt", Bytes("alpha")), ("docs/b.bin", big), ("empty.txt", []), ("timed.txt", Bytes("timed"))];
        for (int i = 0; i < cases.Length; ++i)
        {
            string destination = m_folder[$"out-{i}"];
            zip.ExtractEntryToFile(cases[i].Entry, destination, false);
            Assert.True(cases[i].Expected.SequenceEqual(File.ReadAllBytes(destination)), $"{cases[i].Entry}: the extracted bytes differ");
        }
        zip.Close();
        Assert.Equal(noon, File.GetLastWriteTime(m_folder["out-3"]));
    }

    [Fact]
    public void ExtractRefusesToReplaceAFileUnlessOverwriteAndKeepsItsPermissions()
    {
        string archive = m_folder["x.zip"];
        CreateArchive(archive, ("a.txt", Bytes("from the archive")));
        Directory.Delete(m_folder["sources"], recursive: true);
        string destination = m_folder.Write("existing.txt", "precious");
        const UnixFileMode Mode = UnixFileMode.UserRead | UnixFileMode.UserWrite | UnixFileMode.GroupRead;
        File.SetUnixFileMode(destination, Mode);

        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        var refused = Assert.Throws<IOException>(() => zip.ExtractEntryToFile("a.txt", destination, false));
        Assert.Equal($"The file '{destination}' already exists.", refused.Message);
        Assert.Equal("precious", File.ReadAllText(destination));
        zip.ExtractEntryToFile("a.txt", destination, true);
        Assert.Equal("from the archive", File.ReadAllText(destination));
        Assert.Equal(Mode, File.GetUnixFileMode(destination));
        zip.Close();
        Assert.Equal(["existing.txt", "x.zip"], m_folder.Names());
    }

    [Fact]
    public void FailedExtractionLeavesTheReplacedFileAndNoPartialFile()
    {
        // A stored entry whose bytes are damaged after writing: its checksum fails while extracting.
        byte[] content = Encoding.ASCII.GetBytes(new string('q', 5000));
        m_folder.Write("stored.txt", content);
        ProcessResult zipTool = Zip("-q", "-0", "damaged.zip", "stored.txt");
        Assert.True(zipTool.ExitCode == 0, zipTool.Output);
        string archive = m_folder["damaged.zip"];
        byte[] bytes = File.ReadAllBytes(archive);
        int at = bytes.AsSpan().IndexOf(content);
        Assert.True(at >= 0);
        bytes[at + 2500] = (byte)'x';
        File.WriteAllBytes(archive, bytes);
        string destination = m_folder.Write("existing.txt", "precious");

        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        var replacing = Assert.Throws<IOException>(() => zip.ExtractEntryToFile("stored.txt", destination, true));
        Assert.StartsWith("Could not read the entry 'stored.txt': ", replacing.Message);
        Assert.Equal("precious", File.ReadAllText(destination));
        Assert.Throws<IOException>(() => zip.ExtractEntryToFile("stored.txt", m_folder["fresh.txt"], false));
        Assert.False(File.Exists(m_folder["fresh.txt"]));
        zip.Close();
        Assert.Equal(["damaged.zip", "existing.txt", "stored.txt"], m_folder.Names());
    }

    [Fact]
    public void ExtractReachesADestinationNameNearTheLengthLimit()
    {
        string archive = m_folder["x.zip"];
        CreateArchive(archive, ("a.txt", Bytes("alpha")));
        string destination = m_folder[new string('n', 250)];
        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        zip.ExtractEntryToFile("a.txt", destination, false);
        zip.ExtractEntryToFile("a.txt", destination, true);
        zip.Close();
        Assert.Equal("alpha", File.ReadAllText(destination));
    }

    [Fact]
    public void UpdateModeKeepsTheEntriesAndAddsNewOnes()
    {
        string archive = m_folder["x.zip"];
        CreateArchive(archive, ("a.txt", Bytes("alpha")));
        string b = m_folder.Write("b.txt", "beta");
        var updating = new KivZipArchive();
        updating.Open(archive, 2);
        updating.ExtractEntryToFile("a.txt", m_folder["a-while-updating.txt"], false);
        updating.ExtractEntryToFile("a.txt", m_folder["a-while-updating.txt"], true);  // once more
        updating.AddFile(b, "b.txt");
        Assert.Equal("a.txt\nb.txt\n", updating.GetEntries());  // additions are listed at once
        updating.Close();
        Assert.Equal("alpha", File.ReadAllText(m_folder["a-while-updating.txt"]));

        var zip = new KivZipArchive();
        zip.Open(archive, 0);
        Assert.Equal("a.txt\nb.txt\n", zip.GetEntries());
        zip.ExtractEntryToFile("a.txt", m_folder["a.out"], false);
        zip.ExtractEntryToFile("b.txt", m_folder["b.out"], false);
        zip.Close();
        Assert.Equal("alpha", File.ReadAllText(m_folder["a.out"]));
        Assert.Equal("beta", File.ReadAllText(m_folder["b.out"]));
    }

    [Fact]
    public void UpdateModeStartsAMissingArchive()
    {
        string archive = m_folder["new.zip"];
        string a = m_folder.Write("a.txt", "alpha");
        var zip = new KivZipArchive();
        zip.Open(archive, 2);
        zip.AddFile(a, "a.txt");
        zip.Close();
        Assert.Equal("a.txt\n", Listing(archive));
    }

    [Fact]
    public void UpdateModeKeepsTheArchivesPermissions()
    {
        string archive = m_folder["x.zip"];
        CreateArchive(archive, ("a.txt", Bytes("alpha")));
        const UnixFileMode Mode = UnixFileMode.UserRead | UnixFileMode.UserWrite;
        File.SetUnixFileMode(archive, Mode);
        var zip = new KivZipArchive();
        zip.Open(archive, 2);
        zip.AddFile(m_folder["sources/1"], "b.txt");
        zip.Close();
        Assert.Equal(Mode, File.GetUnixFileMode(archive));
        Assert.Equal("a.txt\nb.txt\n", Listing(archive));
    }

    [Fact]
    public void CreateModeLeavesAnExistingFileAlone()
    {
        string archive = m_folder.Write("x.zip", "not to be replaced");
        var zip = new KivZipArchive();
        Assert.Throws<IOException>(() => zip.Open(archive, 1));
        Assert.Throws<InvalidOperationException>(() => zip.GetEntries());  // nothing was opened
        Assert.Equal("not to be replaced", File.ReadAllText(archive));
    }

    [Fact]
    public void CreateModeRefusesAFileThatAppearedBeforeClose()
    {
        string archive = m_folder["x.zip"];
        string a = m_folder.Write("a.txt", "alpha");
        var zip = new KivZipArchive();
        zip.Open(archive, 1);
        zip.AddFile(a, "a.txt");
        File.WriteAllText(archive, "written meanwhile");
        var error = Assert.Throws<IOException>(zip.Close);
        Assert.Equal($"The archive '{archive}' already exists; open it for update to add to it.", error.Message);
        Assert.Equal("written meanwhile", File.ReadAllText(archive));
        Assert.Equal(["a.txt", "x.zip"], m_folder.Names());
    }

    [Theory]
    [InlineData(-1)]
    [InlineData(3)]
    [InlineData(7)]
    [InlineData(int.MinValue)]
    public void UnknownModesAreRefusedWithoutTouchingTheFile(int mode)
    {
        var zip = new KivZipArchive();
        var error = Assert.Throws<ArgumentOutOfRangeException>(() => zip.Open(m_folder["x.zip"], mode));
        Assert.Equal("openMode", error.ParamName);
        Assert.False(File.Exists(m_folder["x.zip"]));
        zip.Open(m_folder["x.zip"], 1);  // the object is still usable
        zip.Close();
        Assert.Equal("", Listing(m_folder["x.zip"]));
    }

    [Fact]
    public void DroppingTheObjectWithoutCloseDiscardsTheChanges()
    {
        string existing = m_folder["existing.zip"];
        CreateArchive(existing, ("a.txt", Bytes("alpha")));
        byte[] before = File.ReadAllBytes(existing);
        string b = m_folder.Write("b.txt", "beta");
        DropOpenArchives(existing, b);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Assert.False(File.Exists(m_folder["never.zip"]));
        Assert.True(before.SequenceEqual(File.ReadAllBytes(existing)), "the archive changed");
        Assert.Equal(["b.txt", "existing.zip", "sources"], m_folder.Names());
    }

    private void DropOpenArchives(string existing, string source)
    {
        var created = new KivZipArchive();
        created.Open(m_folder["never.zip"], 1);
        created.AddFile(source, "b.txt");
        var updated = new KivZipArchive();
        updated.Open(existing, 2);
        updated.AddFile(source, "b.txt");
    }

    [Fact]
    public void FailedCloseThrowsAndLeavesNoArchiveOpen()
    {
        Directory.CreateDirectory(m_folder["gone"]);
        string a = m_folder.Write("a.txt", "alpha");
        var zip = new KivZipArchive();
        zip.Open(m_folder["gone/x.zip"], 1);
        zip.AddFile(a, "a.txt");
        Directory.Delete(m_folder["gone"]);  // nowhere left to write the archive
        var error = Assert.Throws<IOException>(zip.Close);
        Assert.Equal($"Could not write the archive '{m_folder["gone/x.zip"]}': No such file or directory.", error.Message);
        Assert.Throws<InvalidOperationException>(() => zip.GetEntries());  // the failed archive is no longer open
        Assert.Throws<InvalidOperationException>(zip.Close);
        zip.Open(m_folder["x.zip"], 1);  // the object takes a new archive
        zip.Close();
    }

    [Fact]
    public void NonAsciiNamesTravelAsUtf8()
    {
        string source = m_folder.Write("über.txt", "umlaut");
        string archive = m_folder["names.zip"];
        var zip = new KivZipArchive();
        zip.Open(archive, 1);
        zip.AddFile(source, "déjà/über.txt");
        zip.Close();
        zip.Open(archive, 0);
        Assert.Equal("déjà/über.txt\n", zip.GetEntries());
        zip.ExtractEntryToFile("déjà/über.txt", m_folder["東.txt"], false);
        zip.Close();
        Assert.Equal("umlaut", File.ReadAllText(m_folder["東.txt"]));

        ProcessResult python = Python(PythonListing, archive);
        Assert.True(python.ExitCode == 0, python.Output);
        Assert.Equal($"{Hex("déjà/über.txt")} {Hex("umlaut")}\n", python.Output);
    }

    public static TheoryData<string, (string Name, byte[] Content)[]> WrittenArchives => new()
    {
        { "entries", [("a.txt", Bytes("alpha")), ("docs/b.bin", Pattern(300000)), ("empty.txt", [])] },
        { "no entries", [] },
    };

    [Theory]
    [MemberData(nameof(WrittenArchives))]
    public void PythonZipfileAndUnzipReadWhatTheComponentWrites(string name, (string Name, byte[] Content)[] entries)
    {
        string unzip = TestPaths.RequireTool("unzip", "unzip");
        string archive = m_folder[name + ".zip"];
        CreateArchive(archive, entries);

        ProcessResult python = Python(PythonListing, archive);
        Assert.True(python.ExitCode == 0, python.Output);
        Assert.Equal(string.Concat(entries.Select(e => $"{Hex(e.Name)} {Hex(e.Content)}\n")), python.Output);

        ProcessResult names = Python("import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).namelist())", archive);
        Assert.True(names.ExitCode == 0, names.Output);
        Assert.Equal("[" + string.Join(", ", entries.Select(e => $"'{e.Name}'")) + "]\n", names.Output);

        ProcessResult test = ChildProcess.Run([unzip, "-t", archive], ToolTimeout);
        // unzip reports an archive without entries as "zipfile is empty" with exit code 1.
        if (entries.Length == 0)
        {
            Assert.True(test.ExitCode == 1 && test.Output.Contains("zipfile is empty", StringComparison.Ordinal), test.Output);
        }
        else
        {
            Assert.True(test.ExitCode == 0, test.Output);
            Assert.Contains("No errors detected", test.Output, StringComparison.Ordinal);
            foreach ((string entry, _) in entries)
            {
                Assert.Contains($"testing: {entry}", test.Output, StringComparison.Ordinal);
            }
        }
    }

    [Fact]
    public void ArchiveMadeByTheZipToolIsReadBack()
    {
        byte[] big = Pattern(100000);
        m_folder.Write("a.txt", "alpha\n");
        m_folder.Write("sub/b.bin", big);
        m_folder.Write("stored.txt", "kept as it is");
        m_folder.Write("über.txt", "umlaut");
        ProcessResult deflated = Zip("-q", "made.zip", "a.txt", "sub/b.bin", "über.txt");
        Assert.True(deflated.ExitCode == 0, deflated.Output);
        ProcessResult stored = Zip("-q", "-0", "made.zip", "stored.txt");
        Assert.True(stored.ExitCode == 0, stored.Output);

        var zip = new KivZipArchive();
        zip.Open(m_folder["made.zip"], 0);
        Assert.Equal("a.txt\nsub/b.bin\nüber.txt\nstored.txt\n", zip.GetEntries());
        (string Entry, byte[] Expected)[] cases =
            [("a.txt", Bytes("alpha\n")), ("sub/b.bin", big), ("über.txt", Bytes("umlaut")), ("stored.txt", Bytes("kept as it is"))];
        for (int i = 0; i < cases.Length; ++i)
        {
            string destination = m_folder[$"out-{i}"];
            zip.ExtractEntryToFile(cases[i].Entry, destination, false);
            Assert.True(cases[i].Expected.SequenceEqual(File.ReadAllBytes(destination)), $"{cases[i].Entry}: the extracted bytes differ");
        }
        zip.Close();
    }

    [Fact]
    public async Task CallsFromSeveralThreadsOnOneObjectAreSerialised()
    {
        const int PerThread = 40;
        string archive = m_folder["x.zip"];
        string source = m_folder.Write("a.txt", "alpha");
        var zip = new KivZipArchive();
        zip.Open(archive, 2);
        Task[] adders = Enumerable.Range(0, 2).Select(t => Task.Factory.StartNew(() =>
        {
            for (int i = 0; i < PerThread; ++i)
            {
                zip.AddFile(source, $"t{t}/{i}.txt");
                zip.GetEntries();
            }
        }, TaskCreationOptions.LongRunning)).ToArray();
        await Task.WhenAll(adders);
        zip.Close();

        string[] names = Listing(archive)!.Split('\n', StringSplitOptions.RemoveEmptyEntries);
        Assert.Equal(2 * PerThread, names.Length);
        Assert.Equal(names.Length, names.Distinct().Count());
        ProcessResult python = Python(PythonListing, archive);
        Assert.True(python.ExitCode == 0, python.Output);
    }
}
