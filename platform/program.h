// Running another program, without a shell, and taking what it prints.
#pragma once

#include <string>
#include <vector>

namespace velomark {

struct ProgramRun {
  bool started = false;  // false: it could not be run at all (not installed, say)
  int status = -1;       // its exit status; -1 when it did not exit by itself
  std::string out;       // all of its standard output
  std::string err;       // all of its standard error
};

// Runs `argv[0]`, looked for in PATH, with an empty standard input, the variables named in
// `unset` taken out of its environment and the "NAME=value" of `set` put in; waits for it.
// Never started on Windows, where the command runs no other program yet.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set);

}  // namespace velomark
