// Fuzzes the ID map's reader, conflicted maps included: it fails only with CommandError; a map it
// reads holds only IDs in its kinds' ranges, and the text the writer makes of it reads back, with
// as many entries and retired entries and no conflict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "base/command_error.h"
#include "records/map_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velomark;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  records::IdMap map;
  try {
    map = records::ParseIdMap(text, "velomark-ids.json");
  } catch (const CommandError&) {
    return 0;
  }
  for (const auto* entries : {&map.entries, &map.retired})
    for (const records::MapEntry& e : *entries) {
      FUZZ_CHECK(e.kind == SK_TRACE || e.kind == SK_LOG);
      FUZZ_CHECK(RangeOf(e.kind).Holds(e.id));
    }
  const std::size_t count = map.entries.size(), retired = map.retired.size();
  const std::string written = records::IdMapText(std::move(map));
  records::IdMap again;
  try {
    again = records::ParseIdMap(written, "velomark-ids.json");
  } catch (const CommandError&) {
    FUZZ_CHECK(!"the writer's text reads back");
  }
  FUZZ_CHECK(!again.conflicted);
  FUZZ_CHECK(again.entries.size() == count);
  FUZZ_CHECK(again.retired.size() == retired);
  return 0;
}
