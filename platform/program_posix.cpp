// Other programs on POSIX: posix_spawnp, with both of their outputs read through pipes at once.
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
      // A closed write end may report POLLHUP without POLLIN; it must still be read, both for
      // remaining bytes and for the 0 that marks the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error retires this pipe: poll skips negative descriptors. An
        // interrupted read leaves it in place for the next round.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
                      const std::vector<std::string>& set) {
  ProgramRun run;
  int out[2], err[2];
  // With O_CLOEXEC the program does not inherit these four descriptors; the copies that dup2 makes
  // as its 1 and 2 lack the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  std::vector<std::string> env = EnvironmentFor(unset, set);
  std::vector<char*> args, envp;
  // These arrays only borrow the text of `argv` and `env`, which must stay unchanged until the
  // spawn returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The command ignores SIGPIPE for itself; the program gets the usual signals back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The write ends must be closed here before reading: while this process held them, the pipes
  // would never reach their end and ReadBoth would not return.
  close(out[1]);
  close(err[1]);
  if (spawned == 0) {
    run.started = true;
    // Reading comes before waiting, because a program blocked on a full pipe would never exit.
    ReadBoth(out[0], err[0], run.out, run.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; an end by a signal gives -1, with `started` still true.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return run;
}

}  // namespace velomark
