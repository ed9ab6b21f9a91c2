// For tests that start a command themselves (POSIX): the child's side of fork.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace velomark::testing
