// The IDE's step below DoStep: one build over a plain list of files, for the IDE's component
// and for the command's --renumber alike.
#pragma once

#include <vector>

#include "base/step_file.h"
#include "numbering/id_pools.h"
#include "numbering/process_file.h"

namespace velomark {

// Reads the object's IDs and reserves them, all or nothing. An object of no format known here
// reserves nothing; every failure throws with the pools as they were.
void HarvestObjectIds(const char* path, IdPools& pools);

// The IDE's numbering, in the order of `files` (the host's walk order): every header, and every
// source that is newer than its object or whose object cannot be used, is numbered afresh; the
// other sources' objects have their IDs reserved first. The pools must be filled. Stops at the
// first failure, reports it and returns false; false too when the observer asked it to stop.
// Each replacement is recorded in `journal` when one is given (the command's; the IDE keeps none).
bool RunIdeStep(const std::vector<StepFile>& files, IdPools& pools, StepObserver& observer,
                ReplacementJournal* journal = nullptr);

}  // namespace velomark
