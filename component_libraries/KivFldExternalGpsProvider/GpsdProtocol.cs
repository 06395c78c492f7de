// The parts of gpsd's JSON protocol the GPS component needs: splitting a request into commands,
// and telling a command's reply from the reports a watch streams.
using System.Text.Json;

namespace KivFldExternalGpsProvider;

/// <summary>One gpsd command of a request, e.g. name "WATCH", text <c>?WATCH={"enable":true};</c>.</summary>
/// <param name="Name">The command's name in capitals.</param>
/// <param name="Text">The command as sent; always ends with ';'.</param>
internal sealed record GpsdCommand(string Name, string Text);

internal static class GpsdProtocol
{
    private static readonly HashSet<string> StreamedClasses = new(StringComparer.Ordinal)
    {
        "TPV", "SKY", "GST", "ATT", "IMU", "TOFF", "PPS", "OSC", "AIS", "RAW", "RTCM2", "RTCM3", "SUBFRAME", "DEVICE",
    };

    private static bool IsBlank(char c) => c is ' ' or '\t' or '\r' or '\n';

    private static bool IsNameCharacter(char c) => char.IsAsciiLetterOrDigit(c);

    private static string Shortened(string text) => text.Length <= 40 ? text : text[..40] + "...";

    /// <summary>
    /// Splits <paramref name="request"/> into its commands: each starts with '?', is named by the
    /// letters after it and ends at ';' (outside JSON strings), a line break or the end of the
    /// request; a missing ';' is added. Blanks and line breaks between commands are dropped.
    /// Throws ArgumentException for an empty request or for text that is not a '?' command
    /// (device writes with '!' included).
    /// </summary>
    public static IReadOnlyList<GpsdCommand> SplitRequest(string request)
    {
        var commands = new List<GpsdCommand>();
        int position = 0;
        while (true)
        {
            while (position < request.Length && IsBlank(request[position]))
            {
                ++position;
            }
            if (position == request.Length)
            {
                break;
            }
            if (request[position] != '?')
            {
                throw new ArgumentException(
                    $"'{Shortened(request[position..])}' is not a gpsd request; requests start with '?', as in ?VERSION;");
            }
            int end = position + 1;
            while (end < request.Length && IsNameCharacter(request[end]))
            {
                ++end;
            }
            string name = request[(position + 1)..end].ToUpperInvariant();
            if (name.Length == 0)
            {
                throw new ArgumentException(
                    $"'{Shortened(request[position..])}' names no gpsd command; requests look like ?VERSION;");
            }
            bool inString = false;
            for (; end < request.Length; ++end)
            {
                char c = request[end];
                if (inString)
                {
                    if (c == '\\')
                    {
                        ++end;
                    }
                    else if (c == '"')
                    {
                        inString = false;
                    }
                }
                else if (c == '"')
                {
                    inString = true;
                }
                else if (c is ';' or '\r' or '\n')
                {
                    break;
                }
            }
            end = Math.Min(end, request.Length);
            commands.Add(new GpsdCommand(name, request[position..end] + ";"));
            position = end < request.Length && request[end] == ';' ? end + 1 : end;
        }
        if (commands.Count == 0)
        {
            throw new ArgumentException("The request is empty; gpsd requests look like ?VERSION;");
        }
        return commands;
    }

    /// <summary>The "class" of one line gpsd sent ("" for a line that is not a JSON object, such
    /// as NMEA, or the unfinished rest of one).</summary>
    public static string ReplyClass(string line)
    {
        if (line.Length == 0 || line[0] != '{')
        {
            return "";
        }
        try
        {
            using JsonDocument document = JsonDocument.Parse(line);
            return document.RootElement.ValueKind == JsonValueKind.Object
                && document.RootElement.TryGetProperty("class", out JsonElement value)
                && value.ValueKind == JsonValueKind.String
                ? value.GetString()!
                : "";
        }
        catch (JsonException)
        {
            return "";
        }
    }

    /// <summary>Whether a line of class <paramref name="replyClass"/> ends the reply to the
    /// command <paramref name="commandName"/>: the object of the command's own class, or an ERROR.</summary>
    public static bool EndsReply(string replyClass, string commandName) =>
        replyClass == commandName || replyClass == "ERROR";

    /// <summary>Whether a line of class <paramref name="replyClass"/> is a report a watch streams
    /// (fixes, sky views, device notices, NMEA) rather than part of the reply to
    /// <paramref name="commandName"/>.</summary>
    public static bool IsStreamedReport(string replyClass, string commandName)
    {
        if (replyClass.Length == 0)
        {
            return true;  // NMEA or other raw data a watch may ask for
        }
        return replyClass != commandName && StreamedClasses.Contains(replyClass);
    }
}
