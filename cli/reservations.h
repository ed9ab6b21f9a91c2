// Who holds each ID outside the files that a run scans.
#pragma once

#include <filesystem>

#include "cli/runs.h"
#include "records/id_map.h"
#include "stable/stable_step.h"

namespace velomark::cli {

// The IDs that the objects of the database's other sources hold, then as the previous map and
// the libraries built elsewhere (--reserve) say: an object or library that cannot be read is
// named in a warning.
stable::Reservations HeldOutside(const ProjectInputs& inputs, records::PreviousMap& previous,
                                 const std::filesystem::path& projectDir);

}  // namespace velomark::cli
