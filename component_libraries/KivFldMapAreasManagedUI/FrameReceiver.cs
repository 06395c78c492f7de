// The map-areas UI's frame receiver: counts the frames the host camera delivers and checksums them
// while each one is valid, and hands camera errors to the UI thread.
using System.Globalization;
using KivFldCommon;
using KivFldComponentSupport.HostedUi;

namespace KivFldMapAreasManagedUI;

/// <summary>What the frames delivered so far add up to. <see cref="Checksum"/> is the sum, modulo
/// 2^32, of the CRC-32 of each frame taken: independent of the order in which frames arrive, so it
/// is defined also when several camera threads deliver at once.</summary>
/// <param name="Received">Frames taken.</param>
/// <param name="Rejected">Frames refused: a negative length, or no address for a positive length.</param>
/// <param name="Bytes">The bytes of the frames taken.</param>
/// <param name="Checksum">The sum of their CRC-32.</param>
internal readonly record struct FrameStatistics(ulong Received, ulong Rejected, ulong Bytes, uint Checksum)
{
    /// <summary>"frames:received=n rejected=n bytes=n checksum=8 hex digits".</summary>
    public string EventText => string.Create(CultureInfo.InvariantCulture,
        $"frames:received={Received} rejected={Rejected} bytes={Bytes} checksum={Checksum:x8}");
}

/// <summary>
/// Receives frames on the host camera's threads, several at once if the camera wishes.
/// WARNING: a frame is host memory that is valid only during HandleFrame, so it is read there and
/// nothing of it is kept. The receiver may outlive its UI (the host camera decides when it lets
/// go); errors that come after the UI ended are dropped.
/// </summary>
internal sealed class FrameReceiver(UiMailbox mailbox, Action<string, UiContext> onError) : IKivCameraProviderCallback
{
    private readonly object m_lock = new();
    private FrameStatistics m_statistics;

    public unsafe void HandleFrame(int frameDataLength, nint frameData)
    {
        if (frameDataLength < 0 || (frameDataLength > 0 && frameData == 0))
        {
            lock (m_lock)
            {
                m_statistics = m_statistics with { Rejected = m_statistics.Rejected + 1 };
            }
            return;
        }
        uint crc = KivFldComponentSupport.Crc32.Of(new ReadOnlySpan<byte>((void*)frameData, frameDataLength));
        lock (m_lock)
        {
            m_statistics = new FrameStatistics(m_statistics.Received + 1, m_statistics.Rejected,
                m_statistics.Bytes + (ulong)frameDataLength, unchecked(m_statistics.Checksum + crc));
        }
    }

    public void HandleError(string errorMessage)
    {
        string message = errorMessage ?? "";
        mailbox.Post((_, context) => onError(message, context));
    }

    public FrameStatistics Statistics
    {
        get
        {
            lock (m_lock)
            {
                return m_statistics;
            }
        }
    }
}
