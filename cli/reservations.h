// Who holds each ID outside the files that a run scans.
#pragma once

#include <filesystem>

#include "cli/runs.h"
#include "records/previous_map.h"
#include "stable/stable_step.h"

namespace velomark::cli {

// Who holds the IDs outside the scanned files, and the previous map that says so for its part.
struct HeldIds {
  stable::Reservations holders;
  records::PreviousMap previous;
  stable::Claims claims;  // the previous map's, for the scanned files
};

// The IDs that the objects of the database's other sources hold (an object that cannot be read is
// named in a warning), then as the previous map and the libraries built elsewhere (--reserve) say.
HeldIds HeldOutside(const ProjectInputs& inputs, const stable::ScanResult& scan, const RunSettings& settings,
                    ThreadPool& pool);

}  // namespace velomark::cli
