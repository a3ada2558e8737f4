// The endpoint of a virtual bridge on POSIX: the master side of a pseudo-terminal whose slave
// the PC opens as its serial port, announced for discovery by a link and its lock.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "sim/bridge/posix/announcement.hpp"
#include "sim/bridge/virtual_bridge.hpp"

namespace vantle::sim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kHungUpWait{2};        // poll interval while the slave is closed
constexpr milliseconds kExclusiveCheck{100};  // how often a left-behind exclusive flag is sought

std::atomic<unsigned> g_bridge_serial{0};

// "<what><subject>: <the system's reason>", errno read before anything can change it.
std::string system_failure(std::string_view what, std::string_view subject = {}) {
  const int error = errno;
  return std::string(what) + std::string(subject) + ": " + std::generic_category().message(error);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Opens the master side, raw, non-blocking. Termios requests on a master apply to its slave,
// so whoever opens the slave finds it raw (no echo, no CR translation) from the start. -1 with
// `why` set when it cannot.
int open_master(std::string& slave_path, std::string& why) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = system_failure("cannot open a pseudo-terminal");
    return -1;
  }
  char name[128];
  termios tio{};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0 ||
      ::tcgetattr(fd, &tio) != 0) {
    why = system_failure("cannot set up a pseudo-terminal");
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    why = system_failure("cannot set up the pseudo-terminal ", name);
    ::close(fd);
    return -1;
  }
  slave_path = name;
  return fd;
}

// Whether any process holds a flock on the file (device, inode). Programs using the port lock it
// for as long as they have it open, and the kernel drops the lock with the process however it
// ends. Unknown (no /proc/locks) counts as locked, so the flag is then left alone.
bool file_is_flocked(dev_t device, ino_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return true;
  bool locked = false;
  char line[256];
  while (!locked && std::fgets(line, sizeof line, locks) != nullptr) {
    if (std::strstr(line, " FLOCK ") == nullptr) continue;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1b:7 0 EOF", or with "->" for a waiting lock.
    char type[16];
    char access[16];
    char mode[16];
    long pid = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long ino = 0;
    const char* fields = std::strstr(line, "FLOCK");
    if (std::sscanf(fields, "%15s %15s %15s %ld %x:%x:%llu", type, access, mode, &pid, &major_no,
                    &minor_no, &ino) == 7) {
      locked = major_no == major(device) && minor_no == minor(device) &&
               ino == static_cast<unsigned long long>(inode);
    }
  }
  std::fclose(locks);
  return locked;
}

}  // namespace

struct VirtualBridge::Endpoint {
  int master_fd = -1;
  // Our own descriptor of the slave side. Holding it lets us clear the exclusive flag that a
  // program killed mid-run leaves behind: once set, nobody but root may open the slave again.
  int slave_fd = -1;
  int wake_fd = -1;
  bool master_hung_up = false;
  SteadyTime next_exclusive_check{};
  Announcement announcement;
  // The unread byte count last found with nobody holding the port, so that a port nobody uses
  // is not looked up again while its queue stands still.
  mutable int unheld_pending = -1;
};

VirtualBridge::Endpoint* VirtualBridge::endpoint_create() {
  return new Endpoint;
}

void VirtualBridge::EndpointDelete::operator()(Endpoint* endpoint) const {
  delete endpoint;
}

int VirtualBridge::endpoint_open(const BridgeOptions& options) {
  Endpoint& e = *endpoint_;
  std::string slave;
  int master = open_master(slave, start_failure_);
  if (master < 0) return 0;
  int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_fd < 0) {
    start_failure_ = system_failure("cannot open ", slave);
    close_fd(master);
    return 0;
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    start_failure_ = system_failure("cannot make the bridge's waker");
    close_fd(slave_fd);
    close_fd(master);
    return 0;
  }
  if (options.announce) {
    std::string name = options.announce_name;
    if (name.empty()) {
      name = "quibbit-sim-" + std::to_string(::getpid()) + "-" +
             std::to_string(g_bridge_serial.fetch_add(1, std::memory_order_relaxed));
    }
    if (e.announcement.announce(name, slave, options.announce_base) != 1) {
      start_failure_ = "cannot announce " + slave + ": " + e.announcement.failure();
      close_fd(wake_fd);
      close_fd(slave_fd);
      close_fd(master);
      return 0;
    }
  }
  std::lock_guard lock(mutex_);
  e.master_fd = master;
  e.slave_fd = slave_fd;
  e.wake_fd = wake_fd;
  e.master_hung_up = false;
  e.next_exclusive_check = time_now();
  port_name_ = slave;
  struct stat info {};
  port_device_.store(::fstat(slave_fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_rdev) : 0,
                     std::memory_order_release);
  return 1;
}

void VirtualBridge::endpoint_close() {
  Endpoint& e = *endpoint_;
  e.announcement.withdraw();
  std::lock_guard lock(mutex_);
  close_fd(e.wake_fd);
  close_fd(e.slave_fd);
  close_fd(e.master_fd);
  port_name_.clear();
}

std::string VirtualBridge::endpoint_announcement() const {
  return endpoint_ ? endpoint_->announcement.link_path() : std::string();
}

// Wakes the bridge thread so that a change takes effect at once. Called with mutex_ held.
void VirtualBridge::wake() {
  if (!endpoint_ || endpoint_->wake_fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(endpoint_->wake_fd, &one, sizeof one);
}

SteadyTime VirtualBridge::endpoint_deadline(SteadyTime now) const {
  const Endpoint& e = *endpoint_;
  SteadyTime deadline = e.next_exclusive_check;
  if (e.master_hung_up || !output_.empty()) deadline = std::min(deadline, now + kHungUpWait);
  return deadline;
}

void VirtualBridge::endpoint_wait(SteadyTime deadline,
                                  std::unique_lock<std::recursive_mutex>& lock) {
  Endpoint& e = *endpoint_;
  const auto wait = real_wait(deadline);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  pollfd fds[2] = {{e.wake_fd, POLLIN, 0}, {e.master_fd, POLLIN, 0}};
  if (!output_.empty()) fds[1].events |= POLLOUT;
  // While the slave is closed the master reports a hang-up without pause; leave it out and
  // look again at short intervals instead.
  const nfds_t count = e.master_hung_up ? 1 : 2;
  lock.unlock();
  const int ready = ::ppoll(fds, count, &timeout, nullptr);
  lock.lock();
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(e.wake_fd, &value, sizeof value);
  }
}

long VirtualBridge::endpoint_read(char* buffer, std::size_t size) {
  Endpoint& e = *endpoint_;
  for (;;) {
    const ssize_t n = ::read(e.master_fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EIO: no slave is open. EAGAIN: one is, with nothing to say.
      e.master_hung_up = n == 0 || errno != EAGAIN;
      return 0;
    }
    e.master_hung_up = false;
    return static_cast<long>(n);
  }
}

long VirtualBridge::endpoint_write(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(endpoint_->master_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN ? 0 : -1;  // other errors: the terminal is gone
    return static_cast<long>(n);
  }
}

// Bytes written to the master reach the slave's queue a moment later, from a kernel worker: a
// program woken at once could miss a line sent at that very time, once and not the next run. A
// poll on the slave hands over whatever is on its way.
void VirtualBridge::endpoint_deliver() const {
  const Endpoint& e = *endpoint_;
  if (e.slave_fd < 0) return;
  pollfd slave{e.slave_fd, POLLIN, 0};
  (void)::poll(&slave, 1, 0);
}

bool VirtualBridge::endpoint_unanswered() const {
  const Endpoint& e = *endpoint_;
  if (e.slave_fd < 0) return false;
  // FIONREAD alone can see none yet and call a line just sent read.
  endpoint_deliver();
  int pending = 0;
  if (::ioctl(e.slave_fd, FIONREAD, &pending) != 0 || pending <= 0) return false;
  if (pending == e.unheld_pending) return false;
  struct stat info {};
  if (::fstat(e.slave_fd, &info) != 0) return false;
  if (file_is_flocked(info.st_dev, info.st_ino)) return true;
  e.unheld_pending = pending;
  return false;
}

// A program that opened the port exclusively and then died without closing it properly
// (killed, crashed) leaves the flag set; only its lock is gone. Clear the flag then, and the
// bytes queued for nobody, so that the next program can open the port.
void VirtualBridge::endpoint_tend(SteadyTime now) {
  Endpoint& e = *endpoint_;
  if (now < e.next_exclusive_check || e.slave_fd < 0) return;
  e.next_exclusive_check = now + kExclusiveCheck;
  int exclusive = 0;
  if (::ioctl(e.slave_fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  struct stat info {};
  if (::fstat(e.slave_fd, &info) != 0 || file_is_flocked(info.st_dev, info.st_ino)) return;
  ::ioctl(e.slave_fd, TIOCNXCL);
  ::tcflush(e.slave_fd, TCIFLUSH);
}

}  // namespace vantle::sim
