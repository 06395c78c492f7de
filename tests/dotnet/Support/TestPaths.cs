// Where the tests find the repository's helper scripts and data, and the tools they run.
using System.Reflection;

namespace KivFld.Testing;

public static class TestPaths
{
    /// <summary>Debian's python3, which python3-aiosmtpd and gpsd-clients install into.</summary>
    public const string Python = "/usr/bin/python3";

    public static string SourceRoot { get; } = typeof(TestPaths).Assembly
        .GetCustomAttributes<AssemblyMetadataAttribute>()
        .Single(attribute => attribute.Key == "KivFldSourceRoot").Value!;

    /// <summary>tests/dotnet/scripts: the test servers and checkers written in Python.</summary>
    public static string ComponentScripts => Path.Combine(SourceRoot, "tests", "dotnet", "scripts");

    public static string Data => Path.Combine(SourceRoot, "tests", "data");

    /// <summary>The full path of <paramref name="tool"/> on PATH, or null.</summary>
    public static string? FindOnPath(string tool)
    {
        foreach (string folder in (Environment.GetEnvironmentVariable("PATH") ?? "").Split(Path.PathSeparator))
        {
            string candidate = Path.Combine(folder.Length == 0 ? "." : folder, tool);
            if (File.Exists(candidate))
            {
                return candidate;
            }
        }
        return null;
    }

    /// <summary>Fails the test when <paramref name="tool"/> is missing: the tools are part of the
    /// test environment, and a test without them never counts as skipped.</summary>
    public static string RequireTool(string tool, string package)
    {
        string? path = FindOnPath(tool);
        Assert.True(path is not null, $"{tool} is not installed (Debian package {package})");
        return path!;
    }
}
