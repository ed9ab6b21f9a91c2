// The engine's name for a project file.
#include "project/engine_file.h"

#include <cstring>
#include <filesystem>

#include "platform/file.h"
#include "platform/process.h"

namespace velomark::project {

// Spells the file through EnginePath and calls it usable only if that spelling is exact and, with
// ".bak" added, stays below Files().MaxPath().
StepFile EngineFile(const PathText& file, FileRole role) {
  bool exact = true;
  StepFile step{EnginePath(file, &exact), role, std::nullopt, true};
  step.exact = exact;
  step.usable = exact && step.path.size() + std::strlen(".bak") < Files().MaxPath();
  return step;
}

}  // namespace velomark::project
