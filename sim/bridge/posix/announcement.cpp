// Port announcement for discovery: a symbolic link per virtual port in a private directory, and a
// lock file beside it held for as long as the announcement lives.
#include "sim/bridge/posix/announcement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

namespace vantle::sim {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kMaxEntryName = 255;
// A lister holds a shared lock on a lock file only for a moment; a name whose lock stays taken
// that long belongs to a live announcer.
constexpr auto kLockPatience = std::chrono::milliseconds(200);
constexpr int kLockAttempts = 8;

// A directory we may put links in: a real directory (not a symlink), owned by the real user
// and not writable by group or others. Creates it (mode 0700) when missing.
bool ensure_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Names a lister would list: hidden names and lock names are not ports.
bool valid_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.size() + kLockSuffix.size() <= kMaxEntryName &&
         name.find('/') == std::string::npos && !ends_with(name, kLockSuffix);
}

bool is_link_to(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof buffer &&
         target == std::string_view(buffer, static_cast<std::size_t>(n));
}

// True while `path` is the very file open as `fd`.
bool is_same_file(int fd, const std::string& path) {
  struct stat open_stat {};
  struct stat path_stat {};
  return ::fstat(fd, &open_stat) == 0 && ::lstat(path.c_str(), &path_stat) == 0 &&
         open_stat.st_dev == path_stat.st_dev && open_stat.st_ino == path_stat.st_ino;
}

bool take_lock_now(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Opens (creating it if missing) and exclusively locks the lock file; -1 when it is not a
// regular file of ours or a live announcer holds it. The descriptor is close-on-exec, so no
// program the simulator starts keeps the lock alive after the simulator is gone.
int open_and_lock(const std::string& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        ::fchmod(fd, 0600) != 0 || !take_lock_now(fd)) {
      ::close(fd);
      return -1;
    }
    // Somebody may have removed or replaced the file between our open and our lock.
    if (is_same_file(fd, path)) return fd;
    ::close(fd);
  }
  return -1;
}

// Removes the entries of announcers that are gone (killed, so they could not withdraw): a lock
// file of ours that nobody holds, and the link beside it. Holding the lock while removing keeps
// a new announcer of the same name out until we are done; it then finds its lock file replaced
// and makes a new one (see open_and_lock). Links without a lock file are left alone.
void sweep_abandoned(const std::string& ports) {
  DIR* dir = ::opendir(ports.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= kLockSuffix.size() || !ends_with(name, kLockSuffix)) continue;
    const std::string lock = ports + "/" + name;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string link = lock.substr(0, lock.size() - kLockSuffix.size());
      struct stat link_stat {};
      if (::lstat(link.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        ::unlink(link.c_str());
      }
      if (is_same_file(fd, lock)) ::unlink(lock.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

Announcement::~Announcement() {
  withdraw();
}

std::string Announcement::default_base_dir() {
  return "/tmp/vantle-" + std::to_string(::getuid());
}

int Announcement::announce(const std::string& name, const std::string& target,
                           const std::string& base_dir) {
  withdraw();
  if (!valid_name(name) || target.empty()) return 0;
  const std::string base = base_dir.empty() ? default_base_dir() : base_dir;
  const std::string ports = base + "/ports";
  if (!ensure_private_dir(base) || !ensure_private_dir(ports)) return 0;
  sweep_abandoned(ports);
  const std::string link = ports + "/" + name;
  const std::string lock = link + std::string(kLockSuffix);
  const int lock_fd = open_and_lock(lock);
  if (lock_fd < 0) return 0;
  const auto give_up = [&] {
    ::unlink(lock.c_str());
    ::close(lock_fd);
    return 0;
  };
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    // The lock is ours, so a link of that name was left by an announcer that is gone.
    if (!S_ISLNK(st.st_mode) || ::unlink(link.c_str()) != 0) return give_up();
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) return give_up();
  link_path_ = link;
  target_ = target;
  lock_path_ = lock;
  lock_fd_ = lock_fd;
  return 1;
}

void Announcement::withdraw() {
  if (link_path_.empty()) return;
  if (is_link_to(link_path_, target_)) ::unlink(link_path_.c_str());
  if (is_same_file(lock_fd_, lock_path_)) ::unlink(lock_path_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
  link_path_.clear();
  target_.clear();
  lock_path_.clear();
}

}  // namespace vantle::sim
