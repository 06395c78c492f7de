// KivFldSettingsManagedUI.KivFldSettingsManagedUI: a list of key=value settings in a frame in the
// terminal, switches (true/false, yes/no, on/off) drawn as check boxes; UpdateUI sets settings and
// raises an event for each change.
using System.Text;
using KivFldCommon;
using KivFldComponentSupport.HostedUi;

namespace KivFldSettingsManagedUI;

/// <summary>The settings UI. Data: one key=value setting per line; UpdateUI sets the settings it
/// names. Events: shown, added:key=value, changed:key=value, closed.</summary>
public sealed class KivFldSettingsManagedUI : IKivManagedUI, IDisposable
{
    private const string Prefix = "[settings]";

    private readonly TerminalManagedUI<List<Field>> m_ui =
        new(Prefix, data => new FieldsView("Settings", SettingRow, FieldsView.Parse(data)), FieldsView.Parse);

    // Whether `value` is a switch, and which way it is set. ASCII only: no other letter folds into
    // one of these words.
    private static bool? Switch(string value)
    {
        if (Ascii.EqualsIgnoreCase(value, "true") || Ascii.EqualsIgnoreCase(value, "yes") ||
            Ascii.EqualsIgnoreCase(value, "on"))
        {
            return true;
        }
        if (Ascii.EqualsIgnoreCase(value, "false") || Ascii.EqualsIgnoreCase(value, "no") ||
            Ascii.EqualsIgnoreCase(value, "off"))
        {
            return false;
        }
        return null;
    }

    private static string SettingRow(Field field, int keyColumns, TerminalStyle style) => Switch(field.Value) switch
    {
        bool set => (set ? "[x] " : "[ ] ") + field.Key + " (" + field.Value + ")",
        null => "    " + field.Key + " = " + field.Value,
    };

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
