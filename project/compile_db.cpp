// Reads compile_commands.json: for each entry, its source and the object that its command writes.
#include "project/compile_db.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "base/command_error.h"
#include "project/json_reader.h"
#include "project/shell_words.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
         });
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last part of a path, in either system's spelling: a database may come from Windows.
std::string_view NamePart(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Whether `compiler` is cl or clang-cl (clang-cl-14 too), in any folder and any case, with or
// without ".exe". They name the object with /Fo, and a gcc would take the same word for a file.
bool IsClCompiler(std::string_view compiler) {
  std::string_view name = NamePart(compiler);
  if (name.size() > 4 && SameLetters(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  if (SameLetters(name, "cl")) return true;
  if (name.size() < 8 || !SameLetters(name.substr(0, 8), "clang-cl")) return false;
  name.remove_prefix(8);
  // A version behind the name, as Linux distributions install it.
  return name.empty() ||
         (name.size() > 1 && name[0] == '-' && name.find_first_not_of("0123456789.", 1) == std::string_view::npos);
}

// The object that a command's words name, as the compiler itself would take it: the last "-o FILE"
// or "-oFILE"; for cl and clang-cl the last "/FoFILE", "/Fo:FILE" or "/Fo: FILE" (or with '-'),
// or "-o FILE", where a FILE that ends in a separator is the folder of an object named after the
// source.
class OutputOption {
 public:
  void Add(std::string_view word) {
    if (words_++ == 0) {
      cl_ = IsClCompiler(word);
      return;
    }
    if (next_) {
      Take(word);
      next_ = false;
    } else if (word == "-o" || (cl_ && (word == "/o" || word == "/Fo:" || word == "-Fo:"))) {
      next_ = true;
    } else if (cl_) {
      if (word.size() > 3 && (word[0] == '/' || word[0] == '-') && word.compare(1, 2, "Fo") == 0)
        Take(word.substr(word[3] == ':' ? 4 : 3));
    } else if (word.size() > 2 && word.compare(0, 2, "-o") == 0) {
      Take(word.substr(2));
    }
  }

  // The object, where a folder is named, that of `source`, the entry's file.
  const std::string* Output(std::string_view source) {
    if (!found_) return nullptr;
    if (!cl_ || output_.empty() || !IsSeparator(output_.back())) return &output_;
    std::string_view name = NamePart(source);
    name = name.substr(0, std::min(name.size(), name.rfind('.')));
    whole_.assign(output_).append(name).append(".obj");
    return &whole_;
  }

 private:
  void Take(std::string_view output) {
    output_.assign(output);
    found_ = true;
  }
  std::size_t words_ = 0;
  bool cl_ = false;
  bool next_ = false;
  bool found_ = false;
  std::string output_;
  std::string whole_;  // a folder's object
};

// A command's words. cl and clang-cl split their command line as the C runtime does, wherever it
// was written, so a database from Windows reads the same here; any other compiler's, and a command
// whose compiler is quoted as sh quotes, as the platform's shell would.
std::optional<std::vector<std::string>> CommandWords(const std::string& command) {
  if (CommandLinesForCRuntime()) return SplitWindowsWords(command);
  const std::vector<std::string> first = SplitWindowsWords(command, 1);
  if (!first.empty() && IsClCompiler(first.front())) return SplitWindowsWords(command);
  return SplitShellWords(command);
}

// A string member of an entry as the reader met it.
struct Text {
  enum class Kind { kAbsent, kString, kOther } kind = Kind::kAbsent;
  std::string value;

  void Read(JsonReader& reader) {
    if (reader.Peek() == JsonReader::Type::kString) {
      kind = Kind::kString;
      value.assign(reader.String());
    } else {
      kind = Kind::kOther;
      reader.Skip();
    }
  }
};

// The members of one entry that matter; of a member given twice the last counts. Kept from entry
// to entry so that their strings are not allocated again.
class Entry {
 public:
  void Read(JsonReader& reader) {
    for (Text* text : {&directory_, &file_, &output_, &command_}) text->kind = Text::Kind::kAbsent;
    arguments_ = Words::kAbsent;
    reader.EnterObject();
    std::string_view name;
    while (reader.Member(name)) {
      if (name == "directory")
        directory_.Read(reader);
      else if (name == "file")
        file_.Read(reader);
      else if (name == "output")
        output_.Read(reader);
      else if (name == "command")
        command_.Read(reader);
      else if (name == "arguments")
        ReadArguments(reader);
      else
        reader.Skip();
    }
  }

  // What is wrong with the entry, checked in the order that the user best understands; empty
  // when nothing is. Leaves the object that it names, if any, in `*object`.
  std::string Problem(const std::string** object) {
    for (auto [text, name] : {std::pair{&directory_, "directory"}, std::pair{&file_, "file"}}) {
      if (text->kind == Text::Kind::kAbsent) return std::string("has no \"") + name + "\"";
      if (text->kind == Text::Kind::kOther) return std::string("\"") + name + "\" is not a string";
    }
    const std::string* named = nullptr;
    if (arguments_ == Words::kNotList) return "\"arguments\" is not a list";
    if (arguments_ == Words::kNotAllStrings) return "\"arguments\" holds something other than a string";
    if (arguments_ == Words::kStrings) {
      named = fromArguments_.Output(file_.value);
    } else {
      if (command_.kind == Text::Kind::kAbsent) return "has neither \"arguments\" nor \"command\"";
      if (command_.kind == Text::Kind::kOther) return "\"command\" is not a string";
      std::optional<std::vector<std::string>> words = CommandWords(command_.value);
      if (!words) return "\"command\" leaves a quote open";
      fromCommand_ = OutputOption();
      for (const std::string& word : *words) fromCommand_.Add(word);
      named = fromCommand_.Output(file_.value);
    }
    if (output_.kind == Text::Kind::kOther) return "\"output\" is not a string";
    *object = output_.kind == Text::Kind::kString ? &output_.value : named;
    return {};
  }

  const std::string& Directory() const { return directory_.value; }
  const std::string& File() const { return file_.value; }

 private:
  enum class Words { kAbsent, kStrings, kNotList, kNotAllStrings };

  // Only the words' object matters, so they are not kept.
  void ReadArguments(JsonReader& reader) {
    if (reader.Peek() != JsonReader::Type::kArray) {
      arguments_ = Words::kNotList;
      reader.Skip();
      return;
    }
    arguments_ = Words::kStrings;
    fromArguments_ = OutputOption();
    reader.EnterArray();
    while (reader.Item()) {
      if (reader.Peek() == JsonReader::Type::kString) {
        fromArguments_.Add(reader.String());
      } else {
        arguments_ = Words::kNotAllStrings;
        reader.Skip();
      }
    }
  }

  Text directory_, file_, output_, command_;
  Words arguments_ = Words::kAbsent;
  OutputOption fromArguments_, fromCommand_;
};

// A database larger than this is no compilation database a build tool wrote.
constexpr std::uintmax_t kMaxDatabaseSize = std::uintmax_t{1} << 30;

// The database's text: mapped where the file system maps, so that what has been parsed can be
// given back as the reading goes on (a database of a million entries is some 100 MB), else read
// whole.
class DatabaseText {
 public:
  explicit DatabaseText(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) throw CommandError("cannot find the compilation database " + file.string());
    // A FIFO or a device would block the read or never end it.
    if (!fs::is_regular_file(status)) throw CommandError(file.string() + " is not a regular file");
    std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw CommandError("cannot read " + file.string() + ": " + ec.message());
    if (size > kMaxDatabaseSize) throw CommandError(file.string() + " is larger than 1 GiB");
    if (size >= kMappedFrom) {
      std::string name;
      file_.reset(Files().OpenForRead(std::string(EnginePathView(file.native(), name)).c_str(), true));
      FileInfo info{};
      if (file_.is_open() && Files().GetFileInfo(file_.get(), &info) && info.size == size) {
        mapping_.emplace(file_.get(), size);
        if (mapping_->data()) {
          text_ = std::string_view(mapping_->data(), static_cast<std::size_t>(size));
          return;
        }
        mapping_.reset();
      }
      file_.Close();  // a file system that does not map: read as any other
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CommandError("cannot read " + file.string() + ": " + std::strerror(errno));
    read_.assign(static_cast<std::size_t>(size), '\0');
    in.read(read_.data(), static_cast<std::streamsize>(size));
    if (in.bad()) throw CommandError("cannot read " + file.string());
    read_.resize(static_cast<std::size_t>(in.gcount()));
    text_ = read_;
  }

  std::string_view text() const { return text_; }
  // The text before `offset` is not needed again.
  void Done(std::size_t offset) {
    if (mapping_ && offset >= forgotten_ + kForgetEvery) forgotten_ = mapping_->Forget(offset);
  }

 private:
  static constexpr std::uintmax_t kMappedFrom = std::uintmax_t{1} << 20;
  static constexpr std::size_t kForgetEvery = std::size_t{8} << 20;
  ScopedFile file_;
  std::optional<ScopedMapping> mapping_;
  std::string read_;
  std::string_view text_;
  std::size_t forgotten_ = 0;
};

// A folder that entries name, joined to the database's folder and made normal once.
struct Directory {
  fs::path path;
  PathText normal;
};

// AbsoluteNormal(directory / path).
PathText Joined(const Directory& directory, const std::string& path) {
  std::optional<PathText> plain = JoinPlain(directory.normal, path);
  return plain ? std::move(*plain) : AbsoluteNormal(JoinedPath(directory.path, PathFromUtf8(path))).native();
}

}  // namespace

CompilationDatabase CompilationDatabase::Read(const fs::path& file, const std::function<bool(const PathText&)>& inRun) {
  return FromEntries(ReadEntries(file), inRun);
}

CompilationDatabase CompilationDatabase::FromEntries(const DatabaseEntries& entries,
                                                     const std::function<bool(const PathText&)>& inRun) {
  CompilationDatabase db;
  db.objects_.reserve(entries.size());
  for (const auto& [source, object] : entries) {
    if (inRun && inRun(source)) continue;
    // The first entry for a source is the one that counts.
    auto [it, first] = db.objects_.try_emplace(db.normal_.OfNormal(source));
    if (first) it->second = object;
  }
  return db;
}

void RunSources::Set(const std::vector<ProjectFile>& sources) {
  owned_ = std::make_unique<const PathSet>(sources, false);
  set_.store(owned_.get(), std::memory_order_release);
}

DatabaseEntries CompilationDatabase::ReadEntries(const fs::path& file, const RunSources* leaveOut) {
  DatabaseText database(file);
  const std::string_view text = database.text();
  // A relative "directory" can only mean the database's own folder.
  const fs::path base = fs::absolute(file).parent_path();
  std::unordered_map<std::string, Directory> directories;  // by their text: entries share a few
  DatabaseEntries entries;
  // Entries take some hundreds of bytes each; growing the list as it fills would cost more.
  entries.reserve(text.size() / 256);
  Entry entry;
  std::string problem;  // of the first bad entry, told once the whole text is known to be JSON
  JsonReader reader(text);
  const PathSet* runSources = nullptr;
  try {
    if (reader.Peek() != JsonReader::Type::kArray) {
      reader.Skip();
      reader.End();
      throw CommandError(file.string() + ": not a compilation database: not a list of entries");
    }
    reader.EnterArray();
    for (std::size_t number = 1; reader.Item(); ++number) {
      // What is behind an entry is not read again.
      database.Done(reader.Offset());
      if (!runSources && leaveOut && (runSources = leaveOut->get()))
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const auto& entry) { return runSources->contains(entry.first); }),
                      entries.end());
      if (!problem.empty() || reader.Peek() != JsonReader::Type::kObject) {
        if (problem.empty()) problem = "entry " + std::to_string(number) + " is not an object";
        reader.Skip();
        continue;
      }
      entry.Read(reader);
      const std::string* object = nullptr;
      if (std::string wrong = entry.Problem(&object); !wrong.empty()) {
        problem = "entry " + std::to_string(number) + " " + wrong;
        continue;
      }
      if (!object || object->empty()) continue;
      auto [known, added] = directories.try_emplace(entry.Directory());
      Directory& directory = known->second;
      if (added) {
        directory.path = JoinedPath(base, PathFromUtf8(entry.Directory()));
        directory.normal = AbsoluteNormal(directory.path).native();
      }
      PathText source = Joined(directory, entry.File());
      if (runSources && runSources->contains(source)) continue;
      entries.emplace_back(std::move(source), Joined(directory, *object));
    }
    reader.End();
  } catch (const JsonError& e) {
    throw CommandError(file.string() + ": not a compilation database: " + e.what());
  }
  if (!problem.empty()) throw CommandError(file.string() + ": " + problem);
  return entries;
}

std::optional<fs::path> CompilationDatabase::ObjectFor(const fs::path& source) const {
  auto it = objects_.find(normal_(source));
  if (it == objects_.end()) return std::nullopt;
  return fs::path(it->second);
}

}  // namespace velomark::project
