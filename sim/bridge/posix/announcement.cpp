// Port announcement for discovery: a symbolic link per virtual port in a private directory, and a
// lock file beside it held for as long as the announcement lives.
#include "sim/bridge/posix/announcement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "sim/bridge/posix/private_folder.hpp"

namespace vantle::sim {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kMaxEntryName = 255;
// Hidden, so listers pass it by, and not ending in ".lock", so nobody takes it for a lock file.
constexpr std::string_view kUnfinishedPrefix = ".unfinished-lock-";
// Each attempt is lost only to a sweeper met within microseconds, or to a dead announcer's lock
// file of the same name, which it removes.
constexpr int kLockAttempts = 8;
constexpr auto kHeldPause = std::chrono::milliseconds(5);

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

enum class Leftover { kGone, kHeld, kForeign };

// A lock file of ours that no live announcer holds is removed with the link beside it, holding
// its lock meanwhile, so that an announcer of that name waits for us and then finds the name
// free. kGone when the lock file at `lock` is gone (or was replaced meanwhile), kHeld while an
// announcer holds it, kForeign when it is no plain file of ours.
Leftover remove_if_abandoned(const std::string& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Leftover::kGone : Leftover::kForeign;
  Leftover result = Leftover::kGone;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    result = Leftover::kForeign;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? Leftover::kHeld : Leftover::kForeign;
  } else if (is_same_file(fd, lock)) {
    // Only while the name still leads to the file we hold: otherwise its link may already
    // belong to a new announcer.
    const std::string link = lock.substr(0, lock.size() - kLockSuffix.size());
    struct stat link_stat {};
    if (::lstat(link.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
      ::unlink(link.c_str());
    }
    ::unlink(lock.c_str());
  }
  ::close(fd);
  return result;
}

// A half-made lock file (see create_locked) of an announcer that was killed while making it.
// Its maker locks it at once; one found unlocked is removed, and a maker that lost it that way
// simply makes another.
void remove_if_unfinished(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && is_same_file(fd, path)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Makes the lock file already locked: it is created and locked under a hidden name of its own,
// then given its real name with link(), which also refuses a name that exists. So no sweeper
// and no lister ever meets it unlocked while its announcer lives. A lock file of that name left
// by an announcer that is gone is removed and the name taken; one a live announcer holds is
// refused. The descriptor is close-on-exec, so no program the simulator starts keeps the lock
// alive after the simulator is gone. -1 with `why` set when it cannot be made.
int create_locked(const std::string& ports, const std::string& lock, std::string& why) {
  bool held = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    std::string unfinished = ports + "/" + std::string(kUnfinishedPrefix) + "XXXXXX";
    const int fd = ::mkostemp(unfinished.data(), O_CLOEXEC);
    if (fd < 0) {
      why = system_failure("cannot create a lock file in ", ports);
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !is_same_file(fd, unfinished)) {
      ::close(fd);  // a sweeper met it in the instant before our lock: it removes it
      continue;
    }
    const int linked = ::link(unfinished.c_str(), lock.c_str());
    const int link_error = errno;
    ::unlink(unfinished.c_str());
    if (linked == 0) return fd;
    ::close(fd);
    errno = link_error;
    if (link_error != EEXIST) {
      why = system_failure("cannot make the lock file ", lock);
      return -1;
    }
    const Leftover leftover = remove_if_abandoned(lock);
    if (leftover == Leftover::kForeign) {
      why = lock + " is in the way and is no lock file of ours";
      return -1;
    }
    // Held: by a live announcer of this name, or for a moment by a sweeper removing a dead one.
    if (leftover == Leftover::kHeld) {
      held = true;
      std::this_thread::sleep_for(kHeldPause);
    }
  }
  why = held ? "the lock file " + lock + " is held by another announcer"
             : "cannot take the lock file " + lock + ": other announcers kept taking it";
  return -1;
}

// Removes the entries of announcers that are gone (killed, so they could not withdraw): a lock
// file of ours that nobody holds, with the link beside it, and lock files left half-made. Links
// without a lock file are left alone.
void sweep_abandoned(const std::string& ports) {
  DIR* dir = ::opendir(ports.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kLockSuffix.size() && ends_with(name, kLockSuffix) && name[0] != '.') {
      remove_if_abandoned(ports + "/" + std::string(name));
    } else if (name.substr(0, kUnfinishedPrefix.size()) == kUnfinishedPrefix) {
      remove_if_unfinished(ports + "/" + std::string(name));
    }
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
  failure_.clear();
  if (!valid_name(name) || target.empty()) {
    failure_ = "\"" + name + "\" cannot be announced as a port";
    return 0;
  }
  const std::string base = base_dir.empty() ? default_base_dir() : base_dir;
  const std::string ports = base + "/ports";
  if (!ensure_private_dir(base, failure_) || !ensure_private_dir(ports, failure_)) return 0;
  sweep_abandoned(ports);
  const std::string link = ports + "/" + name;
  const std::string lock = link + std::string(kLockSuffix);
  const int lock_fd = create_locked(ports, lock, failure_);
  if (lock_fd < 0) return 0;
  const auto give_up = [&](std::string why) {
    failure_ = std::move(why);
    ::unlink(lock.c_str());
    ::close(lock_fd);
    return 0;
  };
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    // The lock is ours, so a link of that name was left by an announcer that is gone.
    if (!S_ISLNK(st.st_mode)) return give_up(link + " is in the way and is no link");
    if (::unlink(link.c_str()) != 0)
      return give_up(system_failure("cannot remove the old link ", link));
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return give_up(system_failure("cannot make the link ", link));
  }
  link_path_ = link;
  target_ = target;
  lock_path_ = lock;
  ports_ = ports;
  lock_fd_ = lock_fd;
  return 1;
}

void Announcement::withdraw() {
  if (link_path_.empty()) return;
  if (is_link_to(link_path_, target_)) ::unlink(link_path_.c_str());
  if (is_same_file(lock_fd_, lock_path_)) ::unlink(lock_path_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
  // What killed announcers left goes with the last one to leave, not only with the next to come.
  sweep_abandoned(ports_);
  link_path_.clear();
  target_.clear();
  lock_path_.clear();
  ports_.clear();
}

}  // namespace vantle::sim
