// POSIX port listing: the hardware ports found in sysfs, and the pseudo-terminals that running
// simulators announce as symbolic links in the user's announcement directory. An announced entry
// is listed only when everything about it is the user's own and its announcer is still alive,
// since opening a port switches its terminal to raw mode with hardware flow control: a link to
// somebody's terminal must never be opened. A program started by a simulator is told the names
// of that simulator's entries and lists them first.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantle/transport/serial_port.hpp"
#include "vantle/transport/serial_port_entry.hpp"

namespace vantle {
namespace {

constexpr size_t kMaxNameLength = SERIAL_PORT_NAME_SIZE - 1;
constexpr unsigned long kPlaceholderUartType = 0;  // PORT_UNKNOWN
// Set by the simulator for the program it runs: its own entries, in robot order, split by ':'.
constexpr char kOwnPortsVariable[] = "VANTLE_SIM_PORTS";
constexpr std::string_view kLockSuffix = ".lock";

using PortEntry = SerialPortEntry;

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::mutex announcement_mutex;
std::string announcement_override;
bool announcement_overridden = false;

std::string announcement_base() {
  {
    std::lock_guard<std::mutex> lock(announcement_mutex);
    if (announcement_overridden) return announcement_override;
  }
  return "/tmp/vantle-" + std::to_string(getuid());
}

bool read_number_file(const std::string& path, unsigned long* value) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text;
}

// The serial core's "type" attribute is the port type TIOCGSERIAL reports; reading it from sysfs
// spares opening the port, which would raise the modem lines of a real device.
bool is_placeholder_uart(const std::string& class_entry) {
  unsigned long type = 0;
  return read_number_file(class_entry + "/type", &type) && type == kPlaceholderUartType;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel driver's name, looking past the serial core's own "port" and "ctrl" devices.
std::string driver_name(const std::string& device_path, const std::string& fallback) {
  std::string dir = device_path;
  for (int depth = 0; depth < 4 && dir.size() > 1; ++depth) {
    char driver[PATH_MAX];
    if (realpath((dir + "/driver").c_str(), driver) == nullptr) break;
    const std::string path = driver;
    if (path.find("/bus/serial-base/") == std::string::npos) return base_name(path);
    dir = dir.substr(0, dir.rfind('/'));
  }
  return fallback;
}

bool is_char_device(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// The slave side of a pseudo-terminal, told by its device number so that nothing is opened:
// /dev/tty, /dev/ptmx, /dev/null and real serial ports all fail this.
bool is_pseudo_terminal(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
#ifdef __linux__
  // UNIX98_PTY_SLAVE_MAJOR and the majors after it that the kernel reserves for more slaves.
  const unsigned int device_major = major(st.st_rdev);
  return device_major >= 136 && device_major <= 143;
#else
  return true;  // checked by path instead, see is_pseudo_terminal_path
#endif
}

bool is_pseudo_terminal_path(const std::string& target) {
#ifdef __linux__
  (void)target;
  return true;
#else
  return target.rfind("/dev/pts/", 0) == 0 || target.rfind("/dev/ttys", 0) == 0;
#endif
}

void list_hardware_ports(std::vector<PortEntry>* out) {
  DIR* dir = opendir("/sys/class/tty");
  if (dir == nullptr) return;
  std::vector<PortEntry> found;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string name = entry->d_name;
    const std::string class_entry = "/sys/class/tty/" + name;
    char device_path[PATH_MAX];
    if (realpath((class_entry + "/device").c_str(), device_path) == nullptr) continue;
    if (is_placeholder_uart(class_entry)) continue;
    std::string port = "/dev/" + name;
    if (port.size() > kMaxNameLength || !is_char_device(port.c_str())) continue;
    found.push_back({std::move(port), driver_name(device_path, name)});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.port < b.port; });
  out->insert(out->end(), found.begin(), found.end());
}

// Opens a directory that no other user can have put anything in: a real directory (not a
// symbolic link), owned by the user and not writable by group or others. -1 otherwise. Checking
// the opened directory, and reaching every entry through it, leaves no gap for a swap.
int open_trusted_directory(int at, const char* path) {
  Fd fd(openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return -1;
  }
  return fd.release();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_entry_name(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
         name.size() + kLockSuffix.size() <= NAME_MAX && !ends_with(name, kLockSuffix);
}

// The announcer holds an exclusive lock on <name>.lock for as long as its announcement lives. A
// shared lock that can be taken means it is gone, and the terminal number it pointed at may now
// be somebody's terminal.
bool announcer_is_alive(int ports_fd, const std::string& name) {
  const std::string lock_name = name + std::string(kLockSuffix);
  struct stat st {};
  if (fstatat(ports_fd, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != getuid()) {
    return false;
  }
  Fd lock(openat(ports_fd, lock_name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (lock.get() < 0 || fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != getuid()) {
    return false;
  }
  if (flock(lock.get(), LOCK_SH | LOCK_NB) == 0) {
    flock(lock.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// The entry `name` in the trusted ports directory, if it passes every check.
bool check_announced(int ports_fd, const std::string& name, PortEntry* entry) {
  if (!is_entry_name(name)) return false;
  struct stat link_stat {};
  if (fstatat(ports_fd, name.c_str(), &link_stat, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link_stat.st_mode) || link_stat.st_uid != getuid()) {
    return false;
  }
  char target[SERIAL_PORT_NAME_SIZE];
  const ssize_t n = readlinkat(ports_fd, name.c_str(), target, sizeof(target));
  if (n <= 0 || static_cast<size_t>(n) > kMaxNameLength) return false;
  target[n] = '\0';
  struct stat target_stat {};
  if (target[0] != '/' || stat(target, &target_stat) != 0 || !is_pseudo_terminal(target_stat) ||
      !is_pseudo_terminal_path(target)) {
    return false;
  }
  if (!announcer_is_alive(ports_fd, name)) return false;
  entry->port = target;
  entry->device = name;
  return true;
}

std::vector<std::string> own_entry_names() {
  std::vector<std::string> names;
  const char* value = std::getenv(kOwnPortsVariable);
  if (value == nullptr) return names;
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string name(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

// The announcement directory's ports folder, when both are trusted; -1 otherwise.
int open_ports_directory() {
  const std::string base = announcement_base();
  if (base.empty()) return -1;
  Fd base_fd(open_trusted_directory(AT_FDCWD, base.c_str()));
  if (base_fd.get() < 0) return -1;
  return open_trusted_directory(base_fd.get(), "ports");
}

// The device a port name opens (see _serial_window_open_port for the naming rule).
bool device_of_port(const char* port_name, dev_t* device) {
  const size_t length = strnlen(port_name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) return false;
  const std::string path = port_name[0] == '/' ? std::string(port_name, length)
                                               : "/dev/" + std::string(port_name, length);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *device = st.st_rdev;
  return true;
}

bool copy_name(char* destination, const std::string& text) {
  if (text.size() > kMaxNameLength) return false;
  std::memcpy(destination, text.c_str(), text.size() + 1);
  return true;
}

// Announced ports: those named by the simulator that started this program (in its order) into
// `own`, every other one (by entry name) into `others`.
void list_announced_ports(std::vector<PortEntry>* own, std::vector<PortEntry>* others) {
  Fd ports_fd(open_ports_directory());
  if (ports_fd.get() < 0) return;

  const std::vector<std::string> own_names = own_entry_names();
  for (const std::string& name : own_names) {
    PortEntry entry;
    if (check_announced(ports_fd.get(), name, &entry)) own->push_back(std::move(entry));
  }

  const int listing_fd = dup(ports_fd.get());
  if (listing_fd < 0) return;
  DIR* dir = fdopendir(listing_fd);
  if (dir == nullptr) {
    close(listing_fd);
    return;
  }
  std::vector<PortEntry> found;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (std::find(own_names.begin(), own_names.end(), name) != own_names.end()) continue;
    PortEntry entry;
    if (check_announced(ports_fd.get(), name, &entry)) found.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.device < b.device; });
  others->insert(others->end(), found.begin(), found.end());
}

}  // namespace

void _serial_port_set_announcement_base(const char* base_or_null) {
  std::lock_guard<std::mutex> lock(announcement_mutex);
  announcement_overridden = base_or_null != nullptr;
  announcement_override = base_or_null != nullptr ? base_or_null : "";
}

int32_t _serial_port_find_announcement(const char* port_name,
                                       SerialPortAnnouncement* announcement) {
  if (announcement == nullptr) return 0;
  announcement->entry[0] = '\0';
  announcement->target[0] = '\0';
  dev_t device = 0;
  if (port_name == nullptr || !device_of_port(port_name, &device)) return 0;
  try {
    Fd ports_fd(open_ports_directory());
    if (ports_fd.get() < 0) return 0;
    const int listing_fd = dup(ports_fd.get());
    if (listing_fd < 0) return 0;
    DIR* dir = fdopendir(listing_fd);
    if (dir == nullptr) {
      close(listing_fd);
      return 0;
    }
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir)) names.emplace_back(d->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      PortEntry entry;
      dev_t announced = 0;
      if (check_announced(ports_fd.get(), name, &entry) &&
          device_of_port(entry.port.c_str(), &announced) && announced == device &&
          copy_name(announcement->entry, entry.device) &&
          copy_name(announcement->target, entry.port)) {
        return 1;
      }
    }
  } catch (...) {
  }
  announcement->entry[0] = '\0';
  announcement->target[0] = '\0';
  return 0;
}

int32_t _serial_port_is_own_simulated(const char* port_name) {
  try {
    SerialPortAnnouncement announcement{};
    if (_serial_port_find_announcement(port_name, &announcement) == 0) return 0;
    const std::vector<std::string> own = own_entry_names();
    return std::find(own.begin(), own.end(), announcement.entry) != own.end() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t _serial_port_announcement_is_live(const SerialPortAnnouncement* announcement) {
  if (announcement == nullptr || announcement->entry[0] == '\0') return 0;
  try {
    Fd ports_fd(open_ports_directory());
    PortEntry entry;
    return ports_fd.get() >= 0 && check_announced(ports_fd.get(), announcement->entry, &entry) &&
                   entry.port == announcement->target
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

char** _serial_window_get_serial_port_names(const char* filter, int32_t* count) {
  int32_t local_count = 0;
  int32_t* out = count != nullptr ? count : &local_count;
  *out = 0;
  try {
    std::vector<PortEntry> own;
    std::vector<PortEntry> announced;
    list_announced_ports(&own, &announced);
    std::vector<PortEntry> entries = std::move(own);
    list_hardware_ports(&entries);
    entries.insert(entries.end(), announced.begin(), announced.end());
    return _serial_port_entry_build_name_list(entries, filter, out);
  } catch (...) {
    *out = 0;
    return nullptr;
  }
}

}  // namespace vantle
