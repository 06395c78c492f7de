// A hosted UI class of its own library; it does nothing.
using KivFldCommon;

namespace KivFldSharedContractB;

public sealed class Ui : IKivManagedUI
{
    public void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider) { }

    public void StopUI() { }

    public void UpdateUI(string data) { }
}
