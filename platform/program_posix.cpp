// Other programs on POSIX: posix_spawnp, with both of their outputs read through pipes at once, or
// one kept running and asked through pipes to its input and from its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/program.h"

extern char** environ;

namespace velomark {
namespace {

// The environment as the program is to see it.
std::vector<std::string> EnvironmentFor(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
  std::vector<std::string> env;
  // The '=' must follow the name at once, so "PATH" does not match "PATHS=x". With `withValue` the
  // names come as "NAME=value" and are cut at their first '='.
  auto named = [](const std::string& setting, const std::vector<std::string>& names, bool withValue) {
    for (const std::string& name : names) {
      const std::string key = withValue ? name.substr(0, name.find('=')) : name;
      if (setting.size() > key.size() && setting.compare(0, key.size(), key) == 0 && setting[key.size()] == '=')
        return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string setting = *e;
    if (!named(setting, unset, false) && !named(setting, set, true)) env.push_back(std::move(setting));
  }
  // Inherited settings of these names were dropped above, so the new value does not compete with
  // an old one. A name in both lists ends up set.
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

using Clock = std::chrono::steady_clock;

std::atomic<bool> abandoned{false};

// How long a program sent SIGTERM has to end before SIGKILL, and how long its pipes are read
// after that (a program it started may hold them); how often a wait looks whether it is abandoned.
constexpr Clock::duration kGrace = std::chrono::seconds(2);
constexpr Clock::duration kLook = std::chrono::milliseconds(100);

// Waits in poll for `fds` until `deadline`, looking now and then whether the programs are
// abandoned; false when the time is up (or they are) first.
bool PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || abandoned) return false;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline - now, kLook)).count();
    const int ready = poll(fds, count, static_cast<int>(std::max<decltype(ms)>(ms, 1)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Ends a program whose time is up: SIGTERM, then SIGKILL if it has not ended within the grace.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  const Clock::time_point deadline = Clock::now() + kGrace;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    if (Clock::now() >= deadline) break;
    poll(nullptr, 0, 10);
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads both pipes to their ends, until `deadline`; a program that fills one while the other is
// read must not stall. False when the time ran out first (or the programs were abandoned).
bool ReadBoth(int outFd, int errFd, Clock::time_point deadline, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (!PollUntil(fds, 2, deadline)) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

namespace {

// Starts `argv` with `in`, `out` and `err` as its standard streams, /dev/null where one is -1.
bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
           const std::vector<std::string>& set, int in, int out, int err, pid_t& pid) {
  std::vector<std::string> env = EnvironmentFor(unset, set);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[3] = {in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] >= 0)
      posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
    else
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The command ignores SIGPIPE for itself; the program gets the usual signals back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a program whose output has ended, until `deadline` (it may still run); stopped then.
int WaitUntil(pid_t pid, Clock::time_point deadline, bool& timedOut) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline || abandoned) {
      timedOut = true;
      Stop(pid);
      return -1;
    }
    poll(nullptr, 0, 10);
  }
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set, int seconds) {
  ProgramRun run;
  if (abandoned) {
    run.timedOut = true;
    return run;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  pid_t pid = -1;
  const bool spawned = Spawn(argv, unset, set, -1, out[1], err[1], pid);
  close(out[1]);
  close(err[1]);
  if (spawned) {
    run.started = true;
    if (ReadBoth(out[0], err[0], deadline, run.out, run.err)) {
      run.status = WaitUntil(pid, deadline, run.timedOut);
    } else {
      run.timedOut = true;
      Stop(pid);
    }
  }
  close(out[0]);
  close(err[0]);
  return run;
}

struct ProgramSession::Running {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::chrono::seconds seconds{0};  // for each answer
  bool failed = false, timedOut = false;
  std::string buffer;  // read from `out` and not yet taken
  std::size_t at = 0;

  // Waits until `fd` is ready for `events`, for the program's time at most: then it is stopped.
  bool Ready(int fd, short events) {
    pollfd ready = {fd, events, 0};
    if (PollUntil(&ready, 1, Clock::now() + seconds)) return true;
    failed = timedOut = true;
    Stop(pid);
    pid = -1;
    return false;
  }

  // More of the output into `buffer`; false at its end.
  bool Fill() {
    if (at == buffer.size()) {
      buffer.clear();
      at = 0;
    }
    char bytes[65536];
    for (;;) {
      if (!Ready(out, POLLIN)) return false;
      const ssize_t n = read(out, bytes, sizeof bytes);
      if (n > 0) {
        buffer.append(bytes, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      failed = true;
      return false;
    }
  }
};

ProgramSession::ProgramSession(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                               const std::vector<std::string>& set, int seconds) {
  if (abandoned) return;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  auto running = std::make_unique<Running>();
  const bool spawned = Spawn(argv, unset, set, in[0], out[1], -1, running->pid);
  close(in[0]);
  close(out[1]);
  if (!spawned) {
    close(in[1]);
    close(out[0]);
    return;
  }
  running->in = in[1];
  running->out = out[0];
  running->seconds = std::chrono::seconds(seconds);
  running_ = std::move(running);
}

ProgramSession::~ProgramSession() {
  if (!running_) return;
  // Without its input the program ends; without its output, one still writing ends by SIGPIPE.
  close(running_->in);
  close(running_->out);
  if (running_->pid >= 0) WaitFor(running_->pid);
}

bool ProgramSession::Write(std::string_view bytes) {
  if (!running_ || running_->failed) return false;
  while (!bytes.empty()) {
    if (!running_->Ready(running_->in, POLLOUT)) return false;
    const ssize_t n = write(running_->in, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      running_->failed = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ProgramSession::ReadLine(std::string& line) {
  line.clear();
  if (!running_ || running_->failed) return false;
  Running& r = *running_;
  for (;;) {
    const std::size_t end = r.buffer.find('\n', r.at);
    if (end != std::string::npos) {
      line.append(r.buffer, r.at, end - r.at);
      r.at = end + 1;
      return true;
    }
    line.append(r.buffer, r.at, std::string::npos);
    r.at = r.buffer.size();
    if (!r.Fill()) return false;
  }
}

bool ProgramSession::Read(std::size_t size, std::string* into) {
  if (into) into->clear();
  if (!running_ || running_->failed) return false;
  Running& r = *running_;
  while (size > 0) {
    if (r.at == r.buffer.size() && !r.Fill()) return false;
    const std::size_t take = std::min(size, r.buffer.size() - r.at);
    if (into) into->append(r.buffer, r.at, take);
    r.at += take;
    size -= take;
  }
  return true;
}

bool ProgramSession::timedOut() const { return running_ && running_->timedOut; }

void AbandonPrograms() { abandoned = true; }

}  // namespace velomark
