# Tests that hold the documents to the code: the example's trace header and the guide's template
# build firmware that links and whose IDs velomark reserves; the guide, the manual page and the
# command's usage list the same options; the guide's pre-commit hooks refuse what they should; the
# Windows readme's makefile rule is one that make reads; the
# Markdown files' relative links all lead somewhere; the C and C++ files are laid out as .clang-format says.
if(WIN32 OR NOT VELOMARK_BUILD_TESTS OR NOT TARGET velomark)
  return()
endif()

foreach(header examples/include/quillwatchsupport.h doc/guide.md)
  get_filename_component(name ${header} NAME_WE)
  add_test(NAME trace_header_test_${name}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/trace_header_test.sh $<TARGET_FILE:velomark> ${CMAKE_C_COMPILER}
            ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${header})
endforeach()

# The options that the guide's table, the manual page and "velomark --help" list must be the same.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME options_list_test
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/options_test.py
          ${PROJECT_SOURCE_DIR}/doc/guide.md ${PROJECT_SOURCE_DIR}/man/velomark.1 $<TARGET_FILE:velomark>)

add_test(NAME readme_windows_make_test
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/readme_snippets_test.sh ${PROJECT_SOURCE_DIR}/doc/README-windows.txt)

add_test(NAME pre_commit_test
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/pre_commit_test.sh $<TARGET_FILE:velomark> ${PROJECT_SOURCE_DIR})

# Every relative link and anchor in the repository's Markdown files leads somewhere; the checker's
# own test holds it to a small tree of broken and good links.
add_test(NAME markdown_links_test
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_links.py ${PROJECT_SOURCE_DIR})
add_test(NAME markdown_links_checker_test
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_links_test.py)

# The sanitizer builds would only check the same files again.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME format_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_format.sh)
endif()
