// Finds component libraries and loads them into the default load context, so that every
// component shares one copy of each assembly (KivFldCommon above all: a contract type loaded
// twice would make every cast to it fail).
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.Loader;

namespace KivFldIntegration.Managed;

internal static class ComponentLoader
{
    private static readonly object s_lock = new();
    private static readonly List<AssemblyDependencyResolver> s_resolvers = new();
    private static Func<string[]> s_folders = Array.Empty<string>;
    private static bool s_trace;

    /// <summary>`folders` answers the folders to search, in order, each time (the native half owns them).</summary>
    public static void Initialize(Func<string[]> folders, bool trace)
    {
        lock (s_lock)
        {
            s_folders = folders;
            s_trace = trace;
        }
        AssemblyLoadContext.Default.Resolving += ResolveDependency;
        Trace($"searching for component libraries in: {string.Join(", ", folders())}");
    }

    public static Type FindType(string library, string fullClassName)
    {
        Assembly assembly = Load(library);
        return assembly.GetType(fullClassName, throwOnError: false)
            ?? throw new TypeLoadException(
                $"Could not load type '{fullClassName}' from component library '{library}'.");
    }

    private static Assembly Load(string library)
    {
        lock (s_lock)
        {
            foreach (var loaded in AssemblyLoadContext.Default.Assemblies)
            {
                if (string.Equals(loaded.GetName().Name, library, StringComparison.Ordinal))
                {
                    Trace($"{library}: already loaded from {loaded.Location}");
                    return loaded;
                }
            }
            var tried = new List<string>();
            foreach (var folder in s_folders())
            {
                var candidate = Path.Combine(folder, library + ".dll");
                tried.Add(candidate);
                if (!File.Exists(candidate))
                {
                    Trace($"{library}: not at {candidate}");
                    continue;
                }
                Trace($"{library}: loading {candidate}");
                try
                {
                    var assembly = AssemblyLoadContext.Default.LoadFromAssemblyPath(candidate);
                    s_resolvers.Add(new AssemblyDependencyResolver(candidate));
                    return assembly;
                }
                catch (Exception e) when (e is BadImageFormatException or FileLoadException)
                {
                    throw new TypeLoadException(
                        $"Could not load component library '{library}' from {candidate}: {e.Message}", e);
                }
            }
            throw new TypeLoadException(
                $"Could not load component library '{library}': {library}.dll was not found (tried " +
                $"{(tried.Count == 0 ? "no folder" : string.Join(", ", tried))}). Put it beside the " +
                "bridge library or add its folder to KIVFLD_COMPONENT_PATH.");
        }
    }

    // The default context asks here for what it cannot find itself: a component's own
    // dependencies (from its deps.json), else a library of that name in the component folders.
    private static Assembly? ResolveDependency(AssemblyLoadContext context, AssemblyName name)
    {
        lock (s_lock)
        {
            foreach (var resolver in s_resolvers)
            {
                var path = resolver.ResolveAssemblyToPath(name);
                if (path != null)
                {
                    Trace($"dependency {name.Name}: {path}");
                    return context.LoadFromAssemblyPath(path);
                }
            }
            foreach (var folder in s_folders())
            {
                var candidate = Path.Combine(folder, name.Name + ".dll");
                if (File.Exists(candidate))
                {
                    Trace($"dependency {name.Name}: {candidate}");
                    return context.LoadFromAssemblyPath(candidate);
                }
            }
            Trace($"dependency {name.Name}: not found");
            return null;
        }
    }

    private static void Trace(string line)
    {
        if (s_trace) Console.Error.WriteLine("kivfld: " + line);
    }
}
