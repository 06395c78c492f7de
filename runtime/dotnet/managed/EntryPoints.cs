// The entry points that the native half of the bridge calls. Every one catches every exception
// and returns it as a failure block: an exception leaving an [UnmanagedCallersOnly] method ends
// the host process.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace KivFldIntegration.Managed;

/// <summary>Function pointers handed to the native half once, when it starts the runtime.</summary>
[StructLayout(LayoutKind.Sequential)]
public unsafe struct EntryPointTable
{
    public delegate* unmanaged<byte*, int, byte*, int, byte*, int, nint*, nint> Activate;
    public delegate* unmanaged<nint, void> FreeHandle;
    public delegate* unmanaged<nint, byte*, int, int*, nint> Implements;
    public delegate* unmanaged<void> CollectAndWaitForPendingFinalizers;
}

public static unsafe class EntryPoints
{
    private static delegate* unmanaged<byte*, int, int> s_folders;

    /// <summary>
    /// Called once by the native half: `folders` writes the folders to search for component
    /// libraries as a NUL-separated UTF-8 list and answers its length (it writes nothing when
    /// the buffer is too small); the table is filled in for the native half to keep.
    /// </summary>
    [UnmanagedCallersOnly]
    public static nint Initialize(delegate* unmanaged<byte*, int, int> folders, int trace, EntryPointTable* table, int tableSize)
    {
        try
        {
            if (tableSize != sizeof(EntryPointTable))
            {
                return Failure.Allocate(FailureKind.TypeLoad,
                    $"The bridge's managed assembly does not match its native library (entry table of {sizeof(EntryPointTable)} bytes, expected {tableSize}).");
            }
            s_folders = folders;
            ComponentLoader.Initialize(ComponentFolders, trace != 0);
            table->Activate = &Activate;
            table->FreeHandle = &FreeHandle;
            table->Implements = &Implements;
            table->CollectAndWaitForPendingFinalizers = &CollectAndWaitForPendingFinalizers;
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    private static nint Activate(byte* library, int libraryLength, byte* fullClassName, int classLength,
        byte* contract, int contractLength, nint* handle)
    {
        *handle = 0;
        try
        {
            var type = ComponentLoader.FindType(Utf8(library, libraryLength), Utf8(fullClassName, classLength));
            object instance = CreateInstance(type);
            object root = contractLength == 0 ? instance : Bindings.Binder.Bind(Utf8(contract, contractLength), instance);
            *handle = GCHandle.ToIntPtr(GCHandle.Alloc(root));
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    private static void FreeHandle(nint handle)
    {
        // Freeing cannot fail for a handle the native half owns; nothing to report.
        GCHandle.FromIntPtr(handle).Free();
    }

    /// <summary>Whether the object implements the contract `type` (an assembly-qualified name).</summary>
    [UnmanagedCallersOnly]
    private static nint Implements(nint handle, byte* contract, int contractLength, int* result)
    {
        *result = 0;
        try
        {
            string name = Utf8(contract, contractLength);
            var type = Type.GetType(name, throwOnError: false)
                ?? throw new TypeLoadException($"Could not load the contract type '{name}'.");
            *result = type.IsInstanceOfType(GCHandle.FromIntPtr(handle).Target) ? 1 : 0;
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    private static void CollectAndWaitForPendingFinalizers()
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
    }

    private static string[] ComponentFolders()
    {
        var buffer = new byte[1024];
        for (; ; )
        {
            int length;
            fixed (byte* bytes = buffer)
            {
                length = s_folders(bytes, buffer.Length);
            }
            if (length <= buffer.Length)
            {
                return length == 0
                    ? Array.Empty<string>()
                    : Encoding.UTF8.GetString(buffer, 0, length).Split('\0', StringSplitOptions.RemoveEmptyEntries);
            }
            buffer = new byte[length];
        }
    }

    // A constructor's own exception, not the reflection wrapper around it.
    [MethodImpl(MethodImplOptions.NoInlining)]
    private static object CreateInstance(Type type)
    {
        try
        {
            return Activator.CreateInstance(type)
                ?? throw new InvalidOperationException($"Creating '{type.FullName}' gave no object.");
        }
        catch (TargetInvocationException e) when (e.InnerException != null)
        {
            System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(e.InnerException).Throw();
            throw;
        }
        catch (MissingMethodException e)
        {
            throw new TypeLoadException($"The component class '{type.FullName}' has no public parameterless constructor.", e);
        }
    }

    private static string Utf8(byte* text, int length) => Encoding.UTF8.GetString(text, length);
}
