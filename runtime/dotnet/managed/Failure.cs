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

    /// <summary>Raises what the native half reported (a host's exception, say) as its .NET kind.</summary>
    public static void ThrowIfFailed(nint failure)
    {
        if (failure == 0)
        {
            return;
        }
        var block = (FailureHeader*)failure;
        var kind = (FailureKind)block->Kind;
        string message = Encoding.UTF8.GetString((byte*)(block + 1), block->MessageLength);
        NativeMemory.Free(block);
        throw kind switch
        {
            FailureKind.Argument => new ArgumentException(message),
            FailureKind.ArgumentNull => new ArgumentNullException(null, message),
            FailureKind.ArgumentOutOfRange => new ArgumentOutOfRangeException(null, message),
            FailureKind.OutOfMemory => new OutOfMemoryException(message),
            FailureKind.InvalidOperation => new InvalidOperationException(message),
            FailureKind.InvalidCast => new InvalidCastException(message),
            FailureKind.TypeLoad => new TypeLoadException(message),
            FailureKind.FileNotFound => new FileNotFoundException(message),
            FailureKind.Io => new IOException(message),
            _ => new Exception(message),
        };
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
