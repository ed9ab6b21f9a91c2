// Numbering one file in place: scan, copy with fresh IDs into a temporary file, keep a ".bak".
#pragma once

#include "numbering/id_pools.h"
#include "numbering/text_sink.h"

namespace velomark {

// The longest path whose backup name still fits a path buffer.
inline constexpr std::size_t kMaxProcessedPath = 255;

// Throws an ERROR_CODE; on every failure the file is as it was and no temporary file is left.
void ProcessFile(const char* path, IdPools& pools, TextSink& output);

}  // namespace velomark
