// velomark merge-map BASE OURS THEIRS: git's merge driver for the ID map.
#pragma once

#include "cli/options.h"

namespace velomark::cli {

// Reads merge-map's arguments, argv[2] on.
Options ParseMergeMap(int argc, char** argv);

// Runs velomark merge-map; the exit status.
int RunMergeMap(const MapVersions& files);

}  // namespace velomark::cli
