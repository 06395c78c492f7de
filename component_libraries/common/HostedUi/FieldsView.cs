// The view of the UIs that show named fields (register box, settings): a frame with a row per
// field; an update sets fields and raises an event for each one it adds or changes.
namespace KivFldComponentSupport.HostedUi;

internal static class FieldChanges
{
    /// <summary>Prints one line per change, the field drawn by <paramref name="row"/>, then raises
    /// each change's event.</summary>
    public static void Show(IReadOnlyList<FieldChange> changes, UiContext context, Func<Field, string> row)
    {
        if (changes.Count == 0)
        {
            return;
        }
        context.Print(changes.Select(change =>
            (change.Added ? "added    " : "changed  ") + row(new Field(change.Key, change.Value))).ToList());
        foreach (FieldChange change in changes)
        {
            context.Raise(change.EventText);
        }
    }
}

/// <summary>One row for a field whose key and value are printable; <paramref name="keyColumns"/>
/// is the widest key.</summary>
internal delegate string RowFormat(Field field, int keyColumns, TerminalStyle style);

internal sealed class FieldsView(string title, RowFormat format, IEnumerable<Field> fields) : UiView<List<Field>>
{
    private readonly FieldSet m_fields = new(fields);

    public static List<Field> Parse(string data) => FieldText.ParseFields(data);

    public override void Show(UiContext context)
    {
        var rows = new List<string>();
        int keyColumns = m_fields.Fields.Select(field => Terminal.Columns(Terminal.Printable(field.Key, context.Style)))
            .DefaultIfEmpty(0).Max();
        foreach (Field field in m_fields.Fields)
        {
            rows.AddRange(Terminal.Wrap(Row(field, keyColumns, context.Style), Terminal.MaxRowColumns));
        }
        if (rows.Count == 0)
        {
            rows.Add("(no fields)");
        }
        context.Print(Terminal.Framed(title, rows, context.Style));
        context.Raise("shown");
    }

    public override void Update(List<Field> update, UiContext context) =>
        FieldChanges.Show(m_fields.Apply(update), context, field => Row(field, 0, context.Style));

    public override void Close(UiContext context)
    {
        context.Print("closed");
        context.Raise("closed");
    }

    private string Row(Field field, int keyColumns, TerminalStyle style) =>
        format(new Field(Terminal.Printable(field.Key, style), Terminal.Printable(field.Value, style)), keyColumns, style);
}
