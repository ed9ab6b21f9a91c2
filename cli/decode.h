// velomark decode: the statements that captured trace records name, by the ID map.
#pragma once

#include "cli/options.h"

namespace velomark::cli {

// Runs velomark decode; the exit status.
int RunDecode(const DecodeRequest& request);

}  // namespace velomark::cli
