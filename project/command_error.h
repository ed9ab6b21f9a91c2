// A problem with what the command was given: reported on one line of standard error, exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace velomark::project {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velomark::project
