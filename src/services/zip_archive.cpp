// KivZipArchive: validity test, conversions, one call of the zip component per operation.
#include "kiv/fld/zip_archive.hpp"

#include "foundation/component_call.hpp"
#include "foundation/marshal.hpp"
#include "services/zip_archive_wrapper.hpp"

namespace kiv::fld {

using zul::marshal::ComponentString;
using zul::marshal::marshal_as;

// Explicit instantiation of the handle template for the zip wrapper, emitted in this file.
template class BasicHandle<KivZipArchiveWrapper>;

KivZipArchive KivZipArchive::CreateInstance() { return CreateHandle<KivZipArchive, KivZipArchiveWrapper>(); }

bool KivZipArchive::Open(const std::string& archiveAbsolutePath, int openMode) {
    // Like every operation here, an empty handle returns false before any conversion or component
    // call.
    if (!*this) return false;
    // A failure inside the lambda, whether in the path conversion or in Open, yields the fallback
    // false.
    return ResultOrOnFailure(false, [&] {
        const auto componentPath = marshal_as<ComponentString>(archiveAbsolutePath);
        // openMode is passed on unchanged; its values are not checked here.
        HeldComponent(m_wrapper)->Open(componentPath, openMode);
        return true;
    });
}

bool KivZipArchive::AddFile(const std::string& absolutePath, const std::string& entryName) {
    if (!*this) return false;
    return ResultOrOnFailure(false, [&] {
        const auto componentPath = marshal_as<ComponentString>(absolutePath);
        const auto componentEntryName = marshal_as<ComponentString>(entryName);
        // Both strings are converted before the call, so a failed conversion of either one means
        // nothing is added.
        HeldComponent(m_wrapper)->AddFile(componentPath, componentEntryName);
        return true;
    });
}

bool KivZipArchive::ExtractEntryToFile(const std::string& entryName, const std::string& destinationAbsolutePath,
                                       bool overwrite) {
    if (!*this) return false;
    return ResultOrOnFailure(false, [&] {
        const auto componentEntryName = marshal_as<ComponentString>(entryName);
        const auto componentDestination = marshal_as<ComponentString>(destinationAbsolutePath);
        // overwrite is passed through unchanged; what happens at an existing destination is
        // decided by the component.
        HeldComponent(m_wrapper)->ExtractEntryToFile(componentEntryName, componentDestination, overwrite);
        return true;
    });
}

std::optional<std::string> KivZipArchive::GetEntries() {
    // An empty handle gives nullopt, the same value a failed call or a null answer gives.
    if (!*this) return std::nullopt;
    // The optional conversion: a null answer is absent, an empty one a present "".
    return ResultOrOnFailure(std::optional<std::string>(), [&] {
        return marshal_as<std::optional<std::string>>(HeldComponent(m_wrapper)->GetEntries());
    });
}

bool KivZipArchive::Close() {
    if (!*this) return false;
    return ResultOrOnFailure(false, [&] {
        // Close is attempted only on a valid handle, and a failure comes back as false like the
        // other operations.
        HeldComponent(m_wrapper)->Close();
        return true;
    });
}

}  // namespace kiv::fld
