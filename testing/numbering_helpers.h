// Runs the scanners and the rewriter over texts written to scratch files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numbering/id_pools.h"
#include "numbering/statement.h"
#include "platform/error_code.h"
#include "testing/temp_dir.h"

namespace velomark::testing {

std::vector<StatementRef> Scan(const TempDir& dir, const std::string& text, bool isAssembly);

struct RewriteResult {
  std::optional<ERROR_CODE> error;
  std::string copy;  // what the copy holds, also after an error
};

RewriteResult Rewrite(const TempDir& dir, const std::string& text, bool isAssembly, IdPools& pools);

}  // namespace velomark::testing
