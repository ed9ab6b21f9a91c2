// velomark decode: the statements that captured trace records name, by the ID map.
#pragma once

#include "cli/options.h"

namespace velomark::cli {

// Reads decode's arguments, argv[2] on.
Options ParseDecode(int argc, char** argv);

// Runs velomark decode; the exit status.
int RunDecode(const DecodeRequest& request);

}  // namespace velomark::cli
