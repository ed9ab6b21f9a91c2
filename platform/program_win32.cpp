// Other programs on Windows: none is run, so what would need one does without.
#include "platform/program.h"

namespace velomark {

ProgramRun RunProgram(const std::vector<std::string>&, const std::vector<std::string>&,
                      const std::vector<std::string>&) {
  return {};
}

}  // namespace velomark
