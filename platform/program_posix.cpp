// Other programs on POSIX: posix_spawnp, with both of their outputs read through pipes at once, or
// one kept running and asked through pipes to its input and from its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/program.h"

extern char** environ;

namespace velomark {
namespace {

// The environment as the program is to see it.
std::vector<std::string> EnvironmentFor(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
  std::vector<std::string> env;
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
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Reads both pipes to their ends; a program that fills one while the other is read must not stall.
void ReadBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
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

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set) {
  ProgramRun run;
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
    ReadBoth(out[0], err[0], run.out, run.err);
    run.status = WaitFor(pid);
  }
  close(out[0]);
  close(err[0]);
  return run;
}

struct ProgramSession::Running {
  pid_t pid = -1;
  int in = -1, out = -1;
  bool failed = false;
  std::string buffer;  // read from `out` and not yet taken
  std::size_t at = 0;

  // More of the output into `buffer`; false at its end.
  bool Fill() {
    if (at == buffer.size()) {
      buffer.clear();
      at = 0;
    }
    char bytes[65536];
    for (;;) {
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
                               const std::vector<std::string>& set) {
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
  running_ = std::move(running);
}

ProgramSession::~ProgramSession() {
  if (!running_) return;
  // Without its input the program ends; without its output, one still writing ends by SIGPIPE.
  close(running_->in);
  close(running_->out);
  WaitFor(running_->pid);
}

bool ProgramSession::Write(std::string_view bytes) {
  if (!running_ || running_->failed) return false;
  while (!bytes.empty()) {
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

}  // namespace velomark
