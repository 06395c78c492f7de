// The info box, the register box and the settings UI: what they draw and the events their updates
// raise.
using KivFldCommon;

namespace KivFldManagedUI.Tests;

public sealed class InfoBoxTests
{
    private static (List<string> Output, List<string?> Events) Run(string locale, string start, params string[] updates)
    {
        var callback = new RecordingCallback();
        using var terminal = new CapturedTerminal();
        var ui = new KivFldCommon.KivFldInfoBoxManagedUI();
        using (new ThreadLocale(locale))
        {
            ui.StartUI(callback, start, 0, null);
        }
        foreach (string update in updates)
        {
            ui.UpdateUI(update);
        }
        ui.StopUI();
        Assert.Empty(terminal.Error);
        return (terminal.OutputLines, callback.Events);
    }

    [Fact]
    public void StartAndUpdate_Text_FramedBoxDrawnAgainForEachUpdate()
    {
        (List<string> output, List<string?> events) = Run(ThreadLocale.Ascii, "Hello\nworld!", "Bye");
        Assert.Equal(
            [
                "[info-box] +- Info -+", "[info-box] | Hello  |", "[info-box] | world! |", "[info-box] +--------+",
                "[info-box] +- Info -+", "[info-box] | Bye    |", "[info-box] +--------+", "[info-box] closed",
            ],
            output);
        Assert.Equal(["shown", "updated", "closed"], events);
    }

    [Fact]
    public void Start_Utf8Locale_BoxDrawingFrameAndTextKept()
    {
        (List<string> output, _) = Run(ThreadLocale.Utf8, "Grüße");
        Assert.Equal(["[info-box] ┌─ Info ─┐", "[info-box] │ Grüße  │", "[info-box] └────────┘", "[info-box] closed"],
            output);
    }

    [Fact]
    public void Start_NonAsciiTextInAnAsciiLocale_ShownAsQuestionMarks()
    {
        (List<string> output, _) = Run(ThreadLocale.Latin1, "Grüße 日");
        Assert.Equal("[info-box] | Gr??e ? |", output[1]);
    }

    public static TheoryData<string, string[]> Texts => new()
    {
        { "", ["+- Info -+", "|        |", "+--------+"] },
        { "a\r\n\r\nb\r\n", ["+- Info -+", "| a      |", "|        |", "| b      |", "+--------+"] },
        { "tab\there", ["+- Info ---+", "| tab here |", "+----------+"] },
        {
            // Wrapped at the last space within 72 columns, a word longer than that between characters.
            string.Join(' ', Enumerable.Repeat("word", 20)) + " " + new string('x', 80),
            [
                "+- Info " + new string('-', 67) + "+",
                "| " + string.Join(' ', Enumerable.Repeat("word", 14)) + "    |",
                "| " + string.Join(' ', Enumerable.Repeat("word", 6)) + new string(' ', 43) + " |",
                "| " + new string('x', 72) + " |",
                "| " + new string('x', 8) + new string(' ', 64) + " |",
                "+" + new string('-', 74) + "+",
            ]
        },
    };

    [Theory]
    [MemberData(nameof(Texts))]
    public void Start_Text_RowsSplitAtLineBreaksAndWrapped(string text, string[] box)
    {
        (List<string> output, _) = Run(ThreadLocale.Ascii, text);
        Assert.Equal(box.Select(line => "[info-box] " + line).Append("[info-box] closed"), output);
    }
}

public sealed class FieldsUiTests
{
    public static TheoryData<UiKind, string, string[], string[]> Changes
    {
        get
        {
            var cases = new (string Start, string[] Updates, string[] Expected)[]
            {
                ("name=Ada\nphone=1", ["phone=2"], ["changed:phone=2"]),
                ("name=Ada\nphone=1", ["name=Ada"], []),
                ("name=Ada", ["email=ada@example.org"], ["added:email=ada@example.org"]),
                ("name=Ada\nphone=1", ["phone=3\nname=Grace\nfax=9"], ["changed:phone=3", "changed:name=Grace", "added:fax=9"]),
                ("phone=1", ["phone=2", "phone=3", "phone=3"], ["changed:phone=2", "changed:phone=3"]),
                ("note=a", ["# a comment\r\n\r\n  note =  b=c  \r\n"], ["changed:note=b=c"]),
                ("note=a", ["note="], ["changed:note="]),
                ("", ["first=1"], ["added:first=1"]),
                ("name=Ada", [""], []),
                ("a=1\na=2", ["a=2", "b=1\nb=2"], ["added:b=1", "changed:b=2"]),
                ("stadt=Zürich", ["stadt=Zürich", "stadt=Genève"], ["changed:stadt=Genève"]),
                // A lone surrogate reaches the host as U+FFFD, as a trip through UTF-8 leaves it.
                ("k=v", ["k=a\uD800b"], ["changed:k=a\uFFFDb"]),
            };
            var data = new TheoryData<UiKind, string, string[], string[]>();
            foreach (UiKind kind in new[] { UiKind.RegisterBox, UiKind.Settings, UiKind.MapAreas })
            {
                foreach ((string start, string[] updates, string[] expected) in cases)
                {
                    data.Add(kind, start, updates, expected);
                }
            }
            return data;
        }
    }

    [Theory]
    [MemberData(nameof(Changes))]
    public void UpdateUI_FieldChanges_OneEventPerAddedOrChangedField(UiKind kind, string start, string[] updates, string[] expected)
    {
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, start, 0, null);
        foreach (string update in updates)
        {
            ui.UpdateUI(update);
        }
        ui.StopUI();
        string[] between = kind == UiKind.MapAreas ? ["no-camera"] : [];
        Assert.Equal(["shown", .. between, .. expected, "closed"], callback.Events);
    }

    public static TheoryData<UiKind, string, string> RefusedData
    {
        get
        {
            var data = new TheoryData<UiKind, string, string>();
            foreach (UiKind kind in new[] { UiKind.RegisterBox, UiKind.Settings, UiKind.MapAreas })
            {
                data.Add(kind, "name=Ada\nphone", "Line 2 of the data is not of the form key=value.");
                data.Add(kind, " = value", "Line 1 of the data has an empty key.");
                data.Add(kind, "a=1\n\n \t=1", "Line 3 of the data has an empty key.");
                data.Add(kind, "na\u0001me=Ada", "Line 1 of the data has a control character in its key.");
                data.Add(kind, "na\u007fme=Ada", "Line 1 of the data has a control character in its key.");
            }
            return data;
        }
    }

    [Theory]
    [MemberData(nameof(RefusedData))]
    public void StartUI_RefusedData_ArgumentExceptionAndAdaptersDisposedBeforeItReturns(UiKind kind, string data, string message)
    {
        var callback = new RecordingCallback();
        var camera = new ThreadedCamera();
        IKivManagedUI ui = kind.Create();
        var error = Assert.Throws<ArgumentException>(() => ui.StartUI(callback, data, 0, camera));
        Assert.Equal(message, error.Message);
        Assert.Equal(1, callback.Disposal.Count);
        Assert.Equal(Environment.CurrentManagedThreadId, callback.Disposal.ThreadId);
        Assert.Equal(1, camera.Disposal.Count);
        Assert.Equal(Environment.CurrentManagedThreadId, camera.Disposal.ThreadId);
        Assert.Empty(callback.Events);
        Assert.Empty(camera.Calls);
        Assert.Throws<InvalidOperationException>(() => ui.UpdateUI("name=Lin"));
    }

    [Theory]
    [MemberData(nameof(RefusedData))]
    public void UpdateUI_RefusedData_ArgumentExceptionNothingChangesAndTheUiGoesOn(UiKind kind, string data, string message)
    {
        var callback = new RecordingCallback();
        IKivManagedUI ui = kind.Create();
        ui.StartUI(callback, "name=Ada", 0, null);
        // Refused as a whole: the valid line before the bad one is not applied either.
        var error = Assert.Throws<ArgumentException>(() => ui.UpdateUI("# first\n" + data.Replace("\n", "\n#\n", StringComparison.Ordinal)));
        Assert.StartsWith("Line ", error.Message);
        Assert.Equal(message[message.IndexOf(" of the data", StringComparison.Ordinal)..],
            error.Message[error.Message.IndexOf(" of the data", StringComparison.Ordinal)..]);
        ui.UpdateUI("name=Lin");
        ui.StopUI();
        string[] between = kind == UiKind.MapAreas ? ["no-camera"] : [];
        Assert.Equal(["shown", .. between, "changed:name=Lin", "closed"], callback.Events);
    }

    public static TheoryData<UiKind, string, string, string[]> Drawn => new()
    {
        {
            UiKind.RegisterBox, "name=Ada\nemail=ada@example.org", "name=Grace\nphone=1",
            [
                "[register-box] +- Register -------------+", "[register-box] | name:  Ada             |",
                "[register-box] | email: ada@example.org |", "[register-box] +------------------------+",
                "[register-box] changed  name: Grace", "[register-box] added    phone: 1", "[register-box] closed",
            ]
        },
        {
            UiKind.Settings, "gps=on\nlogging=False\nunits=metric\nsync=YES\nnoise=onoff", "gps=off",
            [
                "[settings] +- Settings ----------+", "[settings] | [x] gps (on)        |",
                "[settings] | [ ] logging (False) |", "[settings] |     units = metric  |",
                "[settings] | [x] sync (YES)      |", "[settings] |     noise = onoff   |",
                "[settings] +---------------------+", "[settings] changed  [ ] gps (off)", "[settings] closed",
            ]
        },
        { UiKind.RegisterBox, "", "", ["[register-box] +- Register --+", "[register-box] | (no fields) |", "[register-box] +-------------+", "[register-box] closed"] },
    };

    [Theory]
    [MemberData(nameof(Drawn))]
    public void StartAndUpdate_Fields_RegisterFormAndSettingsCheckBoxesOnStandardOutput(
        UiKind kind, string start, string update, string[] expected)
    {
        var callback = new RecordingCallback();
        using var terminal = new CapturedTerminal();
        IKivManagedUI ui = kind.Create();
        using (new ThreadLocale(ThreadLocale.Ascii))
        {
            ui.StartUI(callback, start, 0, null);
        }
        ui.UpdateUI(update);
        ui.StopUI();
        Assert.Equal(expected, terminal.OutputLines);
        Assert.Empty(terminal.Error);
    }

    [Fact]
    public void Settings_SwitchWordWithANonAsciiLetter_NotACheckBox()
    {
        var callback = new RecordingCallback();
        using var terminal = new CapturedTerminal();
        var ui = new KivFldSettingsManagedUI.KivFldSettingsManagedUI();
        using (new ThreadLocale(ThreadLocale.Utf8))
        {
            // U+017F (long s) folds to 's' in a case-insensitive comparison; "yeſ" is no switch all the same.
            ui.StartUI(callback, "a=yeſ\nb=ON", 0, null);
        }
        ui.StopUI();
        Assert.Contains("[settings] │     a = yeſ │", terminal.OutputLines);
        Assert.Contains("[settings] │ [x] b (ON)  │", terminal.OutputLines);
    }
}
