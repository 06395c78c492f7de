// C# test classes of the hosted-UI contract, one per UI class name: each hands the bridge's
// adapters, as the UI received them (managed twins), back to the native test UI of its name.
using KivFldCommon;
using KivFldIntegration.Managed.Adapters;

namespace KivFldTestComponents;

public abstract unsafe class ManagedUiLoopback(string library, string fullClassName)
    : NativeComponent(library, fullClassName), IKivManagedUI
{
    public void StartUI(IKivManagedUICallback callbackHandler, string data, nint resources, IKivCameraProvider? cameraProvider)
    {
        fixed (char* units = data)
        {
            Loopback.ThrowIfFailed(Loopback.Table.StartUI(Native, (void*)NativeAdapter.NativeOf(callbackHandler),
                Loopback.Text(units, data), resources,
                cameraProvider == null ? null : (void*)NativeAdapter.NativeOf(cameraProvider)));
        }
        System.GC.KeepAlive(this);
    }

    public void StopUI()
    {
        Loopback.ThrowIfFailed(Loopback.Table.StopUI(Native));
        System.GC.KeepAlive(this);
    }

    public void UpdateUI(string data)
    {
        fixed (char* units = data)
        {
            Loopback.ThrowIfFailed(Loopback.Table.UpdateUI(Native, Loopback.Text(units, data)));
        }
        System.GC.KeepAlive(this);
    }
}

public sealed class KivFldInfoBoxManagedUI() : ManagedUiLoopback("KivFldInfoBoxManagedUI", "KivFldCommon.KivFldInfoBoxManagedUI");

public sealed class KivFldRegisterBoxManagedUI()
    : ManagedUiLoopback("KivFldRegisterBoxManagedUI", "KivFldRegisterBoxManagedUI.KivFldRegisterBoxManagedUI");

public sealed class KivFldSettingsManagedUI()
    : ManagedUiLoopback("KivFldSettingsManagedUI", "KivFldSettingsManagedUI.KivFldSettingsManagedUI");

public sealed class KivFldMapAreasManagedUI() : ManagedUiLoopback("KivFldMapAreasManagedUI", "KivFldCommon.KivFldMapAreasManagedUI");
