// The ID map as git's history holds it: the version that a firmware's fingerprint names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "records/map_format.h"

namespace velomark::records {

struct MapVersion {
  IdMap map;
  std::string commit;   // abbreviated
  std::string subject;  // the commit's first line
};

// The newest version of the map at `file` in the history of its git work tree whose statements
// have `fingerprint`; none outside a work tree, without git, or when no version has it. Versions
// that are no map are passed over.
std::optional<MapVersion> FindMapVersion(const std::filesystem::path& file, std::uint32_t fingerprint);

}  // namespace velomark::records
