// Port announcement for discovery: a symbolic link per virtual port in a private directory.
#include "sim/announcement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace vantle::sim {
namespace {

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

bool valid_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find('/') == std::string::npos;
}

bool is_link_to(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof buffer &&
         target == std::string_view(buffer, static_cast<std::size_t>(n));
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
  const std::string link = ports + "/" + name;
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    struct stat st {};
    if (errno != EEXIST || ::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    // A link left by an earlier run under the same name.
    if (::unlink(link.c_str()) != 0 || ::symlink(target.c_str(), link.c_str()) != 0) return 0;
  }
  link_path_ = link;
  target_ = target;
  return 1;
}

void Announcement::withdraw() {
  if (link_path_.empty()) return;
  if (is_link_to(link_path_, target_)) ::unlink(link_path_.c_str());
  link_path_.clear();
  target_.clear();
}

}  // namespace vantle::sim
