// Reads compile_commands.json: for each entry, its source and the object that its command writes.
#include "cli/compile_db.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_error.h"
#include "cli/project_files.h"
#include "cli/shell_words.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class Entry {
 public:
  Entry(const json& value, std::size_t number, const fs::path& database)
      : value_(value), number_(number), database_(database) {
    if (!value_.is_object()) Fail("is not an object");
  }

  // A string member, or null when the entry has none.
  const std::string* Text(const char* key) const {
    auto it = value_.find(key);
    if (it == value_.end()) return nullptr;
    if (!it->is_string()) Fail(std::string("\"") + key + "\" is not a string");
    return &it->get_ref<const std::string&>();
  }

  const std::string& RequiredText(const char* key) const {
    const std::string* text = Text(key);
    if (!text) Fail(std::string("has no \"") + key + "\"");
    return *text;
  }

  // The command's words, from "arguments" or else from "command".
  std::vector<std::string> Arguments() const {
    auto it = value_.find("arguments");
    if (it != value_.end()) {
      if (!it->is_array()) Fail("\"arguments\" is not a list");
      std::vector<std::string> words;
      for (const json& word : *it) {
        if (!word.is_string()) Fail("\"arguments\" holds something other than a string");
        words.push_back(word.get<std::string>());
      }
      return words;
    }
    const std::string* command = Text("command");
    if (!command) Fail("has neither \"arguments\" nor \"command\"");
#ifdef _WIN32
    // Windows builds write their commands for the C runtime's splitting, backslashes and all.
    std::optional<std::vector<std::string>> words = SplitWindowsWords(*command);
#else
    auto words = SplitShellWords(*command);
#endif
    if (!words) Fail("\"command\" leaves a quote open");
    return *words;
  }

  [[noreturn]] void Fail(const std::string& problem) const {
    throw CommandError(database_.string() + ": entry " + std::to_string(number_) + " " + problem);
  }

 private:
  const json& value_;
  std::size_t number_;
  const fs::path& database_;
};

// The last "-o FILE" or "-oFILE" of a command, as the compiler itself would take it.
std::optional<std::string> OutputArgument(const std::vector<std::string>& words) {
  std::optional<std::string> output;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "-o") {
      if (i + 1 < words.size()) output = words[++i];
    } else if (words[i].size() > 2 && words[i].compare(0, 2, "-o") == 0) {
      output = words[i].substr(2);
    }
  }
  return output;
}

// A database larger than this is no compilation database a build tool wrote.
constexpr std::uintmax_t kMaxDatabaseSize = std::uintmax_t{1} << 30;

json Parse(const fs::path& file) {
  std::error_code ec;
  // A FIFO or a device would block the read or never end it.
  if (!fs::is_regular_file(file, ec)) throw CommandError(file.string() + " is not a regular file");
  if (fs::file_size(file, ec) > kMaxDatabaseSize) throw CommandError(file.string() + " is larger than 1 GiB");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError("cannot read " + file.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CommandError("cannot read " + file.string());
  try {
    return json::parse(text.str());
  } catch (const json::exception& e) {
    // The library's own prefix ("[json.exception...] ") says nothing to the user.
    std::string what = e.what();
    std::size_t cut = what.find("] ");
    throw CommandError(file.string() + ": not a compilation database: " +
                       (cut == std::string::npos ? what : what.substr(cut + 2)));
  }
}

}  // namespace

CompilationDatabase CompilationDatabase::Read(const fs::path& file) {
  json entries = Parse(file);
  if (!entries.is_array()) throw CommandError(file.string() + ": not a compilation database: not a list of entries");
  // A relative "directory" can only mean the database's own folder.
  fs::path base = fs::absolute(file).parent_path();
  CompilationDatabase db;
  std::size_t number = 0;
  for (const json& value : entries) {
    Entry entry(value, ++number, file);
    fs::path directory = base / entry.RequiredText("directory");
    fs::path source = directory / entry.RequiredText("file");
    std::vector<std::string> arguments = entry.Arguments();
    const std::string* output = entry.Text("output");
    std::optional<std::string> object = output ? std::optional<std::string>(*output) : OutputArgument(arguments);
    if (!object || object->empty()) continue;
    db.objects_.emplace(db.normal_(source), AbsoluteNormal(directory / *object).native());
  }
  return db;
}

CompilationDatabase CompilationDatabase::FromObjects(const std::vector<std::pair<std::string, std::string>>& objects) {
  CompilationDatabase db;
  db.objects_.reserve(objects.size());
  for (const auto& [source, object] : objects) db.objects_.emplace(PathFromUtf8(source), PathFromUtf8(object));
  return db;
}

std::vector<std::pair<std::string, std::string>> CompilationDatabase::ObjectsAsText() const {
  std::vector<std::pair<std::string, std::string>> objects;
  for (const auto& [source, object] : objects_) objects.emplace_back(Utf8(source), Utf8(object));
  std::sort(objects.begin(), objects.end());
  return objects;
}

std::string Utf8(const PathText& path) {
#ifdef _WIN32
  std::u8string text = fs::path(path).u8string();
  return std::string(text.begin(), text.end());
#else
  return path;
#endif
}

PathText PathFromUtf8(const std::string& text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end())).native();
#else
  return text;
#endif
}

std::optional<fs::path> CompilationDatabase::ObjectFor(const fs::path& source) const {
  auto it = objects_.find(normal_(source));
  if (it == objects_.end()) return std::nullopt;
  return fs::path(it->second);
}

}  // namespace velomark::cli
