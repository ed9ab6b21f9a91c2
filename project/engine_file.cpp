// The engine's name for a project file.
#include "project/engine_file.h"

#include <filesystem>

#include "platform/file.h"
#include "platform/process.h"

namespace velomark::project {

StepFile EngineFile(const PathText& file, FileRole role) {
  bool exact = true;
  StepFile step{EnginePath(file, &exact), role, std::nullopt, true};
  step.exact = exact;
  // Room for its backup's name is the rewrite's to ask for: a file without statements is only read.
  step.usable = exact && step.path.size() < Files().MaxPath();
  return step;
}

}  // namespace velomark::project
