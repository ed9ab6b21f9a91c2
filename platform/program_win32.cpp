// Other programs on Windows: none is run, so what would need one does without.
#include "platform/program.h"

namespace velomark {

ProgramRun RunProgram(const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&,
                      int) {
  return {};
}

void AbandonPrograms() {}

struct ProgramSession::Running {};

ProgramSession::ProgramSession(const std::vector<std::string>&, const std::vector<std::string>&,
                               const std::vector<std::string>&, int) {}
ProgramSession::~ProgramSession() = default;
bool ProgramSession::Write(std::string_view) { return false; }
bool ProgramSession::ReadLine(std::string&) { return false; }
bool ProgramSession::Read(std::size_t, std::string*) { return false; }
bool ProgramSession::timedOut() const { return false; }

}  // namespace velomark
