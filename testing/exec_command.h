// For tests that start a command themselves (POSIX): the child's side of fork.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace velomark::testing {

// Adds each "NAME=value" of `env` to the environment and runs `command` with `args`; only returns
// into _exit when the command cannot be run.
[[noreturn]] inline void ExecCommand(const char* command, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}) {
  for (const std::string& setting : env) putenv(strdup(setting.c_str()));
  std::vector<char*> argv{const_cast<char*>(command)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(command, argv.data());
  _exit(127);
}

struct CommandResult {
  int status;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// Runs `command` in `cwd` with `env` added to the environment, its standard input the file
// `input` where one is named; what it printed.
inline CommandResult RunIn(const char* command, const std::filesystem::path& cwd, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& input = "") {
  TempDir capture;
  const std::string out = capture.file("out"), err = capture.file("err");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (!input.empty()) {
      int in = open(input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(127);
    }
    // A run that hangs ends in failure, however slow the machine.
    alarm(300);
    ExecCommand(command, args, env);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace velomark::testing
