// The four hosted UI classes, each with data that makes it raise a known event, so that what
// every UI does alike is tested once for all of them.
using KivFldCommon;

[assembly: CollectionBehavior(DisableTestParallelization = true)]  // the tests capture the process's console

namespace KivFldManagedUI.Tests;

/// <param name="Name">The test case's name.</param>
/// <param name="Prefix">What the UI's terminal lines start with.</param>
/// <param name="Create">Makes a UI.</param>
/// <param name="StartData">Valid start data.</param>
/// <param name="Update">UpdateUI data that makes the UI raise <paramref name="UpdateEvent"/>, numbered so that updates differ.</param>
/// <param name="UpdateEvent">The event an update raises.</param>
public sealed record UiKind(
    string Name, string Prefix, Func<IKivManagedUI> Create, string StartData, Func<int, string> Update,
    Func<int, string> UpdateEvent)
{
    public override string ToString() => Name;

    public static readonly UiKind InfoBox = new("InfoBox", "[info-box]", () => new KivFldCommon.KivFldInfoBoxManagedUI(), "Hello",
        n => $"text {n}", _ => "updated");

    public static readonly UiKind RegisterBox = new("RegisterBox", "[register-box]",
        () => new KivFldRegisterBoxManagedUI.KivFldRegisterBoxManagedUI(), "name=Ada", n => $"field{n}=x",
        n => $"added:field{n}=x");

    public static readonly UiKind Settings = new("Settings", "[settings]",
        () => new KivFldSettingsManagedUI.KivFldSettingsManagedUI(), "gps=on", n => $"option{n}=off",
        n => $"added:option{n}=off");

    public static readonly UiKind MapAreas = new("MapAreas", "[map-areas]", () => new KivFldCommon.KivFldMapAreasManagedUI(),
        "harbour=north quay", n => $"area{n}=field", n => $"added:area{n}=field");

    public static TheoryData<UiKind> All => new() { InfoBox, RegisterBox, Settings, MapAreas };

    public static TheoryData<UiKind> WithFields => new() { RegisterBox, Settings };
}
