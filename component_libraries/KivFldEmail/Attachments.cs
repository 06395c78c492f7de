// Reading the files a message attaches, with errors that name the file.
namespace KivFldEmail;

/// <summary>A file attached to a message: the name it is shown under, its media type and bytes.</summary>
internal sealed record Attachment(string FileName, string ContentType, byte[] Bytes);

internal static class Attachments
{
    private static readonly Dictionary<string, string> ContentTypes = new(StringComparer.OrdinalIgnoreCase)
    {
        [".txt"] = "text/plain",
        [".csv"] = "text/csv",
        [".htm"] = "text/html",
        [".html"] = "text/html",
        [".xml"] = "application/xml",
        [".json"] = "application/json",
        [".pdf"] = "application/pdf",
        [".zip"] = "application/zip",
        [".png"] = "image/png",
        [".jpg"] = "image/jpeg",
        [".jpeg"] = "image/jpeg",
        [".gif"] = "image/gif",
        [".gpx"] = "application/gpx+xml",
        [".kml"] = "application/vnd.google-earth.kml+xml",
    };

    /// <summary>The media type for a file name's extension; application/octet-stream when unknown.</summary>
    public static string ContentTypeFor(string fileName)
    {
        int dot = fileName.LastIndexOf('.');
        return dot >= 0 && ContentTypes.TryGetValue(fileName[dot..], out string? type) ? type : "application/octet-stream";
    }

    /// <summary>The attachment for the file at <paramref name="path"/>. Throws ArgumentException
    /// for an empty path, FileNotFoundException naming a missing file, and IOException for a
    /// folder or an unreadable file.</summary>
    public static Attachment Read(string? path)
    {
        if (path is null)
        {
            throw new ArgumentNullException(nameof(path), "An attachment path is null.");
        }
        if (path.Length == 0)
        {
            throw new ArgumentException("An attachment path is empty.");
        }
        if (path.Contains('\0'))
        {
            throw new ArgumentException($"The attachment path '{path}' contains a zero character.");
        }
        if (Directory.Exists(path))
        {
            throw new IOException($"The attachment '{path}' is not a regular file.");
        }
        byte[] bytes;
        try
        {
            bytes = File.ReadAllBytes(path);
        }
        catch (Exception error) when (error is FileNotFoundException or DirectoryNotFoundException)
        {
            throw new FileNotFoundException($"Could not find the attachment file '{path}'.", path, error);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            throw new IOException($"Could not read the attachment file '{path}': {error.Message.TrimEnd('.')}.", error);
        }
        string name = Path.GetFileName(path);
        return new Attachment(name, ContentTypeFor(name), bytes);
    }
}
