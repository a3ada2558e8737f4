// Reads the user's announcement directory the way the library's port listing does, but only to
// name ports: nothing here is opened but the lock files, and only to see whether their
// announcer is still alive.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "announced_ports.hpp"

namespace vantle::tools {
namespace {

// An announcement is live while its simulator holds the lock beside it.
bool announcer_alive(const std::filesystem::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

}  // namespace

std::vector<AnnouncedPort> announced_ports() {
  namespace fs = std::filesystem;
  const fs::path dir = "/tmp/vantle-" + std::to_string(::getuid()) + "/ports";
  std::vector<AnnouncedPort> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
    if (!entry.is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || !announcer_alive(dir / (name + ".lock"))) continue;
    found.push_back({target.string(), name});
  }
  std::sort(found.begin(), found.end(),
            [](const AnnouncedPort& a, const AnnouncedPort& b) { return a.name < b.name; });
  return found;
}

}  // namespace vantle::tools
