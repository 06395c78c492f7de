// The contract of every hosted UI class, as the bridge calls it.
namespace KivFldCommon;

/// <summary>
/// A hosted UI. Each operation reports failure by throwing; returning means done.
/// </summary>
public interface IKivManagedUI
{
    /// <summary>Starts the UI.</summary>
    /// <param name="callbackHandler">Receives the UI's events. A UI that keeps it releases it with
    /// <see cref="System.IDisposable.Dispose"/> when done, where it implements that.</param>
    /// <param name="data">The start data; never null.</param>
    /// <param name="resources">The host's module handle, carried unchanged.</param>
    /// <param name="cameraProvider">The host's camera, or null when the host gave none; released
    /// like <paramref name="callbackHandler"/>.</param>
    void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider);

    /// <summary>Stops the UI.</summary>
    void StopUI();

    /// <summary>New data for the running UI.</summary>
    /// <param name="data">The new data; never null.</param>
    void UpdateUI(string data);
}
