// Programs the tests run: one-shot tools with a bounded wait, and servers that run beside a test.
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;

namespace KivFld.Testing;

public sealed record ProcessResult(int ExitCode, string Output);

public sealed class ChildProcess : IDisposable
{
    private readonly Process m_process;
    private readonly StringBuilder m_transcript = new();
    private readonly System.Collections.Concurrent.BlockingCollection<string> m_lines = new();
    private bool m_stopped;

    /// <summary>Starts <paramref name="arguments"/>[0] with the rest as its arguments, in a
    /// process group of its own; standard output and error are collected line by line.</summary>
    public ChildProcess(IReadOnlyList<string> arguments, string? workingDirectory = null)
    {
        // setsid makes the program lead a new group (keeping its process id), so that Stop
        // reaches whatever it started too: gpsfake's gpsd outlives a gpsfake killed alone.
        var start = new ProcessStartInfo("/usr/bin/setsid")
        {
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            RedirectStandardInput = true,
            UseShellExecute = false,
            WorkingDirectory = workingDirectory ?? "",
            StandardOutputEncoding = Encoding.UTF8,
            StandardErrorEncoding = Encoding.UTF8,
        };
        foreach (string argument in arguments)
        {
            start.ArgumentList.Add(argument);
        }
        m_process = new Process { StartInfo = start };
        m_process.OutputDataReceived += (_, e) => Collect(e.Data);
        m_process.ErrorDataReceived += (_, e) => Collect(e.Data);
        m_process.Start();
        m_process.BeginOutputReadLine();
        m_process.BeginErrorReadLine();
    }

    private void Collect(string? line)
    {
        if (line is null)
        {
            return;
        }
        lock (m_transcript)
        {
            m_transcript.Append(line).Append('\n');
        }
        m_lines.Add(line);
    }

    /// <summary>The next line of output, or null when none came within <paramref name="timeout"/>.</summary>
    public string? ReadLine(TimeSpan timeout) => m_lines.TryTake(out string? line, timeout) ? line : null;

    /// <summary>Everything the program printed so far.</summary>
    public string Transcript
    {
        get
        {
            lock (m_transcript)
            {
                return m_transcript.ToString();
            }
        }
    }

    public bool HasExited => m_process.HasExited;

    [DllImport("libc", EntryPoint = "kill", SetLastError = true)]
    private static extern int SendSignal(int pid, int signal);

    private const int SigTerm = 15;
    private const int SigKill = 9;

    /// <summary>Ends the program's process group, politely first, and waits for the program.</summary>
    public void Stop()
    {
        if (m_stopped)
        {
            return;  // the group's id may belong to someone else by now
        }
        m_stopped = true;
        int group = m_process.Id;
        if (!m_process.HasExited)
        {
            SendSignal(-group, SigTerm);
            m_process.WaitForExit(2_000);
        }
        // Whatever the program left behind in its group.
        SendSignal(-group, SigKill);
        m_process.WaitForExit(30_000);
    }

    public void Dispose()
    {
        Stop();
        m_process.Dispose();
        m_lines.Dispose();
    }

    /// <summary>Runs a program to its end, at most <paramref name="timeout"/>; output is standard
    /// output followed by standard error.</summary>
    public static ProcessResult Run(IReadOnlyList<string> arguments, TimeSpan timeout, string? workingDirectory = null)
    {
        using var child = new ChildProcess(arguments, workingDirectory);
        if (!child.m_process.WaitForExit(timeout))
        {
            child.Stop();
            return new ProcessResult(-1, child.Transcript + $"[timed out after {timeout.TotalSeconds} s]\n");
        }
        child.m_process.WaitForExit();  // the asynchronous readers have seen the end of output
        return new ProcessResult(child.m_process.ExitCode, child.Transcript);
    }
}
