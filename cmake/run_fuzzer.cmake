# Runs one fuzzer RUNS times (or for $ENV{VELOMARK_FUZZ_SECONDS} seconds) over CORPUS with OPTIONS.
# New inputs, the log and any failing input go to a fresh WORK folder: the seeds are only read.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
if(DEFINED ENV{VELOMARK_FUZZ_SECONDS} AND NOT "$ENV{VELOMARK_FUZZ_SECONDS}" STREQUAL "")
  set(limit -max_total_time=$ENV{VELOMARK_FUZZ_SECONDS})
else()
  set(limit -runs=${RUNS} -seed=1)
endif()
execute_process(
  COMMAND "${FUZZER}" ${limit} -print_final_stats=1 -artifact_prefix=${WORK}/ ${options} "${WORK}/corpus" "${CORPUS}"
  OUTPUT_FILE "${WORK}/log.txt" ERROR_FILE "${WORK}/log.txt"
  RESULT_VARIABLE status)
file(STRINGS "${WORK}/log.txt" stats REGEX "^stat::(number_of_executed_units|peak_rss_mb|new_units_added)")
get_filename_component(name "${FUZZER}" NAME)
string(REPLACE ";" ", " stats "${stats}")
message("${name}: ${stats}")
if(NOT status EQUAL 0)
  file(READ "${WORK}/log.txt" log)
  string(LENGTH "${log}" length)
  if(length GREATER 20000)
    math(EXPR from "${length} - 20000")
    string(SUBSTRING "${log}" ${from} -1 log)
  endif()
  message(FATAL_ERROR "${log}\n${name} failed (${status}); its log and the failing input are in ${WORK}")
endif()
