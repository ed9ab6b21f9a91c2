// velomark.exe run as a user runs it on Windows: drive letters, either separator, other cases and
// "\\?\", the lock file, names beyond the code pages and paths beyond MAX_PATH, and the bundled
// projects against the native result.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/example_result.h"
#include "testing/id_pattern.h"
#include "platform/long_path_win32.h"
#include "platform/native_path.h"
#include "project/project_files.h"
#include "testing/object_builder.h"
#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using project::AbsoluteNormal, project::LocationOf;
using velomark::testing::ContainsIds;
using velomark::testing::MatchesIds;
using velomark::testing::TempDir;

// Through the wide calls, which take paths of any length.
void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.flush()) << file;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : "(cannot read " + file.string() + ")";
}

// A JSON string's text: backslashes doubled.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

// ASCII in upper case, as a user may type a path.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string LowerDrive(std::string path) {
  path[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  return path;
}

struct Result {
  DWORD status;
  std::string out;
  std::string err;
};

// The C runtime's quoting, so that the command's argv holds each word unchanged.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Text mode writes CRLF; the tests compare lines.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

HANDLE InheritableFile(const fs::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the command in `cwd`, its output captured through files.
Result Velomark(const fs::path& cwd, const std::vector<std::string>& args) {
  TempDir capture;
  const fs::path out = capture.path() / "out", err = capture.path() / "err";
  std::wstring line = Quoted(fs::path(VELOMARK_COMMAND).make_preferred().wstring());
  for (const std::string& arg : args) line += L" " + Quoted(PathFromUtf8(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = InheritableFile(out);
  startup.hStdError = InheritableFile(err);
  PROCESS_INFORMATION process{};
  const bool started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup, &process);
  ::CloseHandle(startup.hStdOutput);
  ::CloseHandle(startup.hStdError);
  if (!started) return {0xFFFFFFFF, "", "cannot start the command"};
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return {status, WithoutCarriageReturns(ReadText(out)), WithoutCarriageReturns(ReadText(err))};
}

class Project {
 public:
  Project() : root_(scratch_.path() / "proj") { fs::create_directories(root_); }
  const fs::path& root() const { return root_; }
  const fs::path& scratch() const { return scratch_.path(); }
  fs::path operator/(const std::string& relative) const { return (root_ / PathFromUtf8(relative)).make_preferred(); }
  fs::path Write(const std::string& relative, const std::string& text) const {
    fs::path path = *this / relative;
    fs::create_directories(path.parent_path());
    WriteText(path, text);
    return path;
  }
  std::string Read(const std::string& relative) const { return ReadText(*this / relative); }

 private:
  TempDir scratch_;
  fs::path root_;
};

std::string Found(const fs::path& file) { return "Found __TRACE or __LOG statements in " + file.string() + ".\n"; }

// Bad usage: status 2, one line on standard error, nothing touched.
TEST(VelomarkExe, RefusesBadUsage) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("notes.txt", "");
  fs::create_directories(p / "empty-build");
  p.Write("build/compile_commands.json", "[]");
  p.Write("bad.json", R"([{"directory": "C:\\p", "file": "a.c"}])");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-p"},
      {"missing.c"},
      {"sub\\missing.c"},
      {"notes.txt"},
      {"--header", "sub/missing.h"},
      {"--project-dir", "Q:\\nowhere"},
      {"--project-dir", p.root().string() + "\\a.c"},
      {"-p", "no-build"},
      {"-p", "empty-build"},
      {"--compile-commands", "bad.json"},
      {"-p", "build", "--compile-commands", "build\\compile_commands.json"},
      {"--renumber", "--check"},
  };
  for (const auto& args : cases) {
    const std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    Result r = Velomark(p.root(), args);
    EXPECT_EQ(r.status, 2u) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("velomark: ", 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n") << what;
  }
}

// `-p "build\"` as cmd passes it: the C runtime reads the last quote as text, and what follows
// into the same word.
TEST(VelomarkExe, AQuoteThatABackslashKeptInAnArgumentIsSaid) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "build\""}, std::vector<std::string>{"-p", "build\" --check"}}) {
    const Result r = Velomark(p.root(), args);
    EXPECT_EQ(r.status, 2u) << r.err;
    EXPECT_NE(r.err.find("velomark: the argument 'build\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds a quote"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
}

// A name that ends in a dot is dropped from a path as the system reads one: only the "\\?\"
// form reaches the folder "gen." and what it holds.
TEST(VelomarkExe, AFolderWhoseNameEndsInADotIsNumbered) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  const std::wstring folder = L"\\\\?\\" + AbsoluteNormal(p.root()).native() + L"\\gen.";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  // The scratch folder's removal reads names as the system does, which never reaches this one.
  struct RemovedAtTheEnd {
    std::wstring folder;
    ~RemovedAtTheEnd() {
      for (const wchar_t* name : {L"\\b.c", L"\\b.c.bak"}) ::DeleteFileW((folder + name).c_str());
      ::RemoveDirectoryW(folder.c_str());
    }
  } removed{folder};
  WriteText(fs::path(folder + L"\\b.c"), "__TRACE(0);\n");
  const Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_TRUE(MatchesIds(ReadText(fs::path(folder + L"\\b.c")), "__TRACE(@T);\n"));
  EXPECT_NE(p.Read("velomark-ids.json").find("\"gen./b.c\""), std::string::npos) << p.Read("velomark-ids.json");
  const Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 0u) << check.out << check.err;
}

TEST(VelomarkExe, EitherSeparatorAndAnyDriveLetterCaseNameOneProject) {
  Project p;
  ASSERT_EQ(p.root().native()[1], L':') << "the scratch folder has no drive letter: " << p.root();
  p.Write("include/h.h", "static inline void h(void) { __TRACE(0); }\n");
  p.Write("src/a.c", "void a(void) { __LOG(200, 1); }\n");
  p.Write("src/gen/t.c", "__TRACE(0);\n");
  p.Write("other/o.c", "__TRACE(0);\n");
  // The project named with a lower-case drive and "/", its folders with "\" and "/".
  std::string dir = p.root().generic_string();
  dir[0] = static_cast<char>(std::tolower(dir[0]));
  Result r = Velomark(p.scratch(), {"--project-dir", dir, "proj\\src", "proj/include", "--exclude", "src\\gen"});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The engine names files by their Windows paths.
  EXPECT_NE(r.out.find(Found(p / "include/h.h")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Found(p / "src/a.c")), std::string::npos) << r.out;
  EXPECT_TRUE(MatchesIds(p.Read("include/h.h"), "static inline void h(void) { __TRACE(@T); }\n"));
  EXPECT_TRUE(MatchesIds(p.Read("src/a.c"), "void a(void) { __LOG(@L, 1); }\n"));
  EXPECT_EQ(p.Read("src/a.c.bak"), "void a(void) { __LOG(200, 1); }\n");
  EXPECT_EQ(p.Read("src/gen/t.c"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read("other/o.c"), "__TRACE(0);\n");
  // The map names them relative to the project, with "/", as the native command does.
  const std::string map = p.Read("velomark-ids.json");
  EXPECT_NE(map.find("\"file\": \"include/h.h\", \"text\""), std::string::npos) << map;
  EXPECT_NE(map.find("\"file\": \"src/a.c\", \"text\""), std::string::npos) << map;
  EXPECT_FALSE(fs::exists(p / ".velomark.lock")) << "the lock file outlived the run";

  // From a subfolder, a run of the whole project finds the map above and changes nothing.
  Result again = Velomark(p / "src", {"--exclude", "src/gen", "--exclude", "other"});
  EXPECT_EQ(again.status, 0u) << again.out << again.err;
  EXPECT_NE(again.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << again.out;
}

// A Windows build's database: paths with drive letters and "\", commands split as the C runtime
// does, and every spelling that names a file: in other cases, through "\\?\", with "/". The object
// of a source outside the run holds its IDs; a scanned source's own object holds none of them.
TEST(VelomarkExe, ADatabaseNamesEachFileOnceHoweverSpelt) {
  struct Spelling {
    const char* what;
    std::string (*directory)(const std::string& build);
    const char* scanned;                              // the scanned source a.c, from the directory
    const char* source;                               // lib/b.c, left out of the run
    std::string (*object)(const std::string& build);  // b.c's, as "output"; none: the command's -o
  };
  const Spelling spellings[] = {
      {"as the build wrote it", [](const std::string& b) { return b; }, "..\\src\\a.c", "..\\lib\\b.c", nullptr},
      {"in other cases", [](const std::string& b) { return Upper(b); }, "..\\SRC\\A.C", "..\\Lib\\B.c",
       [](const std::string& b) { return Upper(b) + "\\OBJ DIR\\B.O"; }},
      {"through \\\\?\\, the drive in lower case", [](const std::string& b) { return "\\\\?\\" + LowerDrive(b); },
       "..\\src\\a.c", "\\\\?\\root\\lib\\b.c", [](const std::string&) { return std::string("obj dir\\b.o"); }},
      {"through \\\\?\\ in the files", [](const std::string& b) { return b; }, "\\\\?\\ROOT\\src\\a.c",
       "\\\\?\\ROOT\\lib\\b.c", [](const std::string& b) { return "\\\\?\\" + b + "\\obj dir\\b.o"; }},
      {"with /", [](const std::string& b) { return fs::path(b).generic_string() + "/"; }, "../src/./a.c",
       "../lib/../lib/b.c", [](const std::string& b) { return fs::path(b).generic_string() + "/obj dir/b.o"; }},
  };
  for (const Spelling& s : spellings) {
    Project p;
    p.Write("src/a.c", "void a(void) { __TRACE(0x45); __TRACE(0); }\n");
    p.Write("lib/b.c", "void b(void) { __TRACE(0x40); }\n");
    velomark::testing::CoffBuilder own(20), other(20);
    own.SymbolInTable("__TRACE_69", own.external_class());
    other.SymbolInTable("__TRACE_64", other.external_class()).SymbolInTable("__TRACE_65", other.external_class());
    p.Write("build/a.o", own.Build());
    p.Write("build/obj dir/b.o", other.Build());
    const std::string build = (p / "build").string();
    const auto spelt = [&](std::string file) {
      if (std::size_t at = file.find("ROOT"); at != std::string::npos) file.replace(at, 4, p.root().string());
      if (std::size_t at = file.find("root"); at != std::string::npos)
        file.replace(at, 4, LowerDrive(p.root().string()));
      return Escaped(file);
    };
    const std::string directory = Escaped(s.directory(build));
    const std::string bEntry =
        s.object ? "\"output\": \"" + Escaped(s.object(build)) + "\", \"command\": \"gcc -c b.c\""
                 : "\"command\": \"C:\\\\mingw\\\\bin\\\\gcc.exe -c ..\\\\lib\\\\b.c -o \\\"obj dir\\\\b.o\\\"\"";
    p.Write("build/compile_commands.json", "[{\"directory\": \"" + directory + "\", \"file\": \"" + spelt(s.scanned) +
                                               "\", \"command\": \"C:\\\\mingw\\\\bin\\\\gcc.exe -c a.c -o a.o\"},\n"
                                               " {\"directory\": \"" +
                                               directory + "\", \"file\": \"" + spelt(s.source) + "\", " + bEntry +
                                               "}]\n");
    // lib/ left out: its object is then what holds its IDs.
    Result r = Velomark(p.root(), {"-p", "build", "--exclude", "lib"});
    ASSERT_EQ(r.status, 0u) << s.what << "\n" << r.out << r.err;
    const std::string a = p.Read("src/a.c");
    EXPECT_TRUE(MatchesIds(a, "void a(void) { __TRACE(0x45); __TRACE(@T); }\n")) << s.what << "\n" << r.out;
    for (const char* held : {"0x40)", "0x41)"}) EXPECT_EQ(a.find(held), std::string::npos) << s.what << "\n" << a;
    // b.o's two IDs count as in use however the database spells b.c, whatever ID a.c then gets.
    EXPECT_NE(r.out.find("__TRACE: 4 of 64 IDs in use"), std::string::npos) << s.what << "\n" << r.out;
  }
}

// cl.exe's database names its objects with /Fo alone, in its folder form and quoted; a 64-bit ELF
// object holds its IDs, and a host's COFF object is named as such.
TEST(VelomarkExe, TheObjectsOfAClBuildAndOfOtherToolchainsHoldTheirIds) {
  Project p;
  p.Write("src/a.c", "__TRACE(0x40); __TRACE(0x41); __TRACE(0x42);\n");
  p.Write("lib/b.c", "__TRACE(0x40);\n");
  p.Write("lib/c.c", "__TRACE(0x41);\n");
  velomark::testing::CoffBuilder b(20), c(20);
  p.Write("build/obj dir/b.obj", b.SymbolInTable("__TRACE_64", b.external_class()).Build());
  p.Write("build/c.obj", c.SymbolInTable("__TRACE_65", c.external_class()).Build());
  const std::string build = Escaped((p / "build").string());
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + build +
              "\", \"file\": \"..\\\\lib\\\\b.c\", \"command\": \"C:\\\\VS\\\\bin\\\\cl.exe /nologo /c "
              "\\\"/Foobj dir\\\\\\\\\\\" ..\\\\lib\\\\b.c\"},\n {\"directory\": \"" +
              build + "\", \"file\": \"..\\\\lib\\\\c.c\", \"arguments\": [\"cl\", \"-Fo:\", \"c.obj\"]}]\n");
  velomark::testing::ElfBuilder wide(/*wide=*/true);
  p.Write("sim/port.o", wide.Symbol("__TRACE_66").Build());
  Result r = Velomark(p.root(), {"-p", "build", "--exclude", "lib", "--exclude", "sim", "--reserve", "sim\\port.o"});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  const std::string a = p.Read("src/a.c");
  EXPECT_TRUE(MatchesIds(a, "__TRACE(@T); __TRACE(@T); __TRACE(@T);\n")) << a;
  for (const char* held : {"0x40)", "0x41)", "0x42)"}) EXPECT_EQ(a.find(held), std::string::npos) << a;

  p.Write("sim/host.obj", std::string("\x4C\x01\x00\x00", 4) + std::string(60, '\0'));
  r = Velomark(p.root(), {"--reserve", "sim\\host.obj"});
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(r.err,
            "velomark: sim\\host.obj is an i386 COFF object; only ELF and the two COFF dialects of the target "
            "toolchains hold IDs\n");
}

TEST(VelomarkExe, CheckChangesNothingAndFailsWhenAStatementNeedsAnId) {
  Project p;
  p.Write("src/a.c", "__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0u);
  EXPECT_EQ(Velomark(p.root(), {"--check"}).status, 0u);
  const std::string map = p.Read("velomark-ids.json");
  p.Write("src/b.c", "__TRACE(0);\n");
  Result dirty = Velomark(p.root(), {"--check"});
  EXPECT_EQ(dirty.status, 1u);
  EXPECT_TRUE(ContainsIds(dirty.out, "src/b.c:1: __TRACE would get @T\n")) << dirty.out;
  EXPECT_EQ(p.Read("src/b.c"), "__TRACE(0);\n");
  EXPECT_FALSE(fs::exists(p / "src/b.c.bak"));
  EXPECT_EQ(p.Read("velomark-ids.json"), map);
}

// Sets a file's last write to `ticks` (100 ns since 1601).
void SetLastWrite(const fs::path& file, std::uint64_t ticks) {
  HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
  ::CloseHandle(handle);
}

// Two edits of one size within one second: the state tells them apart by the file system's own
// times, not the C runtime's whole seconds.
TEST(VelomarkExe, AnEditOfTheSameSizeInTheSameSecondIsSeen) {
  Project p;
  p.Write("a.c", "__TRACE(0x40);\n");
  p.Write("b.c", "__TRACE(0x41);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0u);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // A whole second well past, so that both edits fall in it.
  const std::uint64_t second =
      ((std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) / 10000000 - 60) * 10000000;
  p.Write("b.c", "__TRACE(0x42);\n");
  SetLastWrite(p / "b.c", second + 1000000);
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0u);
  p.Write("b.c", "__TRACE(0x40);\n");
  SetLastWrite(p / "b.c", second + 6000000);
  const Result r = Velomark(p.root(), {"--state", "st"});
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_NE(p.Read("b.c"), "__TRACE(0x40);\n") << r.out;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0x40);\n");
  EXPECT_EQ(Velomark(p.root(), {"--check", "--state", "st"}).status, 0u);
}

TEST(VelomarkExe, OneRunAtATimePerProject) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  // Held as a run holds it: the lock file open without sharing.
  HANDLE held = ::CreateFileW((p.root() / ".velomark.lock").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Result refused = Velomark(p.root(), {"--no-wait"});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(refused.err,
            "velomark: another run in " + p.root().string() + " has not finished; try again when it has\n");
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::CloseHandle(held);
  });
  Result waited = Velomark(p.root(), {});
  release.join();
  EXPECT_EQ(waited.status, 0u) << waited.out;
  EXPECT_EQ(waited.err, "velomark: waiting for another run in " + p.root().string() + " to finish\n");
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_FALSE(fs::exists(p / ".velomark.lock"));
}

// The command's calls are the wide ones, with "\\?\" where a path is long: a path past MAX_PATH
// is numbered and backed up like any other, and named whole in the messages and the map; so is a
// project whose own folder is that deep.
TEST(VelomarkExe, PathsBeyondMaxPathAreNumberedWhole) {
  Project p;
  const std::size_t base = (p.root().string() + "\\").size();
  ASSERT_LT(base, 200u);
  const std::string fits = std::string(255 - base - 2, 'n') + ".c", over = std::string(256 - base - 2, 'o') + ".c";
  const std::string deep = std::string(130, 'd') + "\\" + std::string(130, 'e') + "\\f.c";
  std::string deeper;
  for (int i = 0; i < 8; ++i) deeper += std::string(60, static_cast<char>('p' + i)) + "\\";
  deeper += "g.c";
  for (const std::string& file : {fits, over, deep, deeper}) p.Write(file, "__TRACE(0);\n");
  ASSERT_GE((p / deep).string().size(), 300u);

  Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  const std::string map = p.Read("velomark-ids.json");
  for (const std::string& file : {fits, over, deep, deeper}) {
    EXPECT_TRUE(MatchesIds(p.Read(file), "__TRACE(@T);\n")) << file;
    EXPECT_EQ(p.Read(file + ".bak"), "__TRACE(0);\n") << file;
    EXPECT_NE(r.out.find(Found(p / file)), std::string::npos) << r.out;
    EXPECT_NE(map.find("\"file\": \"" + fs::path(file).generic_string() + "\""), std::string::npos) << map;
  }
  Result again = Velomark(p.root(), {deeper});
  EXPECT_EQ(again.status, 0u) << again.out << again.err;
  EXPECT_NE(again.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << again.out;

  p.Write(deeper + "x.c", "__TRACE(0);\n");
  Result renumber = Velomark(p.root(), {"--renumber", deeper + "x.c"});
  EXPECT_EQ(renumber.status, 0u) << renumber.out << renumber.err;
  EXPECT_TRUE(MatchesIds(p.Read(deeper + "x.c"), "__TRACE(@T);\n"));

  // The project's own folder past MAX_PATH: its map, lock and state are there too.
  const fs::path project = p / deeper.substr(0, deeper.size() - 4);
  Result inside = Velomark(p.scratch(), {"--project-dir", project.string(), "--state", (project / "s").string()});
  EXPECT_EQ(inside.status, 0u) << inside.out << inside.err;
  EXPECT_TRUE(fs::exists(project / "velomark-ids.json"));
  EXPECT_TRUE(fs::exists(project / "s"));
  // The C++ library's folder iterator stops at MAX_PATH.
  for (const std::string& file : {fits, over, deep, deeper}) {
    WIN32_FIND_DATAW found;
    const HANDLE left = ::FindFirstFileW(LongPath((p / file).parent_path().native() + L"\\mex*").c_str(), &found);
    EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "a temporary file was left beside " << file;
    if (left != INVALID_HANDLE_VALUE) ::FindClose(left);
  }
}

// velomark.exe declares that it takes long paths.
// Like the DLL, the command names its version, maker and copyright, the last two as the build chose.
TEST(VelomarkExe, ItCarriesAVersionResource) {
  const std::wstring path = fs::path(VELOMARK_COMMAND).wstring();
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  const std::pair<const wchar_t*, std::string> strings[] = {{L"OriginalFilename", "velomark.exe"},
                                                            {L"FileVersion", "1.0.0.1"},
                                                            {L"CompanyName", VELOMARK_COMPANY_NAME},
                                                            {L"LegalCopyright", VELOMARK_COPYRIGHT}};
  for (const auto& [key, value] : strings) {
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
    ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(fs::path(text).string(), value);
  }
}

TEST(VelomarkExe, ItsManifestIsLongPathAware) {
  const HMODULE exe = ::LoadLibraryExW(fs::path(VELOMARK_COMMAND).make_preferred().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  const HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(exe, found)));
  const std::string manifest(text, ::SizeofResource(exe, found));
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  ::FreeLibrary(exe);
}

TEST(VelomarkExe, TheExampleGivesTheNativeResult) {
  TempDir scratch;
  const fs::path example = scratch.path() / "example";
  testing::CopyExample(example);
  Result r = Velomark(example, {});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_EQ(testing::DifferencesFromExpected(example), std::vector<std::string>{});
}

// Spelt as the C runtime's tools and people spell paths: the project and its PATHs in another
// case, "\\?\", "/", "." and "..", the drive in lower case, a database written by a Windows
// toolchain in mixed case whose objects (the scanned sources' own) hold every ID. Each gives the
// native command's files and map byte for byte, and a run spelt plainly afterwards changes nothing.
TEST(VelomarkExe, EverySpellingOfTheExampleGivesTheNativeResult) {
  struct Case {
    const char* what;
    bool inProject;  // run from the project's folder, else from the one above
    std::vector<std::string> (*args)(const std::string& dir);
  };
  const Case cases[] = {
      {"the project in upper case", false,
       [](const std::string& d) {
         return std::vector<std::string>{"--project-dir", Upper(d)};
       }},
      {"the project through \\\\?\\", false,
       [](const std::string& d) {
         return std::vector<std::string>{"--project-dir", "\\\\?\\" + d};
       }},
      {"the project with / and a lower-case drive", false,
       [](const std::string& d) {
         return std::vector<std::string>{"--project-dir", LowerDrive(fs::path(d).generic_string()) + "/"};
       }},
      {"the project through . and ..", false,
       [](const std::string& d) {
         return std::vector<std::string>{"--project-dir", d + "\\src\\..\\.\\"};
       }},
      {"PATHs in another case", true,
       [](const std::string&) {
         return std::vector<std::string>{"SRC", "Include"};
       }},
      {"PATHs through \\\\?\\ and /", true,
       [](const std::string& d) {
         return std::vector<std::string>{"\\\\?\\" + d + "\\src", fs::path(d).generic_string() + "/include/"};
       }},
      {"files and folders named in another case", true,
       [](const std::string&) {
         return std::vector<std::string>{"src\\MAIN.C", "SRC", "INCLUDE\\Board.H", "include"};
       }},
      {"a database in mixed case", true,
       [](const std::string& d) {
         return std::vector<std::string>{"-p", Upper(d) + "\\..\\Build"};
       }},
  };
  velomark::testing::CoffBuilder holdsAll(20);
  for (int id = 0; id < 128; ++id) {
    holdsAll.SymbolInTable("__LOG_" + std::to_string(id), holdsAll.external_class());
    if (id >= 64) holdsAll.SymbolInTable("__TRACE_" + std::to_string(id), holdsAll.external_class());
  }
  for (const Case& c : cases) {
    TempDir scratch;
    const fs::path example = scratch.path() / "example";
    testing::CopyExample(example);
    // The database a Windows build of the example writes, beside it: every source in another case.
    const fs::path build = scratch.path() / "build";
    fs::create_directories(build / "obj");
    std::string entries;
    for (const auto& entry : fs::directory_iterator(example / "src")) {
      const std::string name = entry.path().filename().string(), object = "OBJ\\" + Upper(name) + ".o";
      WriteText(build / "obj" / (name + ".o"), holdsAll.Build());
      entries += std::string(entries.empty() ? "" : ",\n") + "{\"directory\": \"" + Escaped(Upper(build.string())) +
                 "\", \"file\": \"..\\\\EXAMPLE\\\\SRC\\\\" + Upper(name) +
                 "\", \"command\": \"C:\\\\MinGW\\\\bin\\\\gcc.exe -c ..\\\\Example\\\\Src\\\\" + name + " -o " +
                 Escaped(object) + "\"}";
    }
    WriteText(build / "compile_commands.json", "[" + entries + "]\n");
    Result r = Velomark(c.inProject ? example : scratch.path(), c.args(example.string()));
    EXPECT_EQ(r.status, 0u) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(testing::DifferencesFromExpected(example), std::vector<std::string>{}) << c.what << "\n" << r.out;
    if (r.status != 0) continue;
    Result again = Velomark(example, {"-p", build.string()});
    EXPECT_EQ(again.status, 0u) << c.what << "\n" << again.out << again.err;
    EXPECT_NE(again.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << c.what << "\n" << again.out;
    EXPECT_EQ(testing::DifferencesFromExpected(example), std::vector<std::string>{}) << c.what;
  }
}

// Named from a folder spelt in another case, the project is the same one, and a map whose names
// are spelt in another case than the files' is rebuilt with the files' own, under its own name.
TEST(VelomarkExe, AMapAndAFolderInAnotherCaseNameTheSameFiles) {
  TempDir scratch;
  const fs::path example = scratch.path() / "example";
  testing::CopyExample(example);
  ASSERT_EQ(Velomark(example, {}).status, 0u);
  const fs::path mapFile = example / "velomark-ids.json";
  std::string map = ReadText(mapFile);
  for (std::size_t at = map.find("\"file\": \"src/"); at != std::string::npos; at = map.find("\"file\": \"src/", at))
    map.replace(at, 13, "\"file\": \"SRC/");
  WriteText(mapFile, map);
  Result r = Velomark(fs::path(Upper(example.string())) / "SRC", {"--map", "..\\VELOMARK-IDS.JSON"});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << r.out;
  // Rewritten under the name it had.
  EXPECT_EQ(testing::DifferencesFromExpected(example), std::vector<std::string>{});
}

// Names that no ANSI code page holds, a folder among them: the native command's files and map,
// and PATHs in another case of those names (Windows' own case mapping, not ASCII's) are the
// same files.
TEST(VelomarkExe, UnicodeNamesGiveTheNativeResult) {
  TempDir scratch;
  const fs::path project = scratch.path() / "names";
  testing::CopyProject(testing::UnicodeNames(), project);
  Result r = Velomark(project, {});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_EQ(testing::DifferencesFromExpected(testing::UnicodeNames(), project), std::vector<std::string>{}) << r.out;
  EXPECT_NE(r.out.find(Found(project / PathFromUtf8("\xF0\x9F\x98\x80.c"))), std::string::npos) << r.out;
  Result again = Velomark(project, {"DIR\xD0\x96", "\xEF\xBC\xA1.C", "--header", "CAF\xC3\x89.H"});
  EXPECT_EQ(again.status, 0u) << again.out << again.err;
  EXPECT_NE(again.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << again.out;
  EXPECT_EQ(testing::DifferencesFromExpected(testing::UnicodeNames(), project), std::vector<std::string>{});
}

// The journal's and the run record's names are UTF-8 too: a backup of the user's own beside a
// name beyond the code pages is kept, and --restore exchanges such a file with its backup.
TEST(VelomarkExe, BackupsOfNamesBeyondTheCodePagesAreKeptAndRestored) {
  Project p;
  const std::string name = "\xD0\xB6\xE4\xB8\xAD.c";
  p.Write(name, "__TRACE(0);\n");
  p.Write(name + ".bak", "mine\n");
  Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_TRUE(MatchesIds(p.Read(name), "__TRACE(@T);\n"));
  EXPECT_EQ(p.Read(name + ".bak"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read(name + ".bak.1"), "mine\n");
  const std::string numbered = p.Read(name);
  Result restored = Velomark(p.root(), {"--restore", name});
  ASSERT_EQ(restored.status, 0u) << restored.out << restored.err;
  EXPECT_EQ(p.Read(name), "__TRACE(0);\n");
  EXPECT_EQ(p.Read(name + ".bak"), numbered);
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
}

// --exclude ignores case as Windows does, beyond ASCII too.
TEST(VelomarkExe, ExclusionsIgnoreCase) {
  Project p;
  const char* left[] = {"src/a.c", "src/b.c", "src/\xD0\xB6.c", "gen/t.c"};
  for (const char* file : left) p.Write(file, "__TRACE(0);\n");
  p.Write("keep/k.c", "__TRACE(0);\n");
  Result r =
      Velomark(p.root(), {"--exclude", "A.C", "--exclude", "SRC/B*", "--exclude", "\xD0\x96.C", "--exclude", "GEN"});
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  for (const char* file : left) EXPECT_EQ(p.Read(file), "__TRACE(0);\n") << file;
  EXPECT_TRUE(MatchesIds(p.Read("keep/k.c"), "__TRACE(@T);\n"));
}

// A name is UTF-16, which the map spells as UTF-8: a surrogate without its pair as the three bytes
// UTF-8 gives any other code point, so that every name comes back as it was.
TEST(WindowsPaths, EveryNameHasItsUtf8) {
  EXPECT_EQ(Utf8(L"caf\u00e9"), "caf\xC3\xA9");
  EXPECT_EQ(Utf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8(L"s\xD800.c"), "s\xED\xA0\x80.c");
  EXPECT_EQ(Utf8(L"\xDC00\xD800"), "\xED\xB0\x80\xED\xA0\x80");
  for (const std::wstring name : {L"caf\u00e9.c", L"s\xD800.c", L"\xDC00x", L"x\xDBFF", L"\U0001F600.c", L"a/b\\c"})
    EXPECT_EQ(PathFromUtf8(Utf8(name)), name);
  // Bytes that no name gives, from a map written elsewhere, name no file here.
  EXPECT_EQ(PathFromUtf8("caf\xE9.c"), L"caf\xFFFD.c");
}

// A name beyond ASCII: what the map gives its file is kept by a run that does not scan it. (Wine
// creates no name with a surrogate without its pair; its spelling is tested above.)
TEST(VelomarkExe, ANameBeyondAsciiSurvivesTheMap) {
  Project p;
  WriteText(p.root() / L"caf\u00e9.c", "__TRACE(0); __TRACE(0);\n");
  Result first = Velomark(p.root(), {});
  ASSERT_EQ(first.status, 0u) << first.out << first.err;
  const std::string map = p.Read("velomark-ids.json");
  const std::string entry = "\"file\": \"caf\xC3\xA9.c\", \"text\"";
  ASSERT_NE(map.find(entry), std::string::npos) << map;
  p.Write("new.c", "__TRACE(0);\n");
  Result one = Velomark(p.root(), {"--exclude", "caf*.c", "new.c"});
  ASSERT_EQ(one.status, 0u) << one.out << one.err;
  const std::string now = p.Read("velomark-ids.json");
  // Each of its elements, both lines, is still there.
  for (std::size_t at = map.find("    {"); at != std::string::npos; at = map.find("    {", at + 1)) {
    const std::string element = map.substr(at, map.find('}', at) - at);
    if (element.find(entry) == std::string::npos) continue;
    EXPECT_NE(now.find(element), std::string::npos) << element << "\n" << now;
  }
}

TEST(WindowsPaths, DrivesAndSharesAreRootsOfTheirOwn) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"c:/proj/./src/../a.c", "C:\\proj\\a.c"},
      {"C:\\proj\\src\\", "C:\\proj\\src"},
      {"d:\\", "D:\\"},
      {"\\\\server\\share\\proj/src\\", "\\\\server\\share\\proj\\src"},
      {"\\\\?\\c:\\proj\\src\\..\\a.c", "C:\\proj\\a.c"},
      {"//?/C:/proj/a.c", "C:\\proj\\a.c"},
      {"\\\\.\\d:\\x", "D:\\x"},
      {"\\\\?\\UNC\\server\\share\\proj\\", "\\\\server\\share\\proj"},
      {"\\\\?\\unc/server/share/proj", "\\\\server\\share\\proj"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteNormal(c.path).string(), c.normal) << c.path;
  EXPECT_EQ(LocationOf("\\\\server\\share\\proj\\src\\a.c", "\\\\server\\share\\proj"), "src/a.c");
  EXPECT_EQ(LocationOf("\\\\server\\other\\a.c", "\\\\server\\share\\proj"), "\\\\server\\other\\a.c");
  EXPECT_EQ(LocationOf("D:\\lib\\a.c", "C:\\proj"), "D:\\lib\\a.c");
}

// The folders' own spelling of what exists, by Windows' case mapping (not ASCII's), a short name
// made long; what does not exist stays as given.
TEST(WindowsPaths, DiskSpellingIsTheFoldersOwn) {
  TempDir scratch;
  const fs::path root = scratch.path();
  fs::create_directories(root / L"Mixed" / L"\u0416\u0443\u043a");
  WriteText(root / L"Mixed" / L"\u0416\u0443\u043a" / L"\u0401\u0436.c", "");
  const std::wstring disk = (root / L"Mixed" / L"\u0416\u0443\u043a" / L"\u0401\u0436.c").native();
  EXPECT_EQ(DiskSpelling((root / L"MIXED" / L"\u0436\u0443\u041a" / L"\u0451\u0416.C").native()), disk);
  EXPECT_EQ(DiskSpelling((root / L"mixed" / L"\u0416\u0443\u043a" / L"NEW" / L"x.C").native()),
            (root / L"Mixed" / L"\u0416\u0443\u043a" / L"NEW" / L"x.C").native());
  EXPECT_EQ(DiskSpelling(L"\\\\Server\\SHARE\\Proj\\a.c"), L"\\\\server\\share\\Proj\\a.c");
  // Only the parts from the offset on are looked up.
  const std::wstring known = (root / L"Mixed").native();
  EXPECT_EQ(DiskSpelling(known + L"\\\u0436\u0423\u041A", known.size() + 1), known + L"\\\u0416\u0443\u043a");
  wchar_t shortName[MAX_PATH];
  if (::GetShortPathNameW(disk.c_str(), shortName, MAX_PATH) && shortName != disk) {
    EXPECT_EQ(DiskSpelling(SystemNormal(shortName).native()), disk) << shortName;
  }
  for (auto [a, b, same] : {std::tuple{L'a', L'A', true},
                            {L'\u0436', L'\u0416', true},
                            {L'\u00e9', L'\u00c9', true},
                            {L'a', L'b', false},
                            {L'[', L'{', false},
                            {L'\u00df', L'S', false}})
    EXPECT_EQ(SameNameCharacter(a, b), same) << static_cast<unsigned>(a) << " " << static_cast<unsigned>(b);
}

}  // namespace
}  // namespace velomark::cli
