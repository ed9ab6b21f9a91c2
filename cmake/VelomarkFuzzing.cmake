# libFuzzer targets (clang only), built with AddressSanitizer and UndefinedBehaviorSanitizer; each
# gets a CTest entry that runs it a fixed number of times over its seed corpus in fuzz/corpus/, or
# for VELOMARK_FUZZ_SECONDS seconds when that is set in the environment (scripts/fuzz.sh).
if(NOT VELOMARK_BUILD_FUZZERS)
  function(velomark_add_fuzzer name)
  endfunction()
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzzers need clang with libFuzzer: use the fuzz preset (clang++-14).")
endif()

set(VELOMARK_FUZZ_RUNS 20000 CACHE STRING "Runs of each fuzzer in its CTest entry")
# Everything the fuzzers link is instrumented for coverage and checked; undefined behaviour aborts.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
enable_testing()

# velomark_add_fuzzer(name SOURCES ... LIBS ... [MAX_LEN n]): the corpus is fuzz/corpus/<name>,
# the dictionary fuzz/<name>.dict when there is one.
function(velomark_add_fuzzer name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(options "")
  if(ARG_MAX_LEN)
    list(APPEND options -max_len=${ARG_MAX_LEN})
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${name}.dict)
    list(APPEND options -dict=${PROJECT_SOURCE_DIR}/fuzz/${name}.dict)
  endif()
  list(JOIN options " " options)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz-work/${name} -DRUNS=${VELOMARK_FUZZ_RUNS} "-DOPTIONS=${options}"
            -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
endfunction()
