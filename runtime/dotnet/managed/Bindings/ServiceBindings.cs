// The e-mail, GPS and zip contracts: the members the bridge calls, bound once per object, and the
// entry points through which the native proxies call them.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KivFldIntegration.Managed.Bindings;

internal sealed unsafe class EmailClientBinding(object instance)
{
    public const string Contract = "KivFldEmail.EmailClient";

    private readonly Action<string?, string?, string?, List<string?>?> _sendMail =
        Binder.Method<Action<string?, string?, string?, List<string?>?>>(instance, "SendMail");

    [UnmanagedCallersOnly]
    public static nint SendMail(nint self, Utf16Text address, Utf16Text subject, Utf16Text body, Utf16Text* attachments, int count)
    {
        try
        {
            var binding = (EmailClientBinding)GCHandle.FromIntPtr(self).Target!;
            binding._sendMail(Text.From(address), Text.From(subject), Text.From(body), Text.ListFrom(attachments, count));
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }
}

internal sealed unsafe class ExternalGpsProviderBinding(object instance)
{
    public const string Contract = "KivFldExternalGpsProvider.KivFldExternalGpsProvider";

    private readonly Func<string?, string?> _invoke = Binder.Method<Func<string?, string?>>(instance, "Invoke");

    [UnmanagedCallersOnly]
    public static nint Invoke(nint self, Utf16Text request, delegate* unmanaged<void*, char*, int, nint, void> sink, void* answer)
    {
        try
        {
            var binding = (ExternalGpsProviderBinding)GCHandle.FromIntPtr(self).Target!;
            Text.Answer(binding._invoke(Text.From(request)), sink, answer);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }
}

internal sealed unsafe class ZipArchiveBinding(object instance)
{
    public const string Contract = "KivFldZipArchive.KivZipArchive";

    private readonly Action<string?, int> _open = Binder.Method<Action<string?, int>>(instance, "Open");
    private readonly Action<string?, string?> _addFile = Binder.Method<Action<string?, string?>>(instance, "AddFile");
    private readonly Action<string?, string?, bool> _extractEntryToFile =
        Binder.Method<Action<string?, string?, bool>>(instance, "ExtractEntryToFile");
    private readonly Func<string?> _getEntries = Binder.Method<Func<string?>>(instance, "GetEntries");
    private readonly Action _close = Binder.Method<Action>(instance, "Close");

    private static ZipArchiveBinding Of(nint self) => (ZipArchiveBinding)GCHandle.FromIntPtr(self).Target!;

    [UnmanagedCallersOnly]
    public static nint Open(nint self, Utf16Text path, int openMode)
    {
        try
        {
            Of(self)._open(Text.From(path), openMode);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint AddFile(nint self, Utf16Text path, Utf16Text entryName)
    {
        try
        {
            Of(self)._addFile(Text.From(path), Text.From(entryName));
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint ExtractEntryToFile(nint self, Utf16Text entryName, Utf16Text destination, int overwrite)
    {
        try
        {
            Of(self)._extractEntryToFile(Text.From(entryName), Text.From(destination), overwrite != 0);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint GetEntries(nint self, delegate* unmanaged<void*, char*, int, nint, void> sink, void* answer)
    {
        try
        {
            Text.Answer(Of(self)._getEntries(), sink, answer);
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }

    [UnmanagedCallersOnly]
    public static nint Close(nint self)
    {
        try
        {
            Of(self)._close();
            return 0;
        }
        catch (Exception e)
        {
            return Failure.From(e);
        }
    }
}
