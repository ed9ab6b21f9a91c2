// Writes the planned IDs into the files that change, each through a copy moved into place with
// its old text kept as the backup, and gathers the texts the copies hold for the map.
#pragma once

#include <string>
#include <vector>

#include "base/step_file.h"
#include "numbering/process_file.h"
#include "stable/scan_file.h"

namespace velomark::stable {

// Rewrites the files whose plan `changes` them, as ReplaceWithBackup would one after another, with
// the same messages and the same end wherever one fails or a stop is asked for. Every copy is made,
// then flushed together, then moved into place one by one; each replacement is recorded in
// `journal` when one is given. Each file written gets its `texts`. False after a failure that
// was reported, or a stop.
bool RewriteAll(std::vector<ScannedFile>& files, StepObserver& observer, ReplacementJournal* journal);

// Each statement's text as the planned copy of `file` would hold it, for a plan that is not
// written (--check): the copy made without being written. Throws ERR_WRITE when the file is no
// longer the text that was scanned.
std::vector<std::string> TextsOfTheCopy(const ScannedFile& file);

}  // namespace velomark::stable
