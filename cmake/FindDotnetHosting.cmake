# Finds the .NET SDK and the native hosting kit it ships (nethost.h, hostfxr.h,
# coreclr_delegates.h, libnethost.a). Defines DOTNET_EXECUTABLE and the imported target
# Dotnet::NetHost.
find_program(DOTNET_EXECUTABLE dotnet HINTS ENV DOTNET_ROOT PATH_SUFFIXES .)
set(_kivfld_dotnet_roots)
if(DEFINED ENV{DOTNET_ROOT})
  list(APPEND _kivfld_dotnet_roots "$ENV{DOTNET_ROOT}")
endif()
if(DOTNET_EXECUTABLE)
  get_filename_component(_kivfld_dotnet_real "${DOTNET_EXECUTABLE}" REALPATH)
  get_filename_component(_kivfld_dotnet_dir "${_kivfld_dotnet_real}" DIRECTORY)
  list(APPEND _kivfld_dotnet_roots "${_kivfld_dotnet_dir}")
endif()
list(APPEND _kivfld_dotnet_roots /usr/share/dotnet /usr/lib/dotnet /usr/local/share/dotnet)

set(_kivfld_nethost_dirs)
foreach(root IN LISTS _kivfld_dotnet_roots)
  file(GLOB _found LIST_DIRECTORIES true
    "${root}/packs/Microsoft.NETCore.App.Host.linux-x64/*/runtimes/linux-x64/native")
  list(APPEND _kivfld_nethost_dirs ${_found})
endforeach()
# Newest pack first.
list(SORT _kivfld_nethost_dirs COMPARE NATURAL ORDER DESCENDING)

find_path(DOTNET_NETHOST_INCLUDE_DIR nethost.h PATHS ${_kivfld_nethost_dirs} NO_DEFAULT_PATH)
find_library(DOTNET_NETHOST_LIBRARY NAMES libnethost.a PATHS ${_kivfld_nethost_dirs} NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(DotnetHosting
  REQUIRED_VARS DOTNET_EXECUTABLE DOTNET_NETHOST_INCLUDE_DIR DOTNET_NETHOST_LIBRARY)

if(DotnetHosting_FOUND AND NOT TARGET Dotnet::NetHost)
  add_library(Dotnet::NetHost STATIC IMPORTED GLOBAL)
  set_target_properties(Dotnet::NetHost PROPERTIES
    IMPORTED_LOCATION "${DOTNET_NETHOST_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${DOTNET_NETHOST_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endif()
