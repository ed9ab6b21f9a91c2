// Folder listings on Windows: FindFirstFileW gives each entry's name as the folder spells it and
// its attributes, through "\\?\" where the folder's path is long. Only a reparse point (a link) is
// looked at on its own, for what it leads to.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/folder_listing.h"
#include "platform/long_path_win32.h"

namespace velomark {
namespace fs = std::filesystem;

FolderReader::FolderReader(const PathText& folder) {
  PathText pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(LongPath(pattern).c_str(), &found);
  DWORD error = search == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_NO_MORE_FILES;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const PathText name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      EntryType type = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::kFolder
                       : (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)  ? EntryType::kOther
                                                                           : EntryType::kFile;
      const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (link) {
        std::error_code ec;
        const fs::file_status target = fs::status(fs::path(LongPath(JoinName(folder, name))), ec);
        // A dangling link is left out.
        if (ec || !fs::exists(target)) continue;
        type = fs::is_directory(target)      ? EntryType::kFolder
               : fs::is_regular_file(target) ? EntryType::kFile
                                             : EntryType::kOther;
      }
      entries_.push_back({name, type, link && type != EntryType::kOther});
    } while (::FindNextFileW(search, &found));
    error = ::GetLastError();
    ::FindClose(search);
  }
  // A folder with no entries at all (a drive's empty root) has nothing to find.
  if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
    entries_.clear();
    denied_ = error == ERROR_ACCESS_DENIED;
    error_ = std::system_category().message(static_cast<int>(error));
    while (!error_.empty() && (error_.back() == '\n' || error_.back() == '\r' || error_.back() == '.'))
      error_.pop_back();
    return;
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

FolderReader::~FolderReader() = default;

std::optional<FileStat> FolderReader::Stat(const PathText&) const { return std::nullopt; }

FolderFiles::FolderFiles(const PathText&) {}

FolderFiles::~FolderFiles() = default;

std::optional<FileStat> FolderFiles::Stat(const PathText&) const { return std::nullopt; }

std::optional<std::vector<std::pair<PathText, LinkKind>>> ListLinkKinds(const PathText&) { return std::nullopt; }

}  // namespace velomark
