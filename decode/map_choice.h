// Which map decodes a capture's records: the one given, or the version of it in git (in any ref)
// that a fingerprint record names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode_table.h"
#include "records/map_format.h"
#include "records/map_history.h"

namespace velomark::decode {

// The map that decodes a capture, and the versions of it that captures name by their fingerprint,
// each looked for once. What it finds is told through `note`: one line each, which the caller
// prints. A fingerprint that neither the map nor any version has decodes by the map as it is,
// through a table marked foreign.
class MapChoice {
 public:
  using Note = std::function<void(const std::string& line)>;
  // `map` is the one at `file`, its statements' lines found in the work tree's sources.
  MapChoice(std::filesystem::path file, std::string name, const records::IdMap& map, Note note)
      : file_(std::move(file)), name_(std::move(name)), current_(map), files_(FilesOf(map)), note_(std::move(note)) {}

  const DecodeTable& current() const { return current_; }

  // The table of the map with `fingerprint`; `said` is what the fingerprint's line adds.
  const DecodeTable& For(std::uint32_t fingerprint, std::string& said);

 private:
  struct Version {
    std::unique_ptr<DecodeTable> table;  // none: not found, the map as it is decodes
    std::string said;
  };

  Version Look(std::uint32_t fingerprint);
  static std::vector<std::string> FilesOf(const records::IdMap& map);

  std::filesystem::path file_;
  std::string name_;
  DecodeTable current_;
  std::vector<std::string> files_;  // that the map names: the commits that change them are versions too
  Note note_;
  std::unique_ptr<DecodeTable> foreign_;          // made when first needed
  std::unique_ptr<records::MapHistory> history_;  // git's versions, listed when first needed
  std::map<std::uint32_t, Version> versions_;
};

}  // namespace velomark::decode
