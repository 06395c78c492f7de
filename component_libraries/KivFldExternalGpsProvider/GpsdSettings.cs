// Where gpsd is and how long to wait for it, from the environment.
using System.Globalization;

namespace KivFldExternalGpsProvider;

internal sealed record GpsdSettings(string Host, int Port, TimeSpan Timeout)
{
    public static GpsdSettings Default { get; } = new("localhost", 2947, TimeSpan.FromMilliseconds(5000));

    /// <summary>Settings from KIVFLD_GPSD_HOST, KIVFLD_GPSD_PORT and KIVFLD_GPSD_TIMEOUT_MS (unset
    /// or empty: the default). Throws ArgumentException naming the variable for a value out of
    /// range.</summary>
    public static GpsdSettings Load(Func<string, string?> environment)
    {
        GpsdSettings settings = Default;
        if (environment("KIVFLD_GPSD_HOST") is { Length: > 0 } host)
        {
            settings = settings with { Host = host };
        }
        if (environment("KIVFLD_GPSD_PORT") is { Length: > 0 } port)
        {
            if (!TryParse(port, out long number) || number is < 1 or > 65535)
            {
                throw new ArgumentException($"KIVFLD_GPSD_PORT must be a port number from 1 to 65535, not '{port}'.");
            }
            settings = settings with { Port = (int)number };
        }
        if (environment("KIVFLD_GPSD_TIMEOUT_MS") is { Length: > 0 } timeout)
        {
            if (!TryParse(timeout, out long number) || number is < 1 or > 600_000)
            {
                throw new ArgumentException(
                    $"KIVFLD_GPSD_TIMEOUT_MS must be a number of milliseconds from 1 to 600000, not '{timeout}'.");
            }
            settings = settings with { Timeout = TimeSpan.FromMilliseconds(number) };
        }
        return settings;
    }

    // Digits only, with an optional minus: no blanks, no plus, no thousands separators.
    private static bool TryParse(string text, out long number) =>
        long.TryParse(text, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out number)
        && !text.StartsWith('+');
}
