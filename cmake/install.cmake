# Install rules and the find_package(KivFldIntegration CONFIG) package.
include(CMakePackageConfigHelpers)

install(TARGETS KivFldIntegration KivComponentRuntime
  EXPORT KivFldIntegrationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kiv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Component libraries are built against the runtime and the contracts.
install(DIRECTORY runtime/include/kiv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY components/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/components
  FILES_MATCHING PATTERN "*.hpp")

set(KIVFLD_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KivFldIntegration)
install(EXPORT KivFldIntegrationTargets
  NAMESPACE KivFldIntegration::
  DESTINATION ${KIVFLD_CONFIG_DIR})
configure_package_config_file(cmake/KivFldIntegrationConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KivFldIntegrationConfig.cmake
  INSTALL_DESTINATION ${KIVFLD_CONFIG_DIR})
# Before 1.0 every minor version may break the interface, so only the same minor version matches.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(KIVFLD_VERSION_COMPATIBILITY SameMinorVersion)
else()
  set(KIVFLD_VERSION_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KivFldIntegrationConfigVersion.cmake
  COMPATIBILITY ${KIVFLD_VERSION_COMPATIBILITY})
install(FILES
  ${PROJECT_BINARY_DIR}/KivFldIntegrationConfig.cmake
  ${PROJECT_BINARY_DIR}/KivFldIntegrationConfigVersion.cmake
  DESTINATION ${KIVFLD_CONFIG_DIR})

# pkg-config, for hosts built without CMake; relocatable, found from where the .pc file lies.
configure_file(cmake/KivFldIntegration.pc.in ${PROJECT_BINARY_DIR}/KivFldIntegration.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KivFldIntegration.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a user needs to read: how components are found, the libraries' settings, data formats and
# events, and how to write a component library of one's own.
install(FILES README.md docs/writing-a-component-library.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES component_libraries/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME component-libraries.md)
install(FILES component_libraries/KivFldEmail/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME KivFldEmail.md)
install(FILES component_libraries/KivFldExternalGpsProvider/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME KivFldExternalGpsProvider.md)
