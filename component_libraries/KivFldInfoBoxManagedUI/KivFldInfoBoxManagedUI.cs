// KivFldCommon.KivFldInfoBoxManagedUI: shows its data, plain text, in a frame in the terminal, and
// again whenever UpdateUI replaces the text.
using KivFldComponentSupport.HostedUi;
using KivFldInfoBoxManagedUI;

namespace KivFldCommon;

/// <summary>The info box UI. Data: plain text, each line a row of the box; UpdateUI replaces the
/// whole text. Events: shown, updated, closed.</summary>
public sealed class KivFldInfoBoxManagedUI : IKivManagedUI, IDisposable
{
    private readonly TerminalManagedUI<string> m_ui =
        new(InfoBoxView.Prefix, text => new InfoBoxView(text), text => text);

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
