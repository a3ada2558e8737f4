// Threads looked at through /proc on Linux; elsewhere nothing is known.
#include "sim/clock/sim_thread_look.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantle::sim {

SimThreadLook sim_thread_look(int64_t process, int64_t thread) {
  SimThreadLook look;
#if defined(__linux__)
  if (process <= 0 || thread <= 0) return look;
  char path[96];
  std::snprintf(path, sizeof path, "/proc/%lld/task/%lld/stat", static_cast<long long>(process),
                static_cast<long long>(thread));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    look.gone = errno == ENOENT || errno == ESRCH;
    return look;
  }
  char text[1024];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The name in parentheses may hold anything: the fields start after its last ')'.
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return look;
  char state = 0;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user,
                  &system) != 3) {
    return look;
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  look.known = true;
  // A thread that has ended, or the main thread of a process on its way out, is not away: the
  // run is ending, and time stands until the simulator sees the program gone.
  look.gone = state == 'Z' || state == 'X' || state == 'x';
  look.asleep = state != 'R';
  look.cpu_ns = static_cast<int64_t>((user + system) * (1000000000LL / (ticks > 0 ? ticks : 100)));
#else
  (void)process;
  (void)thread;
#endif
  return look;
}

bool sim_own_threads_running() {
#if defined(__linux__)
  const long self = static_cast<long>(::syscall(SYS_gettid));
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool running = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const long thread = std::strtol(entry->d_name, nullptr, 10);
    if (thread == self) continue;
    const SimThreadLook look = sim_thread_look(::getpid(), thread);
    if (look.known && !look.asleep && !look.gone) {
      running = true;
      break;
    }
  }
  ::closedir(dir);
  return running;
#else
  return false;
#endif
}

}  // namespace vantle::sim
