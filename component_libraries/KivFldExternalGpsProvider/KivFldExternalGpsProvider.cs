// KivFldExternalGpsProvider.KivFldExternalGpsProvider: a gpsd client for the bridge.
namespace KivFldExternalGpsProvider;

/// <summary>
/// Sends gpsd requests to gpsd and answers its reply. Settings (KIVFLD_GPSD_HOST,
/// KIVFLD_GPSD_PORT, KIVFLD_GPSD_TIMEOUT_MS) are read from the environment each time the object
/// connects. Calls on one object are serialised; several objects have separate connections.
/// </summary>
public sealed class KivFldExternalGpsProvider : IDisposable
{
    private readonly GpsdClient m_client;

    /// <summary>A provider that reads its settings from the process environment.</summary>
    public KivFldExternalGpsProvider()
        : this(KivFldComponentSupport.ProcessEnvironment.Get)
    {
    }

    internal KivFldExternalGpsProvider(Func<string, string?> environment) =>
        m_client = new GpsdClient(() => GpsdSettings.Load(environment));

    /// <summary>Sends <paramref name="request"/>, one or more gpsd commands such as
    /// <c>?WATCH={"enable":true,"json":true};?POLL;</c>, and answers gpsd's reply to each: its
    /// lines without streamed reports, joined by "\n". A failure throws: ArgumentException for a
    /// request that is not a gpsd request or a bad setting, IOException when gpsd cannot be
    /// reached, closes the connection or does not answer in time.</summary>
    public string? Invoke(string request)
    {
        ArgumentNullException.ThrowIfNull(request);
        return m_client.Exchange(request);
    }

    /// <summary>Closes the connection to gpsd; the next request opens a new one.</summary>
    public void Dispose() => m_client.Dispose();
}
