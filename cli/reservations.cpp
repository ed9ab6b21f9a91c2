// The IDs held outside the run's files: by objects the run does not rebuild, by the previous map
// and by libraries built elsewhere.
#include "cli/reservations.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/inputs.h"
#include "numbering/statement.h"
#include "objects/harvest.h"
#include "base/error_code.h"
#include "platform/file.h"
#include "base/command_error.h"
#include "platform/process.h"
#include "records/settle.h"

namespace velomark::cli {
namespace fs = std::filesystem;

namespace {

// The first holder of each ID in `ids` keeps it.
void Hold(stable::Reservations& reserved, const objects::IdNumbers& ids, const std::string& holder) {
  for (std::int32_t n : ids.trace())
    if (RangeOf(SK_TRACE).Holds(n & 0xFF) && reserved.trace[n & 0xFF].empty()) reserved.trace[n & 0xFF] = holder;
  for (std::int32_t n : ids.log())
    if (RangeOf(SK_LOG).Holds(n & 0xFF) && reserved.log[n & 0xFF].empty()) reserved.log[n & 0xFF] = holder;
}

bool ReadsToItsEnd(const std::string& path) {
  ScopedFile file(Files().OpenForRead(path.c_str(), /*sequential=*/true));
  if (!file.is_open()) return false;
  char buffer[1 << 16];
  std::uint32_t done = 0;
  do {
    if (!Files().Read(file.get(), buffer, sizeof buffer, &done)) return false;
  } while (done > 0);
  return true;
}

// Whether `path` is there. A disk that fails to say ends the run: what it holds would not be
// known, and its IDs would be given again.
bool IsThere(const fs::path& path, const std::string& shown) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) throw RunFailure(shown + " cannot be read; its IDs are not known");
  return true;
}

// An object's IDs, none where it is no object; false where it is a damaged one. An object that
// the disk fails to give ends the run: its IDs would be given again, and then kept for good.
bool ReadIds(const fs::path& object, const std::string& shown, std::optional<objects::IdNumbers>& ids) {
  const std::string path = EnginePath(object.native());
  try {
    ids = ReadObjectIds(path.c_str(), objects::ElfReach::kEveryElf);
    return true;
  } catch (ERROR_CODE) {
  }
  std::error_code ec;
  if (!fs::is_regular_file(object, ec)) return false;
  if (!ReadsToItsEnd(path)) throw RunFailure(shown + " cannot be read; its IDs are not known");
  // It reads whole now: what failed may have been the disk's once.
  try {
    ids = ReadObjectIds(path.c_str(), objects::ElfReach::kEveryElf);
    return true;
  } catch (ERROR_CODE) {
    return false;
  }
}

// What the run's threads made of one object: its numbers, read whole in one call, and whether its
// source is there where that matters; or nothing, where the object is to be read as below.
struct QuickRead {
  bool done = false;
  std::optional<objects::IdNumbers> ids;
  std::optional<FileTime> built;  // the object's last write, as opening it told
  bool sourceThere = false;       // false also where the object is not there
};

QuickRead ReadQuickly(const records::OtherObjects::value_type& sourceAndObject) {
  QuickRead read;
  try {
    const fs::path source(sourceAndObject.first), object(sourceAndObject.second);
    try {
      FileTime built;
      read.ids = ReadObjectIdsWhole(EnginePath(object.native()).c_str(), objects::ElfReach::kEveryElf, &built);
      read.built = built;
    } catch (ERROR_CODE code) {
      if (code != ERR_OPEN || IsThere(object, std::string())) throw;
      // Not built (yet): nothing to reserve.
      read.done = true;
      return read;
    }
    // Only an object that names IDs, or is no object at all, needs its source.
    if (!read.ids || !read.ids->trace().empty() || !read.ids->log().empty())
      read.sourceThere = IsThere(source, std::string());
    read.done = true;
    return read;
  } catch (...) {
    // Missing, damaged or failed once: the careful reading finds which.
    return QuickRead{};
  }
}

// Whether an object last written at `built` was made from `source` as it is now: not older than
// it. What cannot be told counts as up to date, so that its IDs are held.
bool UpToDate(const std::optional<FileTime>& built, const fs::path& source) {
  FileTime edited;
  if (!built || !Files().GetLastWriteTime(EnginePath(source.native()).c_str(), &edited)) return true;
  return CompareFileTimes(*built, edited) >= 0;
}

std::optional<FileTime> LastWrite(const fs::path& object) {
  FileTime time;
  if (!Files().GetLastWriteTime(EnginePath(object.native()).c_str(), &time)) return std::nullopt;
  return time;
}

// What the objects of the database's other sources hold: an up-to-date object's IDs are its
// source's, whatever the map says; an older one's may have moved since.
struct ObjectIds {
  stable::Reservations upToDate, older;
};

// The IDs that the objects of the database's other sources hold. The objects are read on the
// run's threads; what they hold is taken in order, so that the first holder of an ID is the same.
ObjectIds HeldByObjects(const ProjectInputs& inputs, const fs::path& projectDir, ThreadPool& pool) {
  const auto& others = inputs.otherObjects;
  std::vector<QuickRead> quick(others.size());
  pool.ForEachInRuns(others.size(), 16, [&](std::size_t i) { quick[i] = ReadQuickly(others[i]); });
  ObjectIds reserved;
  for (std::size_t i = 0; i < others.size(); ++i) {
    const auto& [source, object] = others[i];
    std::optional<objects::IdNumbers>& ids = quick[i].ids;
    if (quick[i].done) {
      if ((ids && ids->trace().empty() && ids->log().empty()) || !quick[i].sourceThere) continue;
    }
    const std::string shown = project::LocationOf(object, projectDir);
    // A source that is gone (renamed, say, before the database was made again) leaves an object
    // whose IDs are the renamed file's or nobody's.
    if (!quick[i].done &&
        (!IsThere(fs::path(object), shown) || !IsThere(fs::path(source), project::LocationOf(source, projectDir))))
      continue;
    if (!quick[i].done && !ReadIds(fs::path(object), shown, ids)) {
      Warn(shown + " cannot be read as an object; its IDs are not reserved");
    } else if (!ids) {
      Warn(NotAnObjectText(shown, EnginePath(fs::path(object).native()),
                           " is not an ELF or COFF object; its IDs are not reserved"));
    } else {
      const std::optional<FileTime> built = quick[i].done ? quick[i].built : LastWrite(fs::path(object));
      Hold(UpToDate(built, fs::path(source)) ? reserved.upToDate : reserved.older, *ids, shown);
    }
  }
  return reserved;
}

}  // namespace

HeldIds HeldOutside(const ProjectInputs& inputs, const stable::ScanResult& scan, const RunSettings& settings,
                    ThreadPool& pool) {
  const ObjectIds objects = HeldByObjects(inputs, settings.projectDir, pool);
  // Up-to-date objects hold their IDs against the map's claims, as objects and archives built
  // elsewhere (--reserve) do.
  stable::Reservations firm = objects.upToDate;
  for (const auto& [file, ids] : inputs.reservedByFiles) Hold(firm, ids, file);
  HeldIds held{
      {}, records::PreviousMap::Read(settings.map, scan, pool, inputs.ignores.ignored, settings.projectDir), {}};
  held.holders = held.previous.Reserve(objects.older, firm, settings.projectDir);
  held.claims = held.previous.Claims();
  if (settings.map) records::RankContested(held.claims, scan.files, *settings.map);
  return held;
}

}  // namespace velomark::cli
