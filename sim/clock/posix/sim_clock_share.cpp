// The clock record shared with the program on POSIX: a 0600 file in the user's private folder,
// mapped by both processes, and the futex on its wake word.
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>
#include <string_view>
#include <system_error>

#include "sim/bridge/posix/private_folder.hpp"
#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

struct SimClock::Shared {
  std::string path;
  void* map = MAP_FAILED;
  // Kept open, close-on-exec, with an exclusive lock for as long as this simulator lives: a
  // program that finds the lock gone knows its simulator died without letting it go.
  int fd = -1;
};

void SimClock::SharedDelete::operator()(Shared* shared) const {
  if (shared->map != MAP_FAILED) ::munmap(shared->map, sizeof(SimClockRecord));
  if (!shared->path.empty()) ::unlink(shared->path.c_str());
  if (shared->fd >= 0) ::close(shared->fd);
  delete shared;
}

namespace {

// A simulator that was killed (SIGKILL, a crash) leaves its clock file behind. One that nobody
// holds locked and that is older than a simulator takes to lock its own is removed.
void sweep_stale_clocks(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).rfind("clock-", 0) != 0) continue;
    const std::string path = base + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime > 60 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

int SimClock::share(const std::string& base_dir, std::string& error) {
  const std::string base =
      base_dir.empty() ? "/tmp/vantle-" + std::to_string(::getuid()) : base_dir;
  if (!ensure_private_dir(base, error)) return 0;
  sweep_stale_clocks(base);
  const std::string path = base + "/clock-" + std::to_string(::getpid());
  // A file of that name is a dead simulator's that had our process id: ours to replace.
  ::unlink(path.c_str());
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = system_failure("cannot make the clock file ", path);
    return 0;
  }
  auto shared = std::unique_ptr<Shared, SharedDelete>(new Shared);
  shared->path = path;
  shared->fd = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = system_failure("cannot lock the clock file ", path);
    return 0;
  }
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, sizeof(SimClockRecord)) != 0) {
    error = system_failure("cannot size the clock file ", path);
    return 0;
  }
  shared->map = ::mmap(nullptr, sizeof(SimClockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (shared->map == MAP_FAILED) {
    error = system_failure("cannot map the clock file ", path);
    return 0;
  }
  std::lock_guard lock(mutex_);
  auto* record = new (shared->map) SimClockRecord;
  // The shared record starts where the private one is.
  record->magic = kSimClockMagic;
  record->version = kSimClockVersion;
  record->size = sizeof(SimClockRecord);
  record->wake.store(record_->wake.load(std::memory_order_relaxed), std::memory_order_relaxed);
  record->closed.store(0, std::memory_order_relaxed);
  record->unrepeatable.store(0, std::memory_order_relaxed);
  record->bytes_written.store(0, std::memory_order_relaxed);
  for (SimClockThread& t : record->threads) {
    t.state.store(SIM_THREAD_FREE, std::memory_order_relaxed);
    t.role.store(SIM_ROLE_USER, std::memory_order_relaxed);
    t.deadline_ns.store(kSimNoDeadline, std::memory_order_relaxed);
    t.transitions.store(0, std::memory_order_relaxed);
    t.os_thread.store(0, std::memory_order_relaxed);
    t.os_process.store(0, std::memory_order_relaxed);
    t.port.store(0, std::memory_order_relaxed);
  }
  const int64_t now = now_ns();
  record_ = record;
  record_->seq.store(0, std::memory_order_relaxed);
  publish_locked(now);
  shared_ = std::move(shared);
  variable_value_ = path;
  return 1;
}

void SimClock::wake_sleepers() {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&record_->wake), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace vantle::sim
