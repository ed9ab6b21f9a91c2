// The IDE's numbering over a list of files: reserve what up-to-date objects hold, then number the rest.
#include "buildstep/step.h"

#include <deque>

#include "base/messages.h"
#include "numbering/process_file.h"
#include "objects/harvest.h"
#include "platform/file.h"

namespace velomark {

namespace {

// True when the object's IDs were reserved; false when the source must be scanned instead:
// it is newer, or anything about its object cannot be used.
bool KeepsItsObjectIds(const StepFile& source, IdPools& pools) {
  if (!source.usable || !source.object) return false;
  FileTime sourceTime, objectTime;
  if (!Files().GetLastWriteTime(source.path.c_str(), &sourceTime)) return false;
  if (!Files().GetLastWriteTime(source.object->c_str(), &objectTime)) return false;
  if (CompareFileTimes(sourceTime, objectTime) > 0) return false;
  try {
    HarvestObjectIds(source.object->c_str(), pools);
    return true;
  } catch (...) {
    // Whatever went wrong, the pools are as they were and scanning the source is always safe.
    return false;
  }
}

}  // namespace

void HarvestObjectIds(const char* path, IdPools& pools) {
  if (std::optional<objects::IdNumbers> ids = ReadObjectIds(path)) pools.ReserveIds(ids->trace(), ids->log());
}

bool RunIdeStep(const std::vector<StepFile>& files, IdPools& pools, StepObserver& observer,
                ReplacementJournal* journal) {
  std::deque<const StepFile*> scanQueue;
  for (const StepFile& file : files) {
    if (file.role == FileRole::kHeader) {
      scanQueue.push_back(&file);
    } else if (!KeepsItsObjectIds(file, pools)) {
      if (file.usable && file.object) observer.ObjectNotTaken(file);
      scanQueue.push_back(&file);
    }
  }
  for (const StepFile* file : scanQueue) {
    if (observer.StopRequested()) return false;
    try {
      if (!file->usable) throw ERR_OPEN;
      ProcessFile(file->path.c_str(), pools, observer, journal);
    } catch (ERROR_CODE code) {
      ReportFailure(observer, code, file->path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace velomark
