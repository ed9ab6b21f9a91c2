// Numbering one file in place: scan, copy with fresh IDs into a temporary file, keep a ".bak".
#pragma once

#include <functional>

#include "numbering/id_pools.h"
#include "numbering/text_sink.h"
#include "platform/file.h"

namespace velomark {

// Throws an ERROR_CODE; on every failure the file is as it was and no temporary file is left.
void ProcessFile(const char* path, IdPools& pools, TextSink& output);

// Gives `path` a new text: makes a temporary file beside it, writes "Assigning unique IDs ...",
// lets `writeCopy` write the whole new text into it, closes `source` (the caller's open handle
// on `path`, if any), keeps the old text as "path.bak" and moves the copy into place. Throws an
// ERROR_CODE; on every failure before the first move the file is as it was and no temporary
// file is left.
void ReplaceWithBackup(const char* path, ScopedFile& source, TextSink& output,
                       const std::function<void(FileHandle out)>& writeCopy);

}  // namespace velomark
