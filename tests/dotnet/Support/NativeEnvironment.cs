// Sets variables in the C library's environment, where a native host sets them; .NET's own
// Environment.SetEnvironmentVariable only changes .NET's private copy.
using System.Runtime.InteropServices;

internal static partial class NativeEnvironment
{
    /// <summary>Sets `name` to `value`, or removes it for null.</summary>
    public static void Set(string name, string? value)
    {
        int result = value == null ? UnsetEnv(name) : SetEnv(name, value, 1);
        if (result != 0)
        {
            throw new InvalidOperationException($"Could not set the environment variable {name}.");
        }
    }

    public static string? Get(string name)
    {
        nint value = GetEnv(name);
        return value == 0 ? null : Marshal.PtrToStringUTF8(value);
    }

    [LibraryImport("libc.so.6", EntryPoint = "setenv", StringMarshalling = StringMarshalling.Utf8)]
    private static partial int SetEnv(string name, string value, int overwrite);

    [LibraryImport("libc.so.6", EntryPoint = "unsetenv", StringMarshalling = StringMarshalling.Utf8)]
    private static partial int UnsetEnv(string name);

    [LibraryImport("libc.so.6", EntryPoint = "getenv", StringMarshalling = StringMarshalling.Utf8)]
    private static partial nint GetEnv(string name);
}
