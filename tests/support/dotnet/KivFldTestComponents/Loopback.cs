// The way back to the native test: function pointers it hands over once, and its failures turned
// into the .NET exceptions a real component would raise.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace KivFldTestComponents;

[StructLayout(LayoutKind.Sequential)]
public unsafe struct Utf16Text
{
    public char* Units;
    public int Length;
}

/// <summary>Keep in step with LoopbackTable in tests/support/dotnet_loopback.cpp.</summary>
[StructLayout(LayoutKind.Sequential)]
public unsafe struct LoopbackTable
{
    public delegate* unmanaged<byte*, int, byte*, int, void**, nint> Activate;
    public delegate* unmanaged<void*, void> Release;
    public delegate* unmanaged<void*, void> ReleaseAnswer;
    public delegate* unmanaged<void*, Utf16Text, Utf16Text, Utf16Text, Utf16Text*, int, int, nint> SendMail;
    public delegate* unmanaged<void*, Utf16Text, Utf16Text*, void**, nint> Invoke;
    public delegate* unmanaged<void*, Utf16Text, int, nint> Open;
    public delegate* unmanaged<void*, Utf16Text, Utf16Text, nint> AddFile;
    public delegate* unmanaged<void*, Utf16Text, Utf16Text, int, nint> ExtractEntryToFile;
    public delegate* unmanaged<void*, Utf16Text*, void**, nint> GetEntries;
    public delegate* unmanaged<void*, nint> Close;
    public delegate* unmanaged<void*, void*, Utf16Text, nint, void*, nint> StartUI;
    public delegate* unmanaged<void*, nint> StopUI;
    public delegate* unmanaged<void*, Utf16Text, nint> UpdateUI;
}

public static unsafe class Loopback
{
    internal static LoopbackTable Table;

    [UnmanagedCallersOnly]
    public static void Connect(LoopbackTable* table) => Table = *table;

    internal static void ThrowIfFailed(nint failure)
    {
        if (failure == 0)
        {
            return;
        }
        int kind = *(int*)failure;
        int length = *((int*)failure + 1);
        string message = Encoding.UTF8.GetString((byte*)failure + 2 * sizeof(int), length);
        NativeMemory.Free((void*)failure);
        throw kind switch
        {
            2 => new ArgumentException(message),
            3 => new ArgumentNullException(null, message),
            4 => new ArgumentOutOfRangeException(null, message),
            5 => new OutOfMemoryException(message),
            6 => new InvalidOperationException(message),
            7 => new InvalidCastException(message),
            8 => new TypeLoadException(message),
            9 => new FileNotFoundException(message),
            10 => new IOException(message),
            _ => new Exception(message),
        };
    }

    /// <summary>`text` as it crosses; `units` is the text pinned (null for null).</summary>
    internal static Utf16Text Text(char* units, string? text) =>
        new() { Units = units, Length = text?.Length ?? 0 };

    internal static string? Answer(Utf16Text answer, void* owner)
    {
        try
        {
            return answer.Units == null ? null : new string(answer.Units, 0, answer.Length);
        }
        finally
        {
            Table.ReleaseAnswer(owner);
        }
    }

    /// <summary>The list's items pinned one by one while `call` runs.</summary>
    internal static nint WithList(List<string>? list, Func<IntPtr, int, int, nint> call)
    {
        if (list == null)
        {
            return call(IntPtr.Zero, -1, 0);
        }
        var handles = new GCHandle[list.Count];
        var items = new Utf16Text[list.Count];
        try
        {
            for (int i = 0; i < list.Count; i++)
            {
                handles[i] = GCHandle.Alloc(list[i], GCHandleType.Pinned);
                items[i] = new Utf16Text
                {
                    Units = list[i] == null ? null : (char*)handles[i].AddrOfPinnedObject(),
                    Length = list[i]?.Length ?? 0,
                };
            }
            fixed (Utf16Text* first = items)
            {
                return call((IntPtr)first, items.Length, list.Capacity);
            }
        }
        finally
        {
            foreach (var handle in handles)
            {
                if (handle.IsAllocated)
                {
                    handle.Free();
                }
            }
        }
    }
}

/// <summary>A C# component over the native component of the same name that the test registered.</summary>
public abstract unsafe class NativeComponent
{
    protected readonly void* Native;

    protected NativeComponent(string library, string fullClassName)
    {
        void* native = null;
        var libraryBytes = Encoding.UTF8.GetBytes(library);
        var classBytes = Encoding.UTF8.GetBytes(fullClassName);
        fixed (byte* l = libraryBytes)
        fixed (byte* c = classBytes)
        {
            Loopback.ThrowIfFailed(Loopback.Table.Activate(l, libraryBytes.Length, c, classBytes.Length, &native));
        }
        Native = native;
    }

    ~NativeComponent() => Loopback.Table.Release(Native);
}
