// What git ignores in a work tree: git's own answer, asked without a shell, with nothing of the
// repository's that could make it run a program.
#include "project/git_ignores.h"

#include <cstdlib>
#include <system_error>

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
std::vector<std::string> Git(const fs::path& folder, std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {"git", "--no-pager",           "-c", "core.fsmonitor=false",
                                   "-c",  "protocol.allow=never", "-C", folder.string()};
  argv.insert(argv.end(), args);
  return argv;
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
  return RunProgram(Git(folder, args), kUnset, kSet);
}

ProgramRun RunGit(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = Git(folder, {});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, kUnset, kSet);
}

std::unique_ptr<ProgramSession> StartGit(const fs::path& folder, std::initializer_list<std::string> args) {
  return std::make_unique<ProgramSession>(Git(folder, args), kUnset, kSet);
}

std::optional<fs::path> GitWorkTreeOf(const fs::path& dir) {
  std::error_code ec;
  for (fs::path d = dir;; d = d.parent_path()) {
    if (fs::exists(fs::symlink_status(d / ".git", ec))) return d;
    if (d == d.parent_path()) return std::nullopt;
  }
}

// Asked from the top, with the folder's files named below its path there. ls-files fails in a
// folder that lies in one it ignores, so that is asked first.
GitIgnored AskGitIgnored(const fs::path& top, const fs::path& folder, const std::vector<std::string>& paths) {
  std::string prefix = folder.lexically_relative(top).generic_string();
  if (prefix == ".") prefix.clear();
  GitIgnored answer;
  if (!prefix.empty()) {
    const ProgramRun check = RunProgram(Git(top, {"check-ignore", "-q", "--", prefix}), kUnset, kSetForPaths);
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
  const ProgramRun run = RunProgram(argv, kUnset, kSet);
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
      RunProgram(Git(folder, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}), kUnset, kSet);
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
  const ProgramRun excludes =
      RunProgram(Git(folder, {"config", "-z", "--path", "--get", "core.excludesFile"}), kUnset, kSet);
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
