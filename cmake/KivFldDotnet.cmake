# kivfld_add_dotnet_project(<target> PROJECT <csproj> OUTPUT <folder> [ARTIFACTS <name>...])
# Builds a C# project with the .NET SDK (warnings are errors) into <folder>, as part of ALL.
# <name>... are the files it puts there (for dependencies); its sources are the .cs files beside
# the project.
function(kivfld_add_dotnet_project target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROJECT;OUTPUT" "ARTIFACTS")
  get_filename_component(project_dir ${arg_PROJECT} DIRECTORY)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${project_dir}/*.cs ${project_dir}/*.csproj ${project_dir}/*.props)
  list(FILTER sources EXCLUDE REGEX "/(bin|obj)/")
  set(outputs)
  foreach(artifact IN LISTS arg_ARTIFACTS)
    list(APPEND outputs ${arg_OUTPUT}/${artifact})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(
    OUTPUT ${stamp} ${outputs}
    COMMAND ${DOTNET_EXECUTABLE} build ${arg_PROJECT} -c $<IF:$<CONFIG:Debug>,Debug,Release> --nologo -v:q
            -p:TreatWarningsAsErrors=true --artifacts-path ${CMAKE_CURRENT_BINARY_DIR}/${target}-artifacts
            -o ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources}
    COMMENT "Building ${target} (.NET)"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
