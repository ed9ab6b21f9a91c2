// What git ignores in a work tree: git's own answer, asked without a shell, with nothing of the
// repository's that could make it run a program.
#include "project/git_ignores.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/command_error.h"
#include "platform/program.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

// Git finds its repository from the folder it is run in, as the command found the work tree:
// variables that would send it to another repository or index (a hook sets some) are taken away.
const std::vector<std::string> kUnset = {"GIT_LITERAL_PATHSPECS",
                                         "GIT_DIR",
                                         "GIT_WORK_TREE",
                                         "GIT_INDEX_FILE",
                                         "GIT_COMMON_DIR",
                                         "GIT_OBJECT_DIRECTORY",
                                         "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                         "GIT_NAMESPACE",
                                         "GIT_PREFIX",
                                         "GIT_GLOB_PATHSPECS",
                                         "GIT_NOGLOB_PATHSPECS",
                                         "GIT_ICASE_PATHSPECS",
                                         "GIT_PAGER",
                                         "PAGER"};
// Paths are asked about literally; nothing waits on a terminal, takes a lock or fetches a missing
// object (a partial clone's remote is a program the repository names).
const std::vector<std::string> kSet = {"GIT_LITERAL_PATHSPECS=1", "GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0",
                                       "GIT_NO_LAZY_FETCH=1"};
// check-ignore takes paths, not pathspecs, and refuses to be told to read them literally.
const std::vector<std::string> kSetForPaths = {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "GIT_NO_LAZY_FETCH=1"};

// git with the options every call takes. core.fsmonitor is a program a repository's config can name
// that these commands would run (or a daemon they would start); a fetch, which a partial clone makes
// for a missing object, would run the remote's upload-pack as the config names it. Older git knows no
// GIT_NO_LAZY_FETCH, and no protocol is allowed for it.
constexpr std::size_t kSubcommand = 8;  // where Git puts the first of its `args`
std::vector<std::string> Git(const fs::path& folder, std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {"git", "--no-pager",           "-c", "core.fsmonitor=false",
                                   "-c",  "protocol.allow=never", "-C", folder.string()};
  argv.insert(argv.end(), args);
  return argv;
}

// How long one call of git may take: VELOMARK_GIT_TIMEOUT seconds where that is a whole number
// above 0. A call that blocks (on a FIFO that its config names, say) must not hold a build for ever.
int GitSeconds() {
  constexpr int kDefault = 60;
  const char* text = std::getenv("VELOMARK_GIT_TIMEOUT");
  if (!text || !*text) return kDefault;
  int seconds = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, seconds);
  return error == std::errc() && at == end && seconds > 0 ? seconds : kDefault;
}

// git as Git gives its `argv`, given its time: the run cannot do without its answer, so git that
// does not answer in time ends the run.
ProgramRun RunArgv(const std::vector<std::string>& argv, const std::vector<std::string>& set) {
  const int seconds = GitSeconds();
  ProgramRun run = RunProgram(argv, kUnset, set, seconds);
  if (run.timedOut)
    throw RunFailure("git " + argv[kSubcommand] + " did not answer within " + std::to_string(seconds) +
                     (seconds == 1 ? " second" : " seconds") +
                     " and was stopped; VELOMARK_GIT_TIMEOUT sets how long it may take");
  return run;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The lines of a NUL- or LF-separated answer.
std::vector<std::string> Split(const std::string& text, char end) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    if (next > at) parts.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What git said when it failed.
GitIgnored Failed(const ProgramRun& run) {
  GitIgnored answer;
  answer.result = GitIgnored::Result::kFailed;
  answer.problem = FirstLine(run.err);
  if (answer.problem.empty()) answer.problem = "exit status " + std::to_string(run.status);
  return answer;
}

}  // namespace

ProgramRun RunGit(const fs::path& folder, std::initializer_list<std::string> args) {
  return RunArgv(Git(folder, args), kSet);
}

ProgramRun RunGit(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = Git(folder, {});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv, kSet);
}

std::unique_ptr<ProgramSession> StartGit(const fs::path& folder, std::initializer_list<std::string> args) {
  return std::make_unique<ProgramSession>(Git(folder, args), kUnset, kSet, GitSeconds());
}

std::optional<fs::path> GitWorkTreeOf(const fs::path& dir) {
  std::error_code ec;
  for (fs::path d = dir;; d = d.parent_path()) {
    if (fs::exists(fs::symlink_status(d / ".git", ec))) return d;
    if (d == d.parent_path()) return std::nullopt;
  }
}

void RefuseRuleFilesThatAreNoFiles(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || fs::is_regular_file(status)) continue;
    AbandonPrograms();
    throw RunFailure(file.string() +
                     " is not a regular file, and git, which reads ignore rules there, would wait on it; remove it");
  }
}

// Asked from the top, with the folder's files named below its path there. ls-files fails in a
// folder that lies in one it ignores, so that is asked first. The rules of the folders down to it
// and the repository's own are looked at first, since git would wait on any that is a FIFO.
GitIgnored AskGitIgnored(const fs::path& top, const fs::path& folder, const std::vector<std::string>& paths) {
  std::vector<fs::path> rules = {top / ".git/info/exclude"};
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    rules.push_back(dir / ".gitignore");
    if (dir == top || dir == dir.parent_path()) break;
  }
  RefuseRuleFilesThatAreNoFiles(rules);
  std::string prefix = folder.lexically_relative(top).generic_string();
  if (prefix == ".") prefix.clear();
  GitIgnored answer;
  if (!prefix.empty()) {
    const ProgramRun check = RunArgv(Git(top, {"check-ignore", "-q", "--", prefix}), kSetForPaths);
    if (!check.started) return answer;
    if (check.status != 0 && check.status != 1) return Failed(check);
    if (check.status == 0) {
      answer.result = GitIgnored::Result::kAnswered;
      answer.folderIgnored = true;
      return answer;
    }
    prefix += '/';
  }
  std::vector<std::string> argv =
      Git(top, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory", "--"});
  if (paths.empty() && !prefix.empty()) argv.push_back(prefix);
  for (const std::string& path : paths) argv.push_back(prefix + path);
  const ProgramRun run = RunArgv(argv, kSet);
  if (!run.started) return answer;
  if (run.status != 0) return Failed(run);
  answer.result = GitIgnored::Result::kAnswered;
  for (std::string& entry : Split(run.out, '\0'))
    if (entry.compare(0, prefix.size(), prefix) == 0 && entry.size() > prefix.size())
      answer.entries.push_back(entry.substr(prefix.size()));
  return answer;
}

std::optional<std::vector<fs::path>> GitRuleFiles(const fs::path& top) {
  const fs::path& folder = top;
  const ProgramRun dirs =
      RunArgv(Git(folder, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}), kSet);
  const std::vector<std::string> lines = Split(dirs.out, '\n');
  if (!dirs.started || dirs.status != 0 || lines.size() != 2) return std::nullopt;
  const fs::path gitDir = lines[0], commonDir = lines[1];
  std::vector<fs::path> files = {gitDir / "index", commonDir / "info/exclude", commonDir / "config",
                                 gitDir / "config.worktree"};
  // Where git looks for its user's and system's config, and the excludes file it names or the
  // one it reads by default.
  const std::string home = Variable("HOME"), xdg = Variable("XDG_CONFIG_HOME"), global = Variable("GIT_CONFIG_GLOBAL");
  const fs::path config = xdg.empty() ? fs::path(home) / ".config" : fs::path(xdg);
  if (!global.empty()) {
    files.push_back(global);
  } else {
    files.push_back(config / "git/config");
    files.push_back(fs::path(home) / ".gitconfig");
  }
  const std::string system = Variable("GIT_CONFIG_SYSTEM");
  files.push_back(system.empty() ? fs::path("/etc/gitconfig") : fs::path(system));
  const ProgramRun excludes = RunArgv(Git(folder, {"config", "-z", "--path", "--get", "core.excludesFile"}), kSet);
  if (!excludes.started || (excludes.status != 0 && excludes.status != 1)) return std::nullopt;
  const std::vector<std::string> named = Split(excludes.out, '\0');
  files.push_back(named.empty() ? config / "git/ignore" : folder / named.back());
  return files;
}

std::string GitEnvironment() {
  std::string text;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM",
                           "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CEILING_DIRECTORIES"})
    text += std::string(name) + "=" + Variable(name) + '\n';
  return text;
}

IgnoredEntries::IgnoredEntries(std::vector<std::string> entries) : entries_(std::move(entries)) {
  for (const std::string& entry : entries_) {
    if (entry.empty()) continue;
    if (entry.back() == '/')
      folders_.insert(std::string_view(entry).substr(0, entry.size() - 1));
    else
      files_.insert(entry);
  }
}

bool IgnoredEntries::Covers(std::string_view location) const {
  if (files_.count(location)) return true;
  if (folders_.empty()) return false;
  for (std::size_t slash = location.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = location.rfind('/', slash - 1)) {
    if (folders_.count(location.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace velomark::project
