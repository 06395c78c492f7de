// The host process's environment as it is now. .NET reads the environment once, when the runtime
// starts, and keeps its own copy; a native host that sets a variable later (before it creates a
// component, say) would go unseen, so settings are read from the C library's environment.
using System.Runtime.InteropServices;

namespace KivFldComponentSupport;

internal static partial class ProcessEnvironment
{
    /// <summary>The variable's value, or null when it is not set.</summary>
    public static string? Get(string name)
    {
        nint value = GetEnv(name);
        return value == 0 ? null : Marshal.PtrToStringUTF8(value);
    }

    [LibraryImport("libc.so.6", EntryPoint = "getenv", StringMarshalling = StringMarshalling.Utf8)]
    private static partial nint GetEnv(string name);
}
