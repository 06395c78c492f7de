// The contract of the camera a hosted UI is given, as the bridge implements it.
namespace KivFldCommon;

/// <summary>A camera the hosted UI may use; what an operation throws reaches the hosted UI.</summary>
public interface IKivCameraProvider
{
    /// <summary>Starts delivering frames to <paramref name="callbackHandler"/>.</summary>
    /// <param name="callbackHandler">The hosted UI's frame receiver; may be null.</param>
    /// <param name="interval">Time between frames, in units the hosted UI and the camera agree
    /// on; passed on unchecked.</param>
    void StartCapturingFrames(IKivCameraProviderCallback? callbackHandler, int interval);

    /// <summary>Stops delivering frames.</summary>
    void StopCapturingFrames();

    /// <summary>The number of cameras, as the camera reports it (not range-checked).</summary>
    int GetNumberOfCameras();

    /// <summary>Switches to another camera.</summary>
    void SwitchCamera();
}
