// Announces a virtual serial port for discovery: a symbolic link <base>/ports/<name> whose
// target is the port's device path, live while this object holds an exclusive flock on the
// regular file <base>/ports/<name>.lock beside it. <base> is /tmp/vantle-<uid> unless a test gives
// its own. The lock goes with the process however it ends, so listers skip the links of a
// simulator that was killed.
#pragma once

#include <string>

namespace vantle::sim {

class Announcement {
 public:
  Announcement() = default;
  ~Announcement();
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;

  // /tmp/vantle-<real uid>.
  static std::string default_base_dir();

  // Creates <base> (mode 0700) and <base>/ports if missing, makes <name>.lock (mode 0600) and
  // locks it, then links <name> to `target`. The lock file is made under a hidden name, locked
  // and only then given its own, so nobody meets it unlocked. Refuses (0) a <base> or ports that
  // is a symlink, is not a directory, is not owned by the real user or is writable by group or
  // others; a <name> that is empty, begins with '.', holds '/', ends in ".lock" or is too long
  // for its lock's name; a name whose lock a live announcer holds; and an existing entry of that
  // name that is not a symbolic link. First removes what dead announcers left (their lock files
  // that nobody holds and the links beside them), so a link left by a dead announcer of the
  // same name goes too. An empty `base_dir` means the default. Returns 1 when announced, else 0
  // with failure() saying which step failed and why. A previous announcement of this object is
  // withdrawn first.
  int announce(const std::string& name, const std::string& target,
               const std::string& base_dir = {});

  // Removes the link if it is still ours (a symlink to our target), then the lock file if it is
  // still ours, and releases the lock; leaves the directories. Then removes what dead
  // announcers left, as announce() does.
  void withdraw();

  // Why the last announce() failed ("" after one that succeeded).
  const std::string& failure() const { return failure_; }
  bool announced() const { return !link_path_.empty(); }
  const std::string& link_path() const { return link_path_; }  // "" when not announced
  const std::string& lock_path() const { return lock_path_; }  // "" when not announced

 private:
  std::string link_path_;
  std::string target_;
  std::string lock_path_;
  std::string ports_;
  std::string failure_;
  int lock_fd_ = -1;
};

}  // namespace vantle::sim
