// The command's own numbering: an ID once given stays with its statement; only statements without
// a valid, unique, unreserved ID get one, and only files whose text changes are written.
#pragma once

#include <vector>

#include "base/step_file.h"
#include "numbering/process_file.h"
#include "stable/plan.h"
#include "stable/scan_file.h"

namespace velomark::stable {

// Plans IDs for `files` (PlanIds; any order, they are put in the byte order of their relative
// paths), reports moves and failures, and unless `dryRun` rewrites the files whose text changes
// (RewriteAll). The plan depends on the files' texts and paths, `reserved` and `claims` alone. A
// file that is not writable keeps what it holds and is never rewritten.
// False after a failure that was reported; no file has changed then when the failure came while
// planning.
// Each replacement is recorded in `journal` when one is given. All copies are made, then flushed
// together, then moved into place one by one.
bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, const Claims& claims, bool dryRun,
                   StepObserver& observer, StableSummary& summary, ReplacementJournal* journal = nullptr);
// The same without a previous map.
bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, bool dryRun, StepObserver& observer,
                   StableSummary& summary, ReplacementJournal* journal = nullptr);

}  // namespace velomark::stable
