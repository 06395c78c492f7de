// KivFldCommon.KivFldMapAreasManagedUI: lists named map areas in a frame in the terminal and, when
// the host lends it a camera, captures frames from it and reports how many arrived, their bytes and
// a checksum, as events.
using KivFldComponentSupport.HostedUi;
using KivFldMapAreasManagedUI;

namespace KivFldCommon;

/// <summary>The map-areas UI. Data: one name=description area per line, and the keys
/// frame_interval, report_interval and (UpdateUI only) action. Events: shown, added:, changed:,
/// no-camera, cameras:n, capturing:interval=ms, frames:..., camera-switched, camera-error:message,
/// capture-stopped, closed.</summary>
public sealed class KivFldMapAreasManagedUI : IKivManagedUI, IDisposable
{
    private readonly TerminalManagedUI<MapAreasData> m_ui = new(MapAreasView.Prefix,
        data => new MapAreasView(MapAreasData.Parse(data, actionsAllowed: false)),
        data => MapAreasData.Parse(data, actionsAllowed: true));

    /// <inheritdoc/>
    public void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider) =>
        m_ui.StartUI(callbackHandler, data, cameraProvider);

    /// <inheritdoc/>
    public void StopUI() => m_ui.StopUI();

    /// <inheritdoc/>
    public void UpdateUI(string data) => m_ui.UpdateUI(data);

    /// <summary>Stops the UI as <see cref="StopUI"/> does; it cannot be started again.</summary>
    public void Dispose() => m_ui.Dispose();
}
