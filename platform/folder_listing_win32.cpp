// Folder listings on Windows, through the C++ library: its listing tells no types, so each entry
// is asked on its own.
#include <algorithm>
#include <system_error>

#include "platform/folder_listing.h"

namespace velomark {
namespace fs = std::filesystem;

FolderReader::FolderReader(const PathText& folder) {
  std::vector<fs::directory_entry> found;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) found.push_back(*it);
  if (ec) {
    denied_ = ec == std::errc::permission_denied;
    error_ = ec.message();
    return;
  }
  std::sort(found.begin(), found.end());
  for (const fs::directory_entry& entry : found) {
    const EntryType type = entry.is_directory(ec)      ? EntryType::kFolder
                           : entry.is_regular_file(ec) ? EntryType::kFile
                                                       : EntryType::kOther;
    const bool link = type != EntryType::kOther && entry.is_symlink(ec);
    entries_.push_back({entry.path().filename().native(), type, link});
  }
}

FolderReader::~FolderReader() = default;

std::optional<FileStat> FolderReader::Stat(const PathText&) const { return std::nullopt; }

std::optional<std::vector<std::pair<PathText, LinkKind>>> ListLinkKinds(const PathText&) { return std::nullopt; }

}  // namespace velomark
