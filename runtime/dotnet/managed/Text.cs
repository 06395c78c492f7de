// Component strings and lists as they cross: UTF-16 units and a length from the native half
// become one System.String each (one copy); an answer goes back from the pinned string.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KivFldIntegration.Managed;

/// <summary>Units and length; null units for the null string. Keep in step with Utf16Text in C++.</summary>
[StructLayout(LayoutKind.Sequential)]
public unsafe struct Utf16Text
{
    public char* Units;
    public int Length;
}

internal static unsafe class Text
{
    public static string? From(Utf16Text text) =>
        text.Units == null ? null : new string(new ReadOnlySpan<char>(text.Units, text.Length));

    /// <summary>`text` as it crosses; `units` is the text pinned (null for null).</summary>
    public static Utf16Text Of(char* units, string? text) => new() { Units = units, Length = text?.Length ?? 0 };

    /// <summary>A count below zero is the null list.</summary>
    public static List<string?>? ListFrom(Utf16Text* items, int count)
    {
        if (count < 0)
        {
            return null;
        }
        var list = new List<string?>(count);
        for (int i = 0; i < count; i++)
        {
            list.Add(From(items[i]));
        }
        return list;
    }

    /// <summary>
    /// Hands an answer to the native half without copying it: the string is pinned, and the pin's
    /// handle goes along; the native half frees it when its last reference to the text goes.
    /// </summary>
    public static void Answer(string? answer, delegate* unmanaged<void*, char*, int, nint, void> sink, void* context)
    {
        if (answer == null)
        {
            sink(context, null, 0, 0);
            return;
        }
        var pin = GCHandle.Alloc(answer, GCHandleType.Pinned);
        sink(context, (char*)pin.AddrOfPinnedObject(), answer.Length, GCHandle.ToIntPtr(pin));
    }
}
