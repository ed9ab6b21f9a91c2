# GoogleTest from the system natively; built from Debian's googletest sources when cross-compiling.
if(NOT VELOMARK_BUILD_TESTS)
  function(velomark_add_test name)
  endfunction()
  return()
endif()
include(CTest)

if(CMAKE_CROSSCOMPILING)
  set(VELOMARK_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELOMARK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# The tests' scratch folders lie outside the source tree: a project without a map inside a git
# work tree would be the whole work tree.
string(MD5 VELOMARK_BUILD_HASH "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${VELOMARK_BUILD_HASH}" 0 12 VELOMARK_BUILD_HASH)
set(VELOMARK_TEST_TMP "/tmp/velomark-test-${VELOMARK_BUILD_HASH}" CACHE PATH "Scratch folder of the tests, outside any git work tree")

# One CTest entry per test executable: under Wine each start costs seconds.
function(velomark_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VELOMARK_TEST_TMP=${VELOMARK_TEST_TMP}")
endfunction()
