// A capture's map by its fingerprint: the one given, else a version from git (FindMapVersion).
#include "decode/map_choice.h"

#include <optional>

#include "decode/number_text.h"
#include "records/map_history.h"

namespace velomark::decode {

const DecodeTable& MapChoice::For(std::uint32_t fingerprint, std::string& said) {
  if (fingerprint == current_.fingerprint()) {
    said = " (" + name_ + ")";
    return current_;
  }
  auto it = versions_.find(fingerprint);
  if (it == versions_.end()) it = versions_.emplace(fingerprint, Look(fingerprint)).first;
  said = it->second.said;
  return it->second.table ? *it->second.table : current_;
}

MapChoice::Version MapChoice::Look(std::uint32_t fingerprint) {
  Version version;
  std::string shown;
  AppendHex(shown, fingerprint, true);
  if (std::optional<records::MapVersion> found = records::FindMapVersion(file_, fingerprint)) {
    version.table = std::make_unique<DecodeTable>(found->map);
    version.said = " (" + name_ + " of commit " + found->commit + ")";
    note_("the capture's map " + shown + " is " + name_ + " as of commit " + found->commit + " (" + found->subject +
          "); decoding with it");
  } else {
    std::string own;
    AppendHex(own, current_.fingerprint(), true);
    version.said = " (not " + name_ + "'s)";
    note_("warning: the capture's map " + shown + " is not " + name_ + " (" + own +
          "), nor any version of it in git; decoding with " + name_ + " as it is");
  }
  return version;
}

}  // namespace velomark::decode
