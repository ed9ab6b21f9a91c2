# The step that velomark_number() puts before the targets' builds: runs velomark over the project,
# then, under Ninja, touches the witness of each source it rewrote (and the witness of the other
# files when it rewrote one that Ninja took for up to date), so that Ninja compiles them in this
# build.
# Usage: cmake -DVELOMARK=<command> -DVELOMARK_SETTINGS=<step-settings.cmake> -P VelomarkStep.cmake
include("${VELOMARK_SETTINGS}")

execute_process(COMMAND "${VELOMARK}" ${VELOMARK_ARGUMENTS}
  OUTPUT_VARIABLE output ECHO_OUTPUT_VARIABLE RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "velomark ended with exit status ${status}: nothing is compiled until it "
    "succeeds")
endif()
if(NOT VELOMARK_WITNESSES)
  return()
endif()

# A witness that is missing (the first build, a source added) makes its object out of date once.
foreach(witness IN LISTS VELOMARK_WITNESSES)
  if(NOT EXISTS "${witness}")
    file(TOUCH "${witness}")
  endif()
endforeach()

# velomark says "Backing up FILE to FILE.bak." of each file it rewrites. A line that cannot be
# read back to one file (a ";", which splits the list, or a line end in a name) counts as a
# rewrite of any file.
set(others FALSE)
set(rewritten_others "")
string(REGEX MATCHALL "Backing up [^\n]*" lines "${output}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  math(EXPR name_length "(${length} - 20) / 2")  # "Backing up ", " to ", ".bak."
  set(file "")
  if(name_length GREATER 0)
    string(SUBSTRING "${line}" 11 ${name_length} file)
  endif()
  string(MD5 key "${file}")
  set(witness "${VELOMARK_WITNESS_DIR}/${key}.witness")
  if(NOT line STREQUAL "Backing up ${file} to ${file}.bak.")
    set(others TRUE)
  elseif(EXISTS "${witness}")
    file(TOUCH "${witness}")
  else()
    list(APPEND rewritten_others "${file}")
  endif()
endforeach()

# The backup is the file as it was before the run, with its time: when that is newer than every
# object, each object that includes the file is out of date already. (Before CMake 3.23, which has
# no "%f", the times do not compare and every such rewrite compiles every object.)
if(rewritten_others AND NOT others)
  set(newest 0)
  foreach(object IN LISTS VELOMARK_OBJECTS)
    if(EXISTS "${object}")
      file(TIMESTAMP "${object}" time "%s%f" UTC)
      if(time GREATER newest)
        set(newest "${time}")
      endif()
    endif()
  endforeach()
  foreach(file IN LISTS rewritten_others)
    set(time 0)
    if(EXISTS "${file}.bak")
      file(TIMESTAMP "${file}.bak" time "%s%f" UTC)
    endif()
    if(NOT time GREATER newest)
      set(others TRUE)
    endif()
  endforeach()
endif()
if(others)
  file(TOUCH "${VELOMARK_WITNESS_DIR}/other-files.witness")
endif()
