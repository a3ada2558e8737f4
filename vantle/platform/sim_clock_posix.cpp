// The shared clock record on POSIX: a file the simulator created in the user's private folder,
// mapped shared, and a futex on its wake word that works across processes (hence not a private
// one). A file is trusted only when nobody but the user could have made or changed it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include <cstring>
#include <new>
#include <string>

#include "vantle/platform/sim_clock.hpp"

namespace vantle {

namespace {

bool owned_and_closed(const struct stat& st) {
  return st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder the record is in: a real directory (not a symbolic link) owned by the user and not
// writable by group or others, the rule the port announcements' folder follows. -1 otherwise.
int open_trusted_directory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !owned_and_closed(st)) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_record_file(const char* name) {
  const std::string path = name;
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 >= path.size()) {
    return -1;
  }
  const int dir = open_trusted_directory(slash == 0 ? "/" : path.substr(0, slash));
  if (dir < 0) return -1;
  const int fd = openat(dir, path.c_str() + slash + 1,
                        O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  close(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !owned_and_closed(st) ||
      st.st_size < static_cast<off_t>(sizeof(SimClockRecord))) {
    close(fd);
    return -1;
  }
  return fd;
}

// 1 when somebody holds an exclusive lock on the file (its simulator, while it lives).
int32_t locked_by_other(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return 0;
  }
  return errno == EWOULDBLOCK ? 1 : 0;
}

uint32_t* wake_word(SimClock* clock) {
  return reinterpret_cast<uint32_t*>(&clock->record->wake);
}

}  // namespace

SimClock* _sim_clock_platform_open(const char* name) {
  const int fd = open_record_file(name);
  if (fd < 0) return nullptr;
  void* mapped = mmap(nullptr, sizeof(SimClockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  auto* clock = mapped != MAP_FAILED ? new (std::nothrow) SimClock() : nullptr;
  if (clock == nullptr) {
    if (mapped != MAP_FAILED) munmap(mapped, sizeof(SimClockRecord));
    close(fd);
    return nullptr;
  }
  clock->record = static_cast<SimClockRecord*>(mapped);
  clock->native = fd;
  clock->lock_held = locked_by_other(fd);
  return clock;
}

void _sim_clock_platform_close(SimClock* clock) {
  if (clock == nullptr) return;
  munmap(clock->record, sizeof(SimClockRecord));
  close(static_cast<int>(clock->native));
  delete clock;
}

int32_t _sim_clock_platform_wait(SimClock* clock, uint32_t seen, int64_t limit_ns) {
  if (limit_ns <= 0) return 0;
#if defined(__linux__)
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(limit_ns / 1000000000);
  timeout.tv_nsec = static_cast<long>(limit_ns % 1000000000);
  const long result = syscall(SYS_futex, wake_word(clock), FUTEX_WAIT, seen, &timeout, nullptr, 0);
  return result != 0 && errno == ETIMEDOUT ? 0 : 1;
#else
  // No cross-process futex: look again every millisecond.
  const int64_t step = limit_ns < 1000000 ? limit_ns : 1000000;
  timespec pause{0, static_cast<long>(step)};
  nanosleep(&pause, nullptr);
  return clock->record->wake.load(std::memory_order_acquire) != seen || step < limit_ns ? 1 : 0;
#endif
}

void _sim_clock_platform_wake(SimClock* clock) {
#if defined(__linux__)
  syscall(SYS_futex, wake_word(clock), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
#else
  (void)clock;
#endif
}

int32_t _sim_clock_platform_alive(SimClock* clock) {
  return locked_by_other(static_cast<int>(clock->native));
}

int64_t _sim_clock_platform_thread_id() {
#if defined(__linux__)
  return static_cast<int64_t>(::syscall(SYS_gettid));
#else
  return 0;  // unknown: the simulator then judges the slot by time alone
#endif
}

int64_t _sim_clock_platform_process_id() {
  return static_cast<int64_t>(::getpid());
}

}  // namespace vantle
