// A project file as the engine names it: the narrow path its file calls take.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "buildstep/step.h"
#include "platform/process.h"
#include "project/normal_paths.h"

namespace velomark::project {

// A name that the engine's narrow calls cannot spell, or one that leaves no room for ".bak" in its
// path buffers, is marked unusable: it fails to open rather than being backed up under a name cut short.
StepFile EngineFile(const PathText& file, FileRole role);

// The engine's name of a file, without a copy where paths are bytes already: the path itself, or
// its narrow spelling kept in `buffer`.
inline std::string_view EngineName(const PathText& file, std::string& buffer) {
  if constexpr (std::is_same_v<PathText, std::string>) {
    return file;
  } else {
    buffer = EnginePath(std::filesystem::path(file));
    return buffer;
  }
}

}  // namespace velomark::project
