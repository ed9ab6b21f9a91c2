// Running another program, without a shell, and taking what it prints.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velomark {

struct ProgramRun {
  bool started = false;   // false: it could not be run at all (not installed, say)
  int status = -1;        // its exit status; -1 when it did not exit by itself
  bool timedOut = false;  // it was stopped: its time was up, or the programs were abandoned
  std::string out;        // all of its standard output
  std::string err;        // all of its standard error
};

// Runs `argv[0]`, looked for in PATH, with an empty standard input, the variables named in
// `unset` taken out of its environment and the "NAME=value" of `set` put in; waits for it, for
// `seconds` at most: then it gets SIGTERM, and SIGKILL if it has not ended a moment later.
// Never started on Windows, where the command runs no other program yet.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set, int seconds);

// Stops every program that runs now as if its time were up, and starts none after: for a run
// that is about to fail while a program it no longer needs may be waiting on something.
void AbandonPrograms();

// A program that stays running while the command asks it one question after another (git's batch
// reader): what is written goes to its standard input, its standard output is read as it comes,
// and its standard error is dropped. Started as RunProgram starts one; never on Windows. Every
// call is false once the program has gone or a read or write failed, and stays so. A read or a
// write that waits `seconds` stops the program as RunProgram would (timedOut()).
class ProgramSession {
 public:
  ProgramSession(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                 const std::vector<std::string>& set, int seconds);
  // Closes its input and output and waits for it.
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  bool started() const { return running_ != nullptr; }
  // Whether it was stopped because a read or a write waited too long, or the programs were abandoned.
  bool timedOut() const;
  bool Write(std::string_view bytes);
  // Up to the next line end, which is not kept.
  bool ReadLine(std::string& line);
  // Exactly `size` bytes; with `into` null, read and let go.
  bool Read(std::size_t size, std::string* into);

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace velomark
