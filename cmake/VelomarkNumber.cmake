# velomark_number(TARGET... [EXCLUDE pattern...] [OPTIONS arg...]): every build of the targets
# first runs "velomark -p <binary dir>" over the project, and compiles what it rewrote in the same
# build. One step serves every call; it is made once the top directory has been read, so that it
# sees every source of the targets.
#
# Make and Ninja decide what is out of date before the step runs. Make's generator builds each
# target in a make of its own, which looks at the files again. Ninja looks again only at the
# outputs of a step with restat, and "clean" removes those outputs: so the sources cannot be the
# step's outputs. Each source's object depends instead on a witness file of its own, which the step
# touches when it rewrites the source, and on one more that it touches when it rewrites another
# file (a header) that was not already newer than every object: Ninja then compiles every object
# of the targets again. A header that was edited since the last build has made its objects out of
# date already.
set_property(GLOBAL PROPERTY VELOMARK_STEP_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/VelomarkStep.cmake")

function(velomark_number)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "EXCLUDE;OPTIONS")
  set(targets ${arg_UNPARSED_ARGUMENTS})
  if(NOT targets)
    message(FATAL_ERROR "velomark_number: name at least one target to number")
  endif()
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config OR NOT CMAKE_GENERATOR MATCHES "Ninja|Makefiles")
    message(FATAL_ERROR "velomark_number: the ${CMAKE_GENERATOR} generator cannot be used: velomark "
      "learns the object of each source from compile_commands.json, which only the single-configuration "
      "Ninja and Makefile generators write. Configure with -G Ninja or -G \"Unix Makefiles\".")
  endif()
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "velomark_number: ${target} is not a target")
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$")
      message(FATAL_ERROR "velomark_number: ${target} compiles no sources of this project")
    endif()
    set_property(TARGET ${target} PROPERTY EXPORT_COMPILE_COMMANDS ON)
  endforeach()
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON CACHE BOOL "Write compile_commands.json, which velomark reads" FORCE)

  get_property(scheduled GLOBAL PROPERTY VELOMARK_NUMBER_TARGETS SET)
  if(scheduled)
    get_property(excludes GLOBAL PROPERTY VELOMARK_NUMBER_EXCLUDE)
    get_property(options GLOBAL PROPERTY VELOMARK_NUMBER_OPTIONS)
    if((arg_EXCLUDE OR arg_OPTIONS) AND NOT ("${arg_EXCLUDE}" STREQUAL "${excludes}"
                                             AND "${arg_OPTIONS}" STREQUAL "${options}"))
      message(FATAL_ERROR "velomark_number: one run numbers the whole project, so every call that "
        "gives EXCLUDE or OPTIONS must give the same as the first ([${excludes}] and [${options}])")
    endif()
  else()
    set_property(GLOBAL PROPERTY VELOMARK_NUMBER_EXCLUDE "${arg_EXCLUDE}")
    set_property(GLOBAL PROPERTY VELOMARK_NUMBER_OPTIONS "${arg_OPTIONS}")
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _velomark_make_step)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELOMARK_NUMBER_TARGETS ${targets})
endfunction()

# A list as CMake code that reads back as the same list, whatever its elements hold.
function(_velomark_quoted out)
  set(text "")
  foreach(element IN LISTS ARGN)
    if(element MATCHES "]=*]")
      message(FATAL_ERROR "velomark_number: cannot pass on \"${element}\"")
    endif()
    string(APPEND text " [==[${element}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_velomark_make_step)
  get_property(targets GLOBAL PROPERTY VELOMARK_NUMBER_TARGETS)
  get_property(excludes GLOBAL PROPERTY VELOMARK_NUMBER_EXCLUDE)
  get_property(options GLOBAL PROPERTY VELOMARK_NUMBER_OPTIONS)
  get_property(script GLOBAL PROPERTY VELOMARK_STEP_SCRIPT)
  list(REMOVE_DUPLICATES targets)
  # In the top directory's scope: the generator reads the variable there.
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON PARENT_SCOPE)

  set(arguments -p "${CMAKE_BINARY_DIR}")
  foreach(pattern IN LISTS excludes)
    list(APPEND arguments --exclude "${pattern}")
  endforeach()
  list(APPEND arguments ${options})

  set(witness_dir "${CMAKE_BINARY_DIR}/CMakeFiles/velomark")
  set(others "${witness_dir}/other-files.witness")
  set(witnesses "")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    foreach(target IN LISTS targets)
      get_target_property(target_sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS target_sources)
        if(source MATCHES "^\\$<TARGET_OBJECTS:")
          continue()  # another target's objects, numbered with that target
        elseif(source MATCHES "\\$<")
          message(WARNING "velomark_number: ${target}'s source ${source} is named by a generator "
            "expression: when velomark rewrites it although it was not edited (a duplicate that "
            "moves), Ninja compiles it from its old text.")
          continue()
        endif()
        # The files velomark numbers as sources; a header among them is left to the other witness.
        if(NOT source MATCHES "\\.([cC]|[sS]|[aA][sS][mM])$")
          continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        string(MD5 key "${source}")
        set(witness "${witness_dir}/${key}.witness")
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                     APPEND PROPERTY OBJECT_DEPENDS "${witness}" "${others}")
        list(APPEND witnesses "${witness}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES witnesses)
    list(APPEND witnesses "${others}")
  endif()

  _velomark_quoted(arguments_text ${arguments})
  _velomark_quoted(witnesses_text ${witnesses})
  set(objects "")
  if(witnesses)
    foreach(target IN LISTS targets)
      string(APPEND objects " [==[$<JOIN:$<TARGET_OBJECTS:${target}>,]==] [==[>]==]")
    endforeach()
  endif()
  set(settings "${witness_dir}/step-settings.cmake")
  file(GENERATE OUTPUT "${settings}" CONTENT "# Written by velomark_number() at every configuration.
set(VELOMARK_ARGUMENTS${arguments_text})
set(VELOMARK_WITNESS_DIR [==[${witness_dir}]==])
set(VELOMARK_WITNESSES${witnesses_text})
set(VELOMARK_OBJECTS${objects})
")

  add_custom_target(velomark_number
    COMMAND "${CMAKE_COMMAND}" "-DVELOMARK=$<TARGET_FILE:Velomark::velomark>"
            "-DVELOMARK_SETTINGS=${settings}" -P "${script}"
    BYPRODUCTS ${witnesses}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    COMMENT "Numbering the __TRACE and __LOG statements"
    VERBATIM)
  foreach(target IN LISTS targets)
    add_dependencies(${target} velomark_number)
  endforeach()
endfunction()
