// KivFldRegisterBoxManagedUI.KivFldRegisterBoxManagedUI: a form of key=value fields, labels
// aligned, in a frame in the terminal; UpdateUI sets fields and raises an event for each change.
using KivFldCommon;
using KivFldComponentSupport.HostedUi;

namespace KivFldRegisterBoxManagedUI;

/// <summary>The register box UI. Data: one key=value field per line; UpdateUI sets the fields it
/// names. Events: shown, added:key=value, changed:key=value, closed.</summary>
public sealed class KivFldRegisterBoxManagedUI : IKivManagedUI, IDisposable
{
    private const string Prefix = "[register-box]";

    private readonly TerminalManagedUI<List<Field>> m_ui =
        new(Prefix, data => new FieldsView("Register", FormRow, FieldsView.Parse(data)), FieldsView.Parse);

    private static string FormRow(Field field, int keyColumns, TerminalStyle style)
    {
        int columns = Terminal.Columns(field.Key);
        return field.Key + ":" + new string(' ', Math.Max(keyColumns - columns, 0)) + " " + field.Value;
    }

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
