// The info box: its text, plain, in a frame in the terminal, drawn again whenever an update
// replaces the text.
using KivFldComponentSupport.HostedUi;

namespace KivFldInfoBoxManagedUI;

internal sealed class InfoBoxView(string text) : UiView<string>
{
    public const string Prefix = "[info-box]";

    private string m_text = text;

    public override void Show(UiContext context)
    {
        Draw(context);
        context.Raise("shown");
    }

    public override void Update(string text, UiContext context)
    {
        m_text = text;
        Draw(context);
        context.Raise("updated");
    }

    public override void Close(UiContext context)
    {
        context.Print("closed");
        context.Raise("closed");
    }

    private void Draw(UiContext context)
    {
        var rows = new List<string>();
        foreach (string line in FieldText.SplitLines(m_text))
        {
            rows.AddRange(Terminal.Wrap(Terminal.Printable(line, context.Style), Terminal.MaxRowColumns));
        }
        if (rows.Count == 0)
        {
            rows.Add("");
        }
        context.Print(Terminal.Framed("Info", rows, context.Style));
    }
}
