// A project file as the engine names it: the narrow path its file calls take.
#pragma once

#include "base/step_file.h"
#include "project/normal_paths.h"

namespace velomark::project {

// A name that the engine's narrow calls cannot spell, or one too long for its path buffers, is marked
// unusable: it fails to open rather than another file being taken for it. A name that leaves no room
// for ".bak" is usable; its rewrite fails (ERR_BACKUP) rather than make a backup under a name cut short.
StepFile EngineFile(const PathText& file, FileRole role);

}  // namespace velomark::project
