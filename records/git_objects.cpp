// Reads git's objects one after another from one `git cat-file --batch`.
#include "records/git_objects.h"

#include <algorithm>
#include <cctype>

#include "project/git_ignores.h"

namespace velomark::records {
namespace {

bool AllOf(std::string_view text, int (*is)(int)) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [&](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

GitObjects::GitObjects(const std::filesystem::path& folder)
    : git_(project::StartGit(folder, {"cat-file", "--batch"})) {}

std::optional<GitObjects::Object> GitObjects::Read(const std::string& name, std::string_view type,
                                                   std::uint64_t limit) {
  std::string header;
  if (!git_->Write(name + "\n") || !git_->ReadLine(header)) return std::nullopt;
  // "ID TYPE SIZE", then the object and a line end; anything else ("NAME missing") is all.
  const std::size_t first = header.find(' '), second = header.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  Object object{header.substr(0, first), header.substr(first + 1, second - first - 1), {}};
  const std::string size = header.substr(second + 1);
  if (!AllOf(object.id, isxdigit) || !AllOf(size, isdigit) || size.size() > 18) return std::nullopt;
  const std::uint64_t bytes = std::stoull(size);
  const bool wanted = object.type == type && bytes <= limit;
  if (!git_->Read(static_cast<std::size_t>(bytes), wanted ? &object.bytes : nullptr) || !git_->Read(1, nullptr) ||
      !wanted)
    return std::nullopt;
  return object;
}

}  // namespace velomark::records
