// The IDs held outside the run's files: by objects the run does not rebuild, by the previous map
// and by libraries built elsewhere.
#include "cli/reservations.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "objects/harvest.h"
#include "platform/error_code.h"
#include "project/command_error.h"
#include "platform/process.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using project::Warn;

namespace {

// The first holder of each ID in `ids` keeps it.
void Hold(stable::Reservations& reserved, const objects::IdNumbers& ids, const std::string& holder) {
  for (std::int32_t n : ids.trace())
    if ((n & 0xFF) >= 0x40 && (n & 0xFF) < 0x80 && reserved.trace[n & 0xFF].empty()) reserved.trace[n & 0xFF] = holder;
  for (std::int32_t n : ids.log())
    if ((n & 0xFF) < 0x80 && reserved.log[n & 0xFF].empty()) reserved.log[n & 0xFF] = holder;
}

// The IDs that the objects of the database's other sources hold.
stable::Reservations HeldByObjects(const ProjectInputs& inputs, const fs::path& projectDir) {
  stable::Reservations reserved;
  for (const auto& [source, object] : inputs.otherObjects) {
    std::error_code ec;
    if (!fs::exists(fs::path(object), ec)) continue;
    const std::string shown = project::LocationOf(object, projectDir);
    try {
      std::optional<objects::IdNumbers> ids = ReadObjectIds(EnginePath(object).c_str());
      if (!ids) {
        Warn(shown + " is not a 32-bit ELF or COFF object; its IDs are not reserved");
        continue;
      }
      Hold(reserved, *ids, shown);
    } catch (ERROR_CODE) {
      Warn(shown + " cannot be read as an object; its IDs are not reserved");
    }
  }
  return reserved;
}

// The IDs of objects and archives built elsewhere (--reserve).
stable::Reservations HeldByLibraries(const ProjectInputs& inputs) {
  stable::Reservations reserved;
  for (const auto& [file, ids] : inputs.reservedByFiles) Hold(reserved, ids, file);
  return reserved;
}

}  // namespace

HeldIds HeldOutside(const ProjectInputs& inputs, const records::ScanResult& scan, const RunSettings& settings) {
  const stable::Reservations objects = HeldByObjects(inputs, settings.projectDir);
  const stable::Reservations libraries = HeldByLibraries(inputs);
  HeldIds held{{}, records::PreviousMap::Read(settings.map, scan), {}};
  held.holders = held.previous.Reserve(objects, libraries, settings.projectDir);
  held.claims = held.previous.Claims();
  return held;
}

}  // namespace velomark::cli
