// A problem with what the command was given: reported on one line of standard error, exit status 2.
// A warning is a line there too, and the run goes on.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace velomark {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// A run that cannot go on safely (a file that cannot be read, a journal that cannot be healed):
// one line of standard error, exit status 1, and nothing more is written.
class RunFailure : public std::runtime_error {
 public:
  explicit RunFailure(const std::string& message) : std::runtime_error(message) {}
};

inline void Warn(const std::string& text) { std::fprintf(stderr, "velomark: warning: %s\n", text.c_str()); }

}  // namespace velomark
