// A project file as the engine names it: the narrow path its file calls take.
#pragma once

#include "base/step_file.h"
#include "project/normal_paths.h"

namespace velomark::project {

// A name that the engine's narrow calls cannot spell, or one that leaves no room for ".bak" in its
// path buffers, is marked unusable: it fails to open rather than being backed up under a name cut short.
StepFile EngineFile(const PathText& file, FileRole role);

}  // namespace velomark::project
