// Binds a component object to a contract by its members' names and signatures, once, when it is
// created: calls then go through delegates, and a class that lacks a member fails as a bad cast.
using System;
using System.Linq;
using System.Reflection;

namespace KivFldIntegration.Managed.Bindings;

internal static class Binder
{
    public const string NotImplemented = "The component object does not implement the requested contract.";

    public static TDelegate Method<TDelegate>(object instance, string name)
        where TDelegate : Delegate
    {
        var invoke = typeof(TDelegate).GetMethod("Invoke")!;
        var parameters = invoke.GetParameters().Select(p => p.ParameterType).ToArray();
        var method = instance.GetType().GetMethod(name, BindingFlags.Public | BindingFlags.Instance, parameters);
        if (method == null || method.ReturnType != invoke.ReturnType)
        {
            throw new InvalidCastException(NotImplemented);
        }
        return method.CreateDelegate<TDelegate>(instance);
    }

    /// <summary>The binding of `instance` to the contract named `contract`, which its GCHandle roots.</summary>
    public static object Bind(string contract, object instance) => contract switch
    {
        EmailClientBinding.Contract => new EmailClientBinding(instance),
        ExternalGpsProviderBinding.Contract => new ExternalGpsProviderBinding(instance),
        ZipArchiveBinding.Contract => new ZipArchiveBinding(instance),
        ManagedUiBinding.Contract => ManagedUiBinding.Bind(instance),
        _ => throw new InvalidCastException(NotImplemented),
    };
}
