// The contract of a hosted UI's frame receiver, as the bridge calls it.
namespace KivFldCommon;

/// <summary>
/// Receives the frames and camera errors of a capture that a hosted UI started. Calls come on the
/// host camera's threads, possibly several at once; what either operation throws is dropped.
/// </summary>
public interface IKivCameraProviderCallback
{
    /// <summary>One frame.</summary>
    /// <param name="frameDataLength">The length the camera states, passed on unchecked.</param>
    /// <param name="frameData">The address of host memory, readable only until this returns.</param>
    void HandleFrame(int frameDataLength, nint frameData);

    /// <summary>One camera error.</summary>
    /// <param name="errorMessage">The camera's message; never null.</param>
    void HandleError(string errorMessage);
}
