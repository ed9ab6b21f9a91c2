// Runs the rewriter over texts written to scratch files.
#pragma once

#include <optional>
#include <string>

#include "numbering/id_pools.h"
#include "base/error_code.h"
#include "testing/temp_dir.h"

namespace velomark::testing {

struct RewriteResult {
  std::optional<ERROR_CODE> error;
  std::string copy;  // what the copy holds, also after an error
};

RewriteResult Rewrite(const TempDir& dir, const std::string& text, bool isAssembly, IdPools& pools);

}  // namespace velomark::testing
