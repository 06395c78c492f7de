// KivFldZipArchive.KivZipArchive: real zip archives through System.IO.Compression, one archive per
// object.
using System.IO.Compression;
using System.Text;

namespace KivFldZipArchive;

/// <summary>
/// Works on one archive at a time, the one <see cref="Open"/> named. Every operation reports
/// refusal or failure by throwing. Copies of one bridge handle share one object and may call from
/// several threads; the object serialises them.
/// </summary>
/// <remarks>
/// An archive opened to create or update is built in memory and written at <see cref="Close"/>,
/// beside the archive under a temporary name that is then renamed over it: a failed or missing
/// Close leaves the file as it was. <see cref="GetEntries"/> answers the entry names in archive
/// order, each followed by "\n", so an archive without entries answers "".
/// </remarks>
public sealed class KivZipArchive
{
    private enum Mode
    {
        Read = 0,
        Create = 1,
        Update = 2,
    }

    private readonly object m_lock = new();
    private ZipArchive? m_archive;
    private Stream? m_stream;
    private Mode m_mode;
    private string m_path = "";
    private bool m_existed;
    // Entries added since Open, in order: a created archive cannot list its own entries.
    private readonly List<string> m_added = new();
    // What the archive recorded of each entry extracted so far: an archive opened for update
    // hides it once the entry has been opened.
    private readonly Dictionary<ZipArchiveEntry, (uint Crc, long Length)> m_recorded = new();

    /// <summary>Opens an archive.</summary>
    /// <param name="archiveAbsolutePath">The archive file.</param>
    /// <param name="openMode">0 read (the archive must exist), 1 create (a new archive; an
    /// existing file is refused), 2 update (an existing archive, or a new one).</param>
    public void Open(string archiveAbsolutePath, int openMode)
    {
        string path = TextArgument(archiveAbsolutePath, nameof(archiveAbsolutePath));
        if (openMode is < (int)Mode.Read or > (int)Mode.Update)
        {
            throw new ArgumentOutOfRangeException(nameof(openMode), openMode,
                $"openMode must be 0 (read), 1 (create) or 2 (update), not {openMode}.");
        }
        var mode = (Mode)openMode;
        lock (m_lock)
        {
            if (m_archive is not null)
            {
                throw new InvalidOperationException("An archive is already open; close it first.");
            }
            if (Directory.Exists(path))
            {
                throw new IOException($"'{path}' is a directory.");
            }
            bool exists = File.Exists(path);
            Stream stream;
            switch (mode)
            {
                case Mode.Read:
                    if (!exists)
                    {
                        throw new FileNotFoundException($"Could not find the archive '{path}'.", path);
                    }
                    stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.Read);
                    break;
                case Mode.Create:
                    if (exists)
                    {
                        throw new IOException($"The archive '{path}' already exists; open it for update to add to it.");
                    }
                    stream = new MemoryStream();
                    break;
                default:
                    stream = new MemoryStream();
                    if (exists)
                    {
                        using var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.Read);
                        file.CopyTo(stream);
                        stream.Position = 0;
                    }
                    break;
            }
            try
            {
                // Update on an empty stream starts a new archive.
                m_archive = new ZipArchive(stream, ToArchiveMode(mode), leaveOpen: true, Encoding.UTF8);
            }
            catch (InvalidDataException error)
            {
                stream.Dispose();
                throw new IOException($"'{path}' is not a zip archive.", error);
            }
            catch
            {
                stream.Dispose();
                throw;
            }
            m_stream = stream;
            m_mode = mode;
            m_path = path;
            m_existed = exists;
            m_added.Clear();
            m_recorded.Clear();
        }
    }

    /// <summary>Adds the file <paramref name="absolutePath"/> as <paramref name="entryName"/>.</summary>
    public void AddFile(string absolutePath, string entryName)
    {
        string source = TextArgument(absolutePath, nameof(absolutePath));
        string name = TextArgument(entryName, nameof(entryName));
        // One name per line is how GetEntries answers; a name with a line break would read as two.
        if (name.AsSpan().IndexOfAny('\r', '\n') >= 0)
        {
            throw new ArgumentException("An entry name cannot contain a line break.", nameof(entryName));
        }
        lock (m_lock)
        {
            ZipArchive archive = RequireOpen();
            if (m_mode == Mode.Read)
            {
                throw new InvalidOperationException("The archive was opened for reading; entries cannot be added.");
            }
            if (m_mode == Mode.Create ? m_added.Contains(name) : archive.GetEntry(name) is not null)
            {
                throw new ArgumentException($"The archive already has an entry named '{name}'.", nameof(entryName));
            }
            if (Directory.Exists(source))
            {
                throw new IOException($"'{source}' is not a regular file.");
            }
            // Read whole before the entry exists, so that a failed read leaves no partial entry.
            byte[] bytes;
            DateTime modified;
            UnixFileMode permissions;
            try
            {
                bytes = File.ReadAllBytes(source);
                modified = File.GetLastWriteTime(source);
                permissions = OperatingSystem.IsWindows() ? 0 : File.GetUnixFileMode(source);
            }
            catch (Exception error) when (error is FileNotFoundException or DirectoryNotFoundException)
            {
                throw new FileNotFoundException($"Could not find file '{source}'.", source, error);
            }
            ZipArchiveEntry entry = archive.CreateEntry(name, CompressionLevel.Optimal);
            // Zip times start in 1980.
            entry.LastWriteTime = modified.Year < 1980 ? new DateTime(1980, 1, 1, 0, 0, 0, DateTimeKind.Local) : modified;
            if (permissions != 0)
            {
                const int RegularFile = 0x8000;
                entry.ExternalAttributes = (RegularFile | (int)permissions) << 16;
            }
            using (Stream target = entry.Open())
            {
                target.Write(bytes);
            }
            m_added.Add(name);
        }
    }

    /// <summary>Writes the entry <paramref name="entryName"/> to the file
    /// <paramref name="destinationAbsolutePath"/>.</summary>
    /// <param name="entryName">The entry's name, as <see cref="GetEntries"/> lists it.</param>
    /// <param name="destinationAbsolutePath">The file to write.</param>
    /// <param name="overwrite">Whether an existing file is replaced; it keeps its permissions.
    /// Without it an existing file is refused.</param>
    public void ExtractEntryToFile(string entryName, string destinationAbsolutePath, bool overwrite)
    {
        string name = TextArgument(entryName, nameof(entryName));
        string destination = TextArgument(destinationAbsolutePath, nameof(destinationAbsolutePath));
        lock (m_lock)
        {
            ZipArchive archive = RequireOpen();
            if (m_mode == Mode.Create)
            {
                throw new InvalidOperationException("The archive was opened for creating; its entries cannot be read.");
            }
            if (m_added.Contains(name))
            {
                throw new InvalidOperationException(
                    $"The entry '{name}' was added since the archive was opened; close the archive before extracting it.");
            }
            ZipArchiveEntry entry = archive.GetEntry(name)
                ?? throw new ArgumentException($"The archive has no entry named '{name}'.", nameof(entryName));
            if (name.EndsWith('/'))
            {
                throw new ArgumentException($"The entry '{name}' is a directory, not a file.", nameof(entryName));
            }
            if (Directory.Exists(destination))
            {
                throw new IOException($"'{destination}' is a directory.");
            }
            UnixFileMode? keptPermissions = null;
            if (File.Exists(destination))
            {
                if (!overwrite)
                {
                    throw new IOException($"The file '{destination}' already exists.");
                }
                if (!OperatingSystem.IsWindows())
                {
                    keptPermissions = File.GetUnixFileMode(destination);
                }
            }
            if (!m_recorded.TryGetValue(entry, out (uint Crc, long Length) recorded))
            {
                recorded = (entry.Crc32, entry.Length);
                m_recorded.Add(entry, recorded);
            }
            ExtractionFile.Write(entry, recorded, name, destination, overwrite, keptPermissions);
        }
    }

    /// <summary>The entry names in archive order, each followed by "\n".</summary>
    public string? GetEntries()
    {
        lock (m_lock)
        {
            ZipArchive archive = RequireOpen();
            IEnumerable<string> names = m_mode == Mode.Create ? m_added : archive.Entries.Select(entry => entry.FullName);
            var listing = new StringBuilder();
            foreach (string name in names)
            {
                if (name.AsSpan().IndexOfAny('\r', '\n') >= 0)
                {
                    throw new IOException(
                        $"The entry '{name}' has a line break in its name, which a listing of one name per line cannot show.");
                }
                listing.Append(name).Append('\n');
            }
            return listing.ToString();
        }
    }

    /// <summary>Closes the archive, writing what was created or added. The object is ready for
    /// another <see cref="Open"/> afterwards, whether this succeeded or not.</summary>
    public void Close()
    {
        lock (m_lock)
        {
            ZipArchive archive = RequireOpen();
            Stream stream = m_stream!;
            m_archive = null;
            m_stream = null;
            m_added.Clear();
            m_recorded.Clear();
            try
            {
                archive.Dispose();  // writes the central directory into the memory stream
                if (m_mode != Mode.Read)
                {
                    Commit((MemoryStream)stream);
                }
            }
            finally
            {
                stream.Dispose();
            }
        }
    }

    private void Commit(MemoryStream built)
    {
        string path = m_path;
        var temporary = SiblingTemporaryFile.Create(path, () => $"Could not write the archive '{path}'");
        try
        {
            temporary.Stream.Write(built.GetBuffer(), 0, (int)built.Length);
            if (m_existed && !OperatingSystem.IsWindows() && File.Exists(path))
            {
                File.SetUnixFileMode(temporary.Stream.SafeFileHandle, File.GetUnixFileMode(path));
            }
            temporary.Stream.Flush(flushToDisk: true);
            temporary.Stream.Dispose();
            // Create never replaces a file, not even one that appeared since Open.
            File.Move(temporary.Path, path, overwrite: m_mode == Mode.Update);
            temporary.Release();
        }
        catch (IOException error) when (m_mode == Mode.Create && File.Exists(path))
        {
            throw new IOException($"The archive '{path}' already exists; open it for update to add to it.", error);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException($"Could not write the archive '{path}': {SiblingTemporaryFile.Reason(error)}.", error);
        }
        finally
        {
            temporary.Dispose();
        }
    }

    private ZipArchive RequireOpen() =>
        m_archive ?? throw new InvalidOperationException("No archive is open; call Open first.");

    private static ZipArchiveMode ToArchiveMode(Mode mode) => mode switch
    {
        Mode.Read => ZipArchiveMode.Read,
        Mode.Create => ZipArchiveMode.Create,
        _ => ZipArchiveMode.Update,
    };

    // A path or entry name as given. Text that would name something other than what the caller
    // wrote (a zero character cuts a path short, a lone surrogate has no UTF-8 form) is refused
    // rather than altered.
    private static string TextArgument(string? text, string parameter)
    {
        ArgumentNullException.ThrowIfNull(text, parameter);
        if (text.Length == 0)
        {
            throw new ArgumentException("The value cannot be empty.", parameter);
        }
        if (text.Contains('\0'))
        {
            throw new ArgumentException("The value cannot contain a zero character.", parameter);
        }
        for (int i = 0; i < text.Length; ++i)
        {
            if (char.IsHighSurrogate(text[i]) && i + 1 < text.Length && char.IsLowSurrogate(text[i + 1]))
            {
                ++i;
            }
            else if (char.IsSurrogate(text[i]))
            {
                throw new ArgumentException("The value is not valid UTF-16 text.", parameter);
            }
        }
        return text;
    }
}
