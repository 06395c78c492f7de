// Component classes for the host tests: one per way a class can fail the bridge.
using System;
using System.Collections.Generic;
using System.IO;

namespace KivFldHostTests;

public sealed class RaisingConstructor
{
    public RaisingConstructor() => throw new InvalidOperationException("no mail settings");

    public void SendMail(string address, string subject, string body, List<string> attachments) { }
}

public sealed class WithoutParameterlessConstructor(int unused)
{
    public int Unused { get; } = unused;

    public void SendMail(string address, string subject, string body, List<string> attachments) { }
}

/// <summary>Has no SendMail: it does not implement the e-mail contract.</summary>
public sealed class NotAnEmailClient
{
    public void Send(string address) { }
}

/// <summary>SendMail with another signature is not the contract's either.</summary>
public sealed class WrongSignature
{
    public void SendMail(string address, string subject, string body) { }
}

/// <summary>Raises the .NET exception named by the subject, with the body as its message.</summary>
public sealed class RaisingByName
{
    public void SendMail(string address, string subject, string body, List<string> attachments)
    {
        throw subject switch
        {
            "ArgumentNullException" => new ArgumentNullException(null, body),
            "ArgumentOutOfRangeException" => new ArgumentOutOfRangeException(null, body),
            "ArgumentException" => new ArgumentException(body),
            "OutOfMemoryException" => new OutOfMemoryException(body),
            "ObjectDisposedException" => new ObjectDisposedException(null, body),
            "InvalidCastException" => new InvalidCastException(body),
            "FileNotFoundException" => new FileNotFoundException(body),
            "IOException" => new IOException(body),
            "NullReferenceException" => new NullReferenceException(body),
            _ => new Exception(body),
        };
    }
}
