// How an exception crosses back to the native half: a kind and a UTF-8 message in one block of
// native memory that the native half frees. No exception may leave an entry point.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace KivFldIntegration.Managed;

/// <summary>The kinds the native half turns into its component errors; keep in step with clr_host.cpp.</summary>
internal enum FailureKind
{
    Component = 1,
    Argument = 2,
    ArgumentNull = 3,
    ArgumentOutOfRange = 4,
    OutOfMemory = 5,
    InvalidOperation = 6,
    InvalidCast = 7,
    TypeLoad = 8,
    FileNotFound = 9,
    Io = 10,
}

[StructLayout(LayoutKind.Sequential)]
internal struct FailureHeader
{
    public int Kind;
    public int MessageLength;
    // UTF-8 message bytes follow.
}

internal static unsafe class Failure
{
    /// <summary>0 for success, else a block the native half owns.</summary>
    public static nint From(Exception exception)
    {
        try
        {
            return Allocate(KindOf(exception), exception.Message);
        }
        catch
        {
            // Even the report failed (out of memory): a kind without a message still says "failed".
            return Allocate(FailureKind.OutOfMemory, string.Empty);
        }
    }

    public static nint Allocate(FailureKind kind, string message)
    {
        int length = Encoding.UTF8.GetByteCount(message);
        var block = (FailureHeader*)NativeMemory.Alloc((nuint)(sizeof(FailureHeader) + length));
        block->Kind = (int)kind;
        block->MessageLength = length;
        Encoding.UTF8.GetBytes(message, new Span<byte>(block + 1, length));
        return (nint)block;
    }

    private static FailureKind KindOf(Exception exception) => exception switch
    {
        ArgumentNullException => FailureKind.ArgumentNull,
        ArgumentOutOfRangeException => FailureKind.ArgumentOutOfRange,
        ArgumentException => FailureKind.Argument,
        OutOfMemoryException or InsufficientExecutionStackException => FailureKind.OutOfMemory,
        InvalidCastException => FailureKind.InvalidCast,
        InvalidOperationException => FailureKind.InvalidOperation,
        TypeLoadException or BadImageFormatException => FailureKind.TypeLoad,
        FileNotFoundException => FailureKind.FileNotFound,
        IOException => FailureKind.Io,
        _ => FailureKind.Component,
    };
}
