// Extraction of one entry: written beside the destination first and renamed into place, so that a
// failed extraction never leaves a truncated destination behind nor destroys the file it was
// meant to replace.
using System.IO.Compression;

namespace KivFldZipArchive;

internal static class ExtractionFile
{
    /// <summary>Writes <paramref name="entry"/> to <paramref name="destination"/>, checking it
    /// against the CRC-32 and length the archive recorded.</summary>
    public static void Write(ZipArchiveEntry entry, (uint Crc, long Length) recorded, string name, string destination,
                             bool overwrite, UnixFileMode? keptPermissions)
    {
        using SiblingTemporaryFile temporary =
            SiblingTemporaryFile.Create(destination, () => $"Could not write '{destination}'");
        DateTimeOffset modified = entry.LastWriteTime;
        uint crc = 0;
        long length = 0;
        try
        {
            using Stream source = entry.Open();
            var buffer = new byte[64 * 1024];
            int read;
            while ((read = source.Read(buffer, 0, buffer.Length)) > 0)
            {
                crc = KivFldComponentSupport.Crc32.Append(crc, buffer.AsSpan(0, read));
                length += read;
                temporary.Stream.Write(buffer, 0, read);
            }
        }
        catch (InvalidDataException error)
        {
            throw new IOException($"Could not read the entry '{name}': {error.Message}", error);
        }
        // A damaged entry (its checksum among others) ends up here.
        if (crc != recorded.Crc || length != recorded.Length)
        {
            throw new IOException($"Could not read the entry '{name}': CRC error.");
        }
        try
        {
            if (keptPermissions is { } permissions && !OperatingSystem.IsWindows())
            {
                File.SetUnixFileMode(temporary.Handle, permissions);  // a replaced file keeps its permissions
            }
            temporary.Stream.Flush(flushToDisk: true);
            File.SetLastWriteTimeUtc(temporary.Handle, modified.UtcDateTime);
            temporary.Stream.Dispose();
            // Without overwrite an existing destination is never replaced, not even one that
            // appeared since it was checked.
            File.Move(temporary.Path, destination, overwrite);
            temporary.Release();
        }
        catch (IOException error) when (!overwrite && File.Exists(destination))
        {
            throw new IOException($"The file '{destination}' already exists.", error);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException($"Could not write '{destination}': {SiblingTemporaryFile.Reason(error)}.", error);
        }
    }
}
