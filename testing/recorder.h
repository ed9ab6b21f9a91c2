// An observer of a step that keeps everything the step says, for tests to compare.
#pragma once

#include <string>

#include "base/step_file.h"

namespace velomark::testing {

class Recorder final : public StepObserver {
 public:
  void WriteOutput(const char* text) override { said += text; }
  std::string said;
};

}  // namespace velomark::testing
