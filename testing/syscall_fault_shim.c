/* Preloaded into the velomark command by the system-call fault test: counts its calls of read,
 * write, rename, link, unlink, fsync, syncfs, close and of open with O_CREAT ("create") and makes one of them fail, as the environment says:
 *   VELOMARK_FAULT_LOG   file that receives, at exit, the name of every call made, one a line
 *   VELOMARK_FAULT_AT    the call to fail, counting from 1 (none when unset)
 *   VELOMARK_FAULT_MODE  "error": fails with EIO and does nothing;
 *                        "short": a read finds the end of the file, a write writes half;
 *                        "done":  carries the call out, then reports EIO;
 *                        "kill":  the process kills itself (SIGKILL) before the call;
 *                        "remove": removes the file VELOMARK_FAULT_REMOVE names, as another
 *                                 program might at that moment, then makes the call as usual.
 * The real calls are made with syscall(), so the shim needs nothing of the library it replaces. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxLogged = 100000 };

static unsigned char g_logged[kMaxLogged];
static long g_calls;
static long g_failAt = -1;
static char g_mode = 'e';
static const char* g_remove;

static const char* const kNames[] = {"read", "write", "rename", "link", "unlink", "fsync", "syncfs", "close", "create"};
enum Call { kRead, kWrite, kRename, kLink, kUnlink, kFsync, kSyncfs, kClose, kCreate };

__attribute__((constructor)) static void Start(void) {
  const char* at = getenv("VELOMARK_FAULT_AT");
  const char* mode = getenv("VELOMARK_FAULT_MODE");
  if (at && *at) g_failAt = strtol(at, NULL, 10);
  if (mode && *mode) g_mode = mode[0];
  g_remove = getenv("VELOMARK_FAULT_REMOVE");
}

__attribute__((destructor)) static void Finish(void) {
  const char* log = getenv("VELOMARK_FAULT_LOG");
  if (!log || !*log) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (long i = 0; i < g_calls && i < kMaxLogged; ++i) {
    const char* name = kNames[g_logged[i]];
    syscall(SYS_write, fd, name, strlen(name));
    syscall(SYS_write, fd, "\n", 1);
  }
  syscall(SYS_close, fd);
}

/* The mode of the fault for this call, or 0 when it runs as usual. */
static char Fault(enum Call call) {
  if (g_calls < kMaxLogged) g_logged[g_calls] = (unsigned char)call;
  if (++g_calls != g_failAt) return 0;
  if (g_mode == 'k') syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
  if (g_mode == 'r') {
    if (g_remove) syscall(SYS_unlinkat, AT_FDCWD, g_remove, 0);
    return 0;
  }
  return g_mode;
}

static long Failed(void) {
  errno = EIO;
  return -1;
}

/* The call's own result, or the failure reported after it was carried out. */
static long Plain(char fault, long r) {
  if (fault == 'd' && r >= 0) return Failed();
  return r;
}

ssize_t read(int fd, void* buffer, size_t count) {
  char fault = Fault(kRead);
  if (fault == 'e') return Failed();
  if (fault == 's') return 0;
  return Plain(fault, syscall(SYS_read, fd, buffer, count));
}

ssize_t write(int fd, const void* data, size_t count) {
  char fault = Fault(kWrite);
  if (fault == 'e') return Failed();
  if (fault == 's') count /= 2;
  return Plain(fault, syscall(SYS_write, fd, data, count));
}

int rename(const char* from, const char* to) {
  char fault = Fault(kRename);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

int link(const char* from, const char* to) {
  char fault = Fault(kLink);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int unlink(const char* path) {
  char fault = Fault(kUnlink);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int fsync(int fd) {
  char fault = Fault(kFsync);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_fsync, fd));
}

int syncfs(int fd) {
  char fault = Fault(kSyncfs);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_syncfs, fd));
}

/* Only an open that may make a file counts, as "create": a file made and reported not made is
 * the one that can be left behind. */
static int Open(int at, const char* path, int flags, mode_t mode) {
  if (!(flags & O_CREAT)) return (int)syscall(SYS_openat, at, path, flags, mode);
  char fault = Fault(kCreate);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_openat, at, path, flags, mode));
}

/* The mode argument, which only a creating open passes. */
#define MODE_OF(flags, mode)         \
  do {                               \
    if ((flags)&O_CREAT) {           \
      va_list args;                  \
      va_start(args, flags);         \
      (mode) = va_arg(args, mode_t); \
      va_end(args);                  \
    }                                \
  } while (0)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  return Open(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int at, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_OF(flags, mode);
  return Open(at, path, flags, mode);
}

int close(int fd) {
  char fault = Fault(kClose);
  if (fault == 'e') return (int)Failed();
  return (int)Plain(fault, syscall(SYS_close, fd));
}
