// Announces a virtual serial port for discovery: a symbolic link <base>/ports/<name> whose
// target is the port's device path. <base> is /tmp/vantle-<uid> unless a test gives its own.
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

  // Creates <base> (mode 0700) and <base>/ports if missing and links <name> to `target`.
  // Refuses (0) a <base> that is a symlink, is not a directory, is not owned by the real
  // user or is writable by group or others; a <name> that is empty, ".", ".." or holds "/";
  // and an existing entry of that name that is not a symbolic link. An older link of the same
  // name is replaced. An empty `base_dir` means the default. Returns 1 when announced. A
  // previous announcement of this object is withdrawn first.
  int announce(const std::string& name, const std::string& target,
               const std::string& base_dir = {});

  // Removes the link if it is still ours (a symlink to our target); leaves the directories.
  void withdraw();

  bool announced() const { return !link_path_.empty(); }
  const std::string& link_path() const { return link_path_; }  // "" when not announced

 private:
  std::string link_path_;
  std::string target_;
};

}  // namespace vantle::sim
