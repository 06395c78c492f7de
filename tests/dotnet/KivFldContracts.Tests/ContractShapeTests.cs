// The shape of every type the bridge reaches by name: assembly, full name, members in declared
// order with their parameter names, types and return types. A host that binds by name and
// position breaks on any change here, so each change must be deliberate.
using System.Reflection;

namespace KivFldContracts.Tests;

public sealed class ContractShapeTests
{
    private static string TypeName(Type type) => type switch
    {
        _ when type == typeof(void) => "void",
        _ when type == typeof(int) => "int",
        _ when type == typeof(bool) => "bool",
        _ when type == typeof(string) => "string",
        _ when type == typeof(nint) => "nint",
        _ when type == typeof(List<string>) => "List<string>",
        _ => type.FullName!,
    };

    // "Name(type name, ...) -> type", nullable reference annotations included.
    private static string Signature(MethodInfo method)
    {
        var context = new NullabilityInfoContext();
        string Annotated(Type type, NullabilityInfo nullability) =>
            TypeName(type) + (!type.IsValueType && nullability.ReadState == NullabilityState.Nullable ? "?" : "");
        string parameters = string.Join(", ", method.GetParameters().Select(
            p => $"{Annotated(p.ParameterType, context.Create(p))} {p.Name}"));
        return $"{method.Name}({parameters}) -> {Annotated(method.ReturnType, context.Create(method.ReturnParameter))}";
    }

    private static string[] DeclaredMethods(Type type) =>
        type.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)
            .Where(method => !method.IsSpecialName)
            .OrderBy(method => method.MetadataToken)  // declaration order
            .Select(Signature).ToArray();

    public static TheoryData<string, string, string[]> Interfaces => new()
    {
        {
            "KivFldCommon", "KivFldCommon.IKivManagedUI",
            [
                "StartUI(KivFldCommon.IKivManagedUICallback callbackHandler, string data, nint resources, KivFldCommon.IKivCameraProvider? cameraProvider) -> void",
                "StopUI() -> void",
                "UpdateUI(string data) -> void",
            ]
        },
        { "KivFldCommon", "KivFldCommon.IKivManagedUICallback", ["HandleEvent(string? data) -> void"] },
        {
            "KivFldCommon", "KivFldCommon.IKivCameraProvider",
            [
                "StartCapturingFrames(KivFldCommon.IKivCameraProviderCallback? callbackHandler, int interval) -> void",
                "StopCapturingFrames() -> void",
                "GetNumberOfCameras() -> int",
                "SwitchCamera() -> void",
            ]
        },
        {
            "KivFldCommon", "KivFldCommon.IKivCameraProviderCallback",
            ["HandleFrame(int frameDataLength, nint frameData) -> void", "HandleError(string errorMessage) -> void"]
        },
    };

    [Theory]
    [MemberData(nameof(Interfaces))]
    public void InterfaceHasExactlyTheseMembersInThisOrder(string assembly, string fullName, string[] members)
    {
        Type type = Assembly.Load(assembly).GetType(fullName, throwOnError: true)!;
        Assert.True(type.IsInterface && type.IsPublic);
        Assert.Empty(type.GetInterfaces());
        Assert.Equal(members, DeclaredMethods(type));
    }

    public static TheoryData<string, string, string[]> Classes => new()
    {
        {
            "KivFldEmail", "KivFldEmail.EmailClient",
            ["SendMail(string address, string? subject, string? body, List<string>? attachments) -> void"]
        },
        {
            "KivFldExternalGpsProvider", "KivFldExternalGpsProvider.KivFldExternalGpsProvider",
            ["Invoke(string request) -> string?", "Dispose() -> void"]
        },
        {
            "KivFldZipArchive", "KivFldZipArchive.KivZipArchive",
            [
                "Open(string archiveAbsolutePath, int openMode) -> void",
                "AddFile(string absolutePath, string entryName) -> void",
                "ExtractEntryToFile(string entryName, string destinationAbsolutePath, bool overwrite) -> void",
                "GetEntries() -> string?",
                "Close() -> void",
            ]
        },
        { "KivFldInfoBoxManagedUI", "KivFldCommon.KivFldInfoBoxManagedUI", ManagedUIMembers },
        { "KivFldRegisterBoxManagedUI", "KivFldRegisterBoxManagedUI.KivFldRegisterBoxManagedUI", ManagedUIMembers },
        { "KivFldSettingsManagedUI", "KivFldSettingsManagedUI.KivFldSettingsManagedUI", ManagedUIMembers },
        { "KivFldMapAreasManagedUI", "KivFldCommon.KivFldMapAreasManagedUI", ManagedUIMembers },
    };

    private static readonly string[] ManagedUIMembers =
    [
        "StartUI(KivFldCommon.IKivManagedUICallback callbackHandler, string data, nint resources, KivFldCommon.IKivCameraProvider? cameraProvider) -> void",
        "StopUI() -> void",
        "UpdateUI(string data) -> void",
        "Dispose() -> void",
    ];

    [Theory]
    [InlineData("KivFldInfoBoxManagedUI", "KivFldCommon.KivFldInfoBoxManagedUI")]
    [InlineData("KivFldRegisterBoxManagedUI", "KivFldRegisterBoxManagedUI.KivFldRegisterBoxManagedUI")]
    [InlineData("KivFldSettingsManagedUI", "KivFldSettingsManagedUI.KivFldSettingsManagedUI")]
    [InlineData("KivFldMapAreasManagedUI", "KivFldCommon.KivFldMapAreasManagedUI")]
    public void UiClassIsAHostedUiAndTheOnlyPublicTypeOfItsLibrary(string assembly, string fullName)
    {
        Type type = Assembly.Load(assembly).GetType(fullName, throwOnError: true)!;
        Assert.Equal([typeof(KivFldCommon.IKivManagedUI), typeof(IDisposable)],
            type.GetInterfaces().OrderBy(i => i.FullName, StringComparer.Ordinal));
        Assert.Equal([type], Assembly.Load(assembly).GetExportedTypes());
    }

    [Theory]
    [MemberData(nameof(Classes))]
    public void ComponentClassIsMadeWithoutArgumentsAndHasTheseMembers(string assembly, string fullName, string[] members)
    {
        Type type = Assembly.Load(assembly).GetType(fullName, throwOnError: true)!;
        Assert.True(type.IsClass && type.IsPublic && !type.IsAbstract);
        Assert.NotNull(type.GetConstructor(Type.EmptyTypes));
        Assert.Equal(members, DeclaredMethods(type));
        Assert.NotNull(Activator.CreateInstance(type));
    }

    [Theory]
    [InlineData("KivFldCommon")]
    [InlineData("KivFldEmail")]
    [InlineData("KivFldExternalGpsProvider")]
    [InlineData("KivFldZipArchive")]
    public void LibraryNeedsNoOtherComponentLibrary(string assembly)
    {
        Assert.DoesNotContain(Assembly.Load(assembly).GetReferencedAssemblies(), reference => Libraries.Contains(reference.Name));
    }

    private static readonly string[] Libraries =
    [
        "KivFldCommon", "KivFldEmail", "KivFldExternalGpsProvider", "KivFldZipArchive", "KivFldInfoBoxManagedUI",
        "KivFldRegisterBoxManagedUI", "KivFldSettingsManagedUI", "KivFldMapAreasManagedUI",
    ];

    [Theory]
    [InlineData("KivFldInfoBoxManagedUI")]
    [InlineData("KivFldRegisterBoxManagedUI")]
    [InlineData("KivFldSettingsManagedUI")]
    [InlineData("KivFldMapAreasManagedUI")]
    public void UiLibraryNeedsOnlyKivFldCommon(string assembly)
    {
        Assert.Equal(["KivFldCommon"], Assembly.Load(assembly).GetReferencedAssemblies()
            .Select(reference => reference.Name).Where(Libraries.Contains));
    }
}
