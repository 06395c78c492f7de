// One C# test class per service contract, with exactly the members the bridge binds.
using System;
using System.Collections.Generic;

namespace KivFldTestComponents;

public sealed unsafe class EmailClient() : NativeComponent("KivFldEmail", "KivFldEmail.EmailClient")
{
    public void SendMail(string address, string subject, string body, List<string> attachments)
    {
        fixed (char* a = address)
        fixed (char* s = subject)
        fixed (char* b = body)
        {
            var (ta, ts, tb) = (Loopback.Text(a, address), Loopback.Text(s, subject), Loopback.Text(b, body));
            // The capacity goes along, so the test sees the list as the bridge created it.
            Loopback.ThrowIfFailed(Loopback.WithList(attachments, (items, count, capacity) =>
                Loopback.Table.SendMail(Native, ta, ts, tb, (Utf16Text*)items, count, capacity)));
        }
        GC.KeepAlive(this);
    }
}

public sealed unsafe class KivFldExternalGpsProvider()
    : NativeComponent("KivFldExternalGpsProvider", "KivFldExternalGpsProvider.KivFldExternalGpsProvider")
{
    public string? Invoke(string request)
    {
        Utf16Text answer = default;
        void* owner = null;
        fixed (char* r = request)
        {
            Loopback.ThrowIfFailed(Loopback.Table.Invoke(Native, Loopback.Text(r, request), &answer, &owner));
        }
        GC.KeepAlive(this);
        return Loopback.Answer(answer, owner);
    }
}

public sealed unsafe class KivZipArchive() : NativeComponent("KivFldZipArchive", "KivFldZipArchive.KivZipArchive")
{
    public void Open(string archiveAbsolutePath, int openMode)
    {
        fixed (char* p = archiveAbsolutePath)
        {
            Loopback.ThrowIfFailed(Loopback.Table.Open(Native, Loopback.Text(p, archiveAbsolutePath), openMode));
        }
        GC.KeepAlive(this);
    }

    public void AddFile(string absolutePath, string entryName)
    {
        fixed (char* p = absolutePath)
        fixed (char* e = entryName)
        {
            Loopback.ThrowIfFailed(Loopback.Table.AddFile(Native, Loopback.Text(p, absolutePath), Loopback.Text(e, entryName)));
        }
        GC.KeepAlive(this);
    }

    public void ExtractEntryToFile(string entryName, string destinationAbsolutePath, bool overwrite)
    {
        fixed (char* e = entryName)
        fixed (char* d = destinationAbsolutePath)
        {
            Loopback.ThrowIfFailed(Loopback.Table.ExtractEntryToFile(Native, Loopback.Text(e, entryName),
                Loopback.Text(d, destinationAbsolutePath), overwrite ? 1 : 0));
        }
        GC.KeepAlive(this);
    }

    public string? GetEntries()
    {
        Utf16Text answer = default;
        void* owner = null;
        Loopback.ThrowIfFailed(Loopback.Table.GetEntries(Native, &answer, &owner));
        GC.KeepAlive(this);
        return Loopback.Answer(answer, owner);
    }

    public void Close()
    {
        Loopback.ThrowIfFailed(Loopback.Table.Close(Native));
        GC.KeepAlive(this);
    }
}

/// <summary>A class that implements no contract of the bridge's.</summary>
public sealed class NoContract
{
}
