// The contract through which a hosted UI reports its events, as the bridge implements it.
namespace KivFldCommon;

/// <summary>Receives a hosted UI's events; what it throws reaches the hosted UI.</summary>
public interface IKivManagedUICallback
{
    /// <summary>One event; returns after the receiver handled it.</summary>
    /// <param name="data">The event text; may be null.</param>
    void HandleEvent(string? data);
}
