# nlohmann/json: the ID map's reader and the tests' checks of what the command writes.
if(CMAKE_CROSSCOMPILING)
  # Debian's package is header-only and sits among the native headers, which the cross compiler
  # must not see: its folder alone is linked into the build tree and included from there.
  set(VELOMARK_NLOHMANN_JSON_DIR "/usr/include/nlohmann" CACHE PATH "nlohmann/json headers for the cross build")
  if(NOT EXISTS ${VELOMARK_NLOHMANN_JSON_DIR}/json.hpp)
    message(FATAL_ERROR "No json.hpp in ${VELOMARK_NLOHMANN_JSON_DIR}: install nlohmann-json3-dev (scripts/setup.sh)")
  endif()
  set(json_include ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${VELOMARK_NLOHMANN_JSON_DIR} ${json_include}/nlohmann SYMBOLIC)
  add_library(velomark_nlohmann_json INTERFACE)
  target_include_directories(velomark_nlohmann_json SYSTEM INTERFACE ${json_include})
  add_library(nlohmann_json::nlohmann_json ALIAS velomark_nlohmann_json)
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()
