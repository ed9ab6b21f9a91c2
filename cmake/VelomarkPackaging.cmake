# What "cmake --install" puts where, and the packages cpack makes of it: a .deb of the command on
# Linux, a zip of the DLL (and the command, once the Windows build makes it) on Windows. The
# packaged binaries are stripped; the build tree keeps them with their debug information.
set(VELOMARK_EXAMPLE_FILES PATTERN build EXCLUDE PATTERN "*.bak" EXCLUDE PATTERN "*.tmp" EXCLUDE)
# The documents both packages carry, side by side in one folder.
set(VELOMARK_DOCS README.md CONTRIBUTING.md doc/guide.md doc/performance.md doc/id-map.md)

set(CPACK_PACKAGE_NAME velomark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velomark")
# The .deb's Maintainer, and the signature of its changelog: Debian's own variables when set.
if(DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBEMAIL}")
  if(DEFINED ENV{DEBFULLNAME} AND NOT maintainer MATCHES "<")
    set(maintainer "$ENV{DEBFULLNAME} <${maintainer}>")
  endif()
else()
  set(maintainer "Velomark developers <velomark@example.org>")
endif()
set(VELOMARK_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING "Name <address> of the packages' maintainer")
set(CPACK_PACKAGE_CONTACT "${VELOMARK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "numbers the __TRACE and __LOG statements of firmware sources")
# The extended description, as lines of Debian's control file (at most 80 characters).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "velomark gives every __TRACE and __LOG statement of a firmware project's C"
  "and assembly sources a numeric ID that is unique within the project, writes it"
  "into the source and keeps the previous text beside each rewritten file. IDs"
  "that up-to-date 32-bit ELF and COFF objects already hold are never handed out"
  "again, and an ID map turns a captured ID back into its place in the source."
  "."
  "The package holds the command, its manual page, a CMake package whose"
  "velomark_number() numbers a project as the first step of its build, and an"
  "example firmware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  # Everything in the zip's one folder: the user registers the DLL from where it is unpacked.
  install(TARGETS Velomark RUNTIME DESTINATION .)
  if(TARGET velomark)
    install(TARGETS velomark RUNTIME DESTINATION .)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/resources/Velomark.tlb doc/README-windows.txt DESTINATION .)
  install(FILES ${VELOMARK_DOCS} DESTINATION doc)
  install(DIRECTORY examples/ DESTINATION examples ${VELOMARK_EXAMPLE_FILES})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velomark-${PROJECT_VERSION}-win32)
  if(VELOMARK_BUILD_TESTS)
    add_test(NAME package_test COMMAND ${PROJECT_SOURCE_DIR}/cmake/package_test.sh ${PROJECT_BINARY_DIR} zip
                                       $<$<TARGET_EXISTS:velomark>:velomark.exe>)
  endif()
else()
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/velomark)
  install(TARGETS velomark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${VELOMARK_DOCS} doc/copyright DESTINATION ${doc_dir})
  # Debian's policy: manual page and changelog compressed with "gzip -9n" (no name, no time).
  foreach(plain man/velomark.1 doc/changelog)
    get_filename_component(name ${plain} NAME)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${plain} > ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${plain} VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(velomark_compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${PROJECT_BINARY_DIR}/velomark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
  # A VCS file has no place in a package: the example's .gitignore is shipped as "gitignore".
  install(DIRECTORY examples/ DESTINATION ${doc_dir}/examples ${VELOMARK_EXAMPLE_FILES}
          PATTERN .gitignore EXCLUDE)
  install(FILES examples/.gitignore DESTINATION ${doc_dir}/examples RENAME gitignore)

  # The CMake package, installed where find_package(Velomark) looks below the prefix, and one in
  # the build folder for -DVelomark_DIR=<this build folder>.
  include(CMakePackageConfigHelpers)
  set(cmake_dir lib/cmake/Velomark)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelomarkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  file(RELATIVE_PATH to_bin /${cmake_dir} /${CMAKE_INSTALL_BINDIR})
  set(VELOMARK_CONFIG_COMMAND "\${CMAKE_CURRENT_LIST_DIR}/${to_bin}/velomark")
  set(VELOMARK_CONFIG_MODULES "\${CMAKE_CURRENT_LIST_DIR}")
  configure_file(cmake/VelomarkConfig.cmake.in ${PROJECT_BINARY_DIR}/install/VelomarkConfig.cmake @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/VelomarkConfig.cmake ${PROJECT_BINARY_DIR}/VelomarkConfigVersion.cmake
          cmake/VelomarkNumber.cmake cmake/VelomarkStep.cmake DESTINATION ${cmake_dir})
  set(VELOMARK_CONFIG_COMMAND "$<TARGET_FILE:velomark>")
  set(VELOMARK_CONFIG_MODULES "${PROJECT_SOURCE_DIR}/cmake")
  configure_file(cmake/VelomarkConfig.cmake.in ${PROJECT_BINARY_DIR}/VelomarkConfig.cmake.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/VelomarkConfig.cmake INPUT ${PROJECT_BINARY_DIR}/VelomarkConfig.cmake.in)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  if(VELOMARK_BUILD_TESTS)
    add_test(NAME package_test COMMAND ${PROJECT_SOURCE_DIR}/cmake/package_test.sh ${PROJECT_BINARY_DIR} deb
                                       ${PROJECT_SOURCE_DIR})
    # The example built through a table of edits: with this build folder's CMake package on both
    # generators, with velomark's sources as its subdirectory, and with its Makefile.
    foreach(mode ninja makefiles subdirectory make)
      add_test(NAME number_build_test_${mode}
        COMMAND ${PROJECT_SOURCE_DIR}/cmake/number_build_test.sh $<TARGET_FILE:velomark> ${PROJECT_SOURCE_DIR}
                ${mode} ${PROJECT_BINARY_DIR})
    endforeach()
  endif()
endif()

include(CPack)
