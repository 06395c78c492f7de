// A file created beside a destination under a fresh name, removed again unless released.
using Microsoft.Win32.SafeHandles;

namespace KivFldZipArchive;

internal sealed class SiblingTemporaryFile : IDisposable
{
    private static long s_counter;
    private string? m_path;

    private SiblingTemporaryFile(string path, FileStream stream)
    {
        m_path = path;
        Stream = stream;
    }

    public FileStream Stream { get; }

    public string Path => m_path ?? throw new InvalidOperationException("The temporary file was released.");

    /// <summary>Creates the file; a failure throws IOException starting with
    /// <paramref name="what"/>.</summary>
    public static SiblingTemporaryFile Create(string destination, Func<string> what)
    {
        // A short name of its own, so that a destination name near the length limit still fits.
        string folder = System.IO.Path.GetDirectoryName(destination) is { Length: > 0 } parent ? parent : ".";
        for (int attempt = 0; ; ++attempt)
        {
            string path = System.IO.Path.Combine(folder,
                $".kivfld-{Environment.ProcessId}-{Interlocked.Increment(ref s_counter)}.tmp");
            try
            {
                var options = new FileStreamOptions
                {
                    Mode = FileMode.CreateNew,
                    Access = FileAccess.Write,
                    Share = FileShare.None,
                };
                return new SiblingTemporaryFile(path, new FileStream(path, options));
            }
            catch (IOException) when (attempt < 100 && File.Exists(path))
            {
                // Taken by someone else; try the next name.
            }
            catch (Exception error) when (error is IOException or UnauthorizedAccessException)
            {
                throw new IOException($"{what()}: {Reason(error)}.", error);
            }
        }
    }

    /// <summary>The file now lives under another name; nothing is removed any more.</summary>
    public void Release() => m_path = null;

    public SafeFileHandle Handle => Stream.SafeFileHandle;

    public void Dispose()
    {
        Stream.Dispose();
        if (m_path is not null)
        {
            try
            {
                File.Delete(m_path);
            }
            catch (IOException)
            {
                // Best effort: the error that brought us here is the one to report.
            }
            catch (UnauthorizedAccessException)
            {
            }
            m_path = null;
        }
    }

    /// <summary>Why a file operation failed, in the words the system uses for the usual cases.</summary>
    public static string Reason(Exception error) => error switch
    {
        DirectoryNotFoundException => "No such file or directory",
        FileNotFoundException => "No such file or directory",
        UnauthorizedAccessException => "Permission denied",
        _ => error.Message.TrimEnd('.'),
    };
}
