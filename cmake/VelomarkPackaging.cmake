# What "cmake --install" puts where, and the packages cpack makes of it: a .deb of the command on
# Linux, a zip of the DLL (and the command, once the Windows build makes it) on Windows. The
# packaged binaries are stripped; the build tree keeps them with their debug information.
set(VELOMARK_EXAMPLE_FILES PATTERN build EXCLUDE PATTERN "*.bak" EXCLUDE PATTERN "*.tmp" EXCLUDE)

set(CPACK_PACKAGE_NAME velomark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velomark")
set(CPACK_PACKAGE_CONTACT "Velomark developers <velomark@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Numbers the __TRACE and __LOG statements of firmware sources with IDs unique in the project")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  # Everything in the zip's one folder: the user registers the DLL from where it is unpacked.
  install(TARGETS Velomark RUNTIME DESTINATION .)
  if(TARGET velomark)
    install(TARGETS velomark RUNTIME DESTINATION .)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/resources/Velomark.tlb doc/README-windows.txt DESTINATION .)
  install(FILES README.md doc/id-map.md DESTINATION doc)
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
  install(FILES man/velomark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md doc/id-map.md DESTINATION ${doc_dir})
  install(DIRECTORY examples/ DESTINATION ${doc_dir}/examples ${VELOMARK_EXAMPLE_FILES})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  if(VELOMARK_BUILD_TESTS)
    add_test(NAME package_test COMMAND ${PROJECT_SOURCE_DIR}/cmake/package_test.sh ${PROJECT_BINARY_DIR} deb)
  endif()
endif()

include(CPack)
