// POSIX backend of serial port access. Ports are opened exclusively (TIOCEXCL plus flock, since
// TIOCEXCL alone does not stop root), the line settings map onto termios and a read waits at most
// 100 ms with poll. The port list is in serial_port_list_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "vantle/platform/sim_clock.hpp"
#include "vantle/platform/sleep.hpp"
#include "vantle/transport/serial_port.hpp"

namespace vantle {
namespace {

constexpr int kReadTimeoutMs = 100;
constexpr size_t kMaxNameLength = SERIAL_PORT_NAME_SIZE - 1;

// Descriptor 0 is a valid descriptor, so handles carry the descriptor plus one.
int to_fd(SerialPortHandle handle) {
  return handle > 0 && handle <= INT_MAX ? static_cast<int>(handle - 1) : -1;
}
SerialPortHandle to_handle(int fd) {
  return static_cast<SerialPortHandle>(fd) + 1;
}

// Pseudo-terminals have no modem lines; that is no failure of the settings.
bool set_modem_line(int fd, int line, int32_t on) {
  int bits = line;
  if (ioctl(fd, on != 0 ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

bool baud_to_speed(int32_t baud_rate, speed_t* speed) {
  struct Rate {
    int32_t baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},
#ifdef B460800
      {460800, B460800},
#endif
#ifdef B500000
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
      {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
      {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
  };
  for (const Rate& rate : kRates) {
    if (rate.baud == baud_rate) {
      *speed = rate.speed;
      return true;
    }
  }
  return false;
}

bool data_bits_to_size(int32_t data_bits, tcflag_t* size) {
  switch (data_bits) {
    case 5:
      *size = CS5;
      return true;
    case 6:
      *size = CS6;
      return true;
    case 7:
      *size = CS7;
      return true;
    case 8:
      *size = CS8;
      return true;
    default:
      return false;
  }
}

bool parity_to_flags(int32_t parity, tcflag_t* flags) {
  switch (parity) {
    case 0:
      *flags = 0;
      return true;
    case 1:
      *flags = PARENB | PARODD;
      return true;
    case 2:
      *flags = PARENB;
      return true;
#ifdef CMSPAR
    case 3:
      *flags = PARENB | PARODD | CMSPAR;
      return true;
    case 4:
      *flags = PARENB | CMSPAR;
      return true;
#endif
    default:
      return false;
  }
}

// Waits for `events` at most `timeout_ms` (restarting after a signal, with the time left): 1 when
// ready, 0 when the time passed, -1 on failure or when the port reports an error or hang-up.
int wait_for(int fd, short events, int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  pollfd p{fd, events, 0};
  for (;;) {
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      timeout_ms = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                   std::chrono::steady_clock::now())
                 .count()));
      continue;
    }
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    if ((p.revents & events) != 0) return 1;
    return -1;
  }
}

// The descriptors open on the ports of the simulator that started this program, whose writes the
// simulator counts in; a descriptor past the table is not counted (the simulator then waits for
// its grace).
constexpr int kTrackedDescriptors = 4096;
std::atomic<uint32_t> own_simulated_port[kTrackedDescriptors / 32];

void mark_own_simulated_port(int fd, bool own) {
  if (fd < 0 || fd >= kTrackedDescriptors) return;
  const uint32_t bit = 1u << (fd % 32);
  if (own) {
    own_simulated_port[fd / 32].fetch_or(bit, std::memory_order_release);
  } else {
    own_simulated_port[fd / 32].fetch_and(~bit, std::memory_order_release);
  }
}

bool is_own_simulated_port(int fd) {
  return fd >= 0 && fd < kTrackedDescriptors &&
         (own_simulated_port[fd / 32].load(std::memory_order_acquire) & (1u << (fd % 32))) != 0;
}

// Tells the simulator clock about bytes written to one of its own ports.
void count_written(int fd, ssize_t count) {
  SimClock* clock = _sim_clock_current.load(std::memory_order_acquire);
  if (clock != nullptr && is_own_simulated_port(fd)) {
    _sim_clock_add_bytes_written(clock, static_cast<uint64_t>(count));
  }
}

int left_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SerialPortHandle _serial_window_open_port(const char* port_name) {
  if (port_name == nullptr || port_name[0] == '\0') return SERIAL_ERROR_NOT_FOUND;
  const size_t length = strnlen(port_name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return SERIAL_ERROR_NOT_FOUND;
  char path[sizeof("/dev/") + kMaxNameLength] = {};
  if (port_name[0] == '/') {
    std::memcpy(path, port_name, length);
  } else {
    std::memcpy(path, "/dev/", 5);
    std::memcpy(path + 5, port_name, length);
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const bool missing = errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOTDIR;
    return missing ? SERIAL_ERROR_NOT_FOUND : SERIAL_ERROR_ACCESS_DENIED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return SERIAL_ERROR_ACCESS_DENIED;
  }
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    return SERIAL_ERROR_SETTINGS;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return SERIAL_ERROR_ACCESS_DENIED;
  }
  mark_own_simulated_port(fd, _sim_clock_current.load(std::memory_order_acquire) != nullptr &&
                                  _serial_port_is_own_simulated(port_name) != 0);
  return to_handle(fd);
}

namespace {

struct SavedPosix {
  termios settings;
  int modem_lines;
  int modem_known;
};
static_assert(sizeof(SavedPosix) <= sizeof(SerialPortSettings::bytes));

}  // namespace

int32_t _serial_window_save_settings(SerialPortHandle handle, SerialPortSettings* settings) {
  const int fd = to_fd(handle);
  if (fd < 0 || settings == nullptr) return 0;
  settings->saved = 0;
  SavedPosix saved{};
  if (tcgetattr(fd, &saved.settings) != 0) return 0;
  saved.modem_known = ioctl(fd, TIOCMGET, &saved.modem_lines) == 0 ? 1 : 0;
  std::memcpy(settings->bytes, &saved, sizeof saved);
  settings->saved = 1;
  return 1;
}

int32_t _serial_window_restore_settings(SerialPortHandle handle,
                                        const SerialPortSettings* settings) {
  const int fd = to_fd(handle);
  if (fd < 0 || settings == nullptr || settings->saved != 1) return 0;
  SavedPosix saved{};
  std::memcpy(&saved, settings->bytes, sizeof saved);
  if (tcsetattr(fd, TCSANOW, &saved.settings) != 0) return 0;
  if (saved.modem_known == 1) {
    int lines = saved.modem_lines & (TIOCM_RTS | TIOCM_DTR);
    int cleared = ~saved.modem_lines & (TIOCM_RTS | TIOCM_DTR);
    ioctl(fd, TIOCMBIS, &lines);
    ioctl(fd, TIOCMBIC, &cleared);
  }
  return 1;
}

int32_t _serial_window_close_port(SerialPortHandle handle) {
  const int fd = to_fd(handle);
  if (fd < 0) return 0;
  // Written bytes get a short while to leave; what a stalled port still holds is then discarded,
  // since a terminal's close would otherwise wait for it.
  const auto drain_end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SERIAL_CLOSE_DRAIN_MS);
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < drain_end) {
    _platform_sleep(0.001, nullptr);
  }
  tcflush(fd, TCOFLUSH);
  // A pseudo-terminal keeps its exclusive mode while its other side stays open.
  ioctl(fd, TIOCNXCL);
  mark_own_simulated_port(fd, false);
  return close(fd) == 0 ? 1 : 0;
}

int32_t _serial_window_set_params(SerialPortHandle handle, int32_t baud_rate, int32_t data_bits,
                                  int32_t stop_bits, int32_t parity, int32_t rts_on,
                                  int32_t dtr_on) {
  const int fd = to_fd(handle);
  termios settings{};
  if (fd < 0 || tcgetattr(fd, &settings) != 0) return 0;
  speed_t speed = B0;
  tcflag_t size = 0;
  tcflag_t parity_flags = 0;
  if (!baud_to_speed(baud_rate, &speed) || !data_bits_to_size(data_bits, &size) ||
      !parity_to_flags(parity, &parity_flags) || stop_bits < 0 || stop_bits > 2) {
    return 0;
  }
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tcflag_t cleared = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
#ifdef CMSPAR
  cleared |= CMSPAR;
#endif
  settings.c_cflag &= ~cleared;
  settings.c_cflag |= size | parity_flags | CREAD | CLOCAL;
  if (stop_bits != 0) settings.c_cflag |= CSTOPB;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  settings.c_cc[VSTART] = 17;
  settings.c_cc[VSTOP] = 19;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return 0;
  if (!set_modem_line(fd, TIOCM_RTS, rts_on) || !set_modem_line(fd, TIOCM_DTR, dtr_on)) return 0;
  return 1;
}

int32_t _serial_window_set_flow_control_mode(SerialPortHandle handle, int32_t mode) {
  const int fd = to_fd(handle);
  termios settings{};
  if (fd < 0 || tcgetattr(fd, &settings) != 0) return 0;
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // termios has one switch for both halves of the RTS/CTS handshake.
  if ((mode & (FLOW_RTS_HANDSHAKE | FLOW_CTS_OUT)) != 0) settings.c_cflag |= CRTSCTS;
  if ((mode & FLOW_XON_XOFF_IN) != 0) settings.c_iflag |= IXOFF;
  if ((mode & FLOW_XON_XOFF_OUT) != 0) settings.c_iflag |= IXON;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return 0;
  if ((mode & FLOW_RTS_HANDSHAKE) == 0 && !set_modem_line(fd, TIOCM_RTS, 1)) return 0;
  return 1;
}

int32_t _serial_window_purge_port(SerialPortHandle handle, int32_t flags) {
  const int fd = to_fd(handle);
  if (fd < 0) return 0;
  const bool input = (flags & (SERIAL_PURGE_RXABORT | SERIAL_PURGE_RXCLEAR)) != 0;
  const bool output = (flags & (SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR)) != 0;
  if (!input && !output) return fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  // Aborting output also ends a suspension of it (tcflow) that an earlier user left behind, so
  // that writes can go out again.
  if ((flags & SERIAL_PURGE_TXABORT) != 0) tcflow(fd, TCOON);
  return tcflush(fd, queue) == 0 ? 1 : 0;
}

int32_t _serial_window_count_read_bytes(SerialPortHandle handle) {
  const int fd = to_fd(handle);
  int waiting = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0) return -1;
  if (waiting > 0) return waiting;
  // A device that has gone still answers FIONREAD with 0; only its hang-up tells.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
  return 0;
}

int32_t _serial_window_read_bytes(SerialPortHandle handle, char* destination, int32_t count) {
  const int fd = to_fd(handle);
  if (fd < 0 || destination == nullptr || count <= 0) return 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, destination + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A raw terminal with no byte waiting answers 0 or EAGAIN; anything else is a failure.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) break;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && n == 0) break;
  }
  return done;
}

// One read on the non-blocking port takes what waits; only when it finds nothing is the port
// asked whether it has hung up. Asking how much waits first would cost a call on every line.
int32_t _serial_window_read_waiting(SerialPortHandle handle, char* destination, int32_t count) {
  const int fd = to_fd(handle);
  if (fd < 0) return -1;
  if (destination == nullptr || count <= 0) return 0;
  ssize_t n = 0;
  do {
    n = read(fd, destination, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int32_t>(n);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  // A raw terminal with nothing waiting answers 0 or EAGAIN, and so may one that has gone.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
  return 0;
}

int32_t _serial_window_write_bytes(SerialPortHandle handle, const char* bytes, int32_t count) {
  return _serial_window_write_bytes_within(handle, bytes, count, SERIAL_WRITE_LIMIT_MS);
}

int32_t _serial_window_write_bytes_within(SerialPortHandle handle, const char* bytes, int32_t count,
                                          int32_t limit_ms) {
  const int fd = to_fd(handle);
  if (fd < 0 || count < 0 || (bytes == nullptr && count > 0)) return 0;
  // The clock is read only once the port holds a write back, not for every line written.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
    if (n > 0) {
      count_written(fd, n);
      done += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A port that takes nothing (flow control holding it, output suspended) is given only
      // until the limit.
      if (!deadline) {
        deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0));
      }
      const int left = left_ms(*deadline);
      if (left <= 0 || wait_for(fd, POLLOUT, left) != 1) return 0;
      continue;
    }
    return 0;
  }
  return 1;
}

int32_t _serial_window_wait_for_bytes(SerialPortHandle handle, int32_t limit_ms,
                                      PlatformWaker* waker) {
  const int fd = to_fd(handle);
  if (fd < 0) return -1;
  pollfd both[2] = {{fd, POLLIN, 0}, {static_cast<int>(_platform_waker_native(waker)), POLLIN, 0}};
  const nfds_t count = waker != nullptr ? 2 : 1;
  // Under a simulator's clock the thread counts as waiting meanwhile, for bytes, not for a time.
  SimClock* clock = _sim_clock_current.load(std::memory_order_acquire);
  if (clock != nullptr) {
    // The terminal's device number, which the simulator knows its ports by.
    struct stat port {};
    const bool own = is_own_simulated_port(fd) && fstat(fd, &port) == 0;
    _sim_clock_port_wait_begin(clock, waker, own ? static_cast<uint64_t>(port.st_rdev) : 0);
  }
  const int ready = poll(both, count, std::max(limit_ms, 0));
  if (clock != nullptr) _sim_clock_port_wait_end(clock, waker);
  if (ready < 0 && errno == EINTR) return 0;
  if (ready <= 0) return ready < 0 ? -1 : 0;
  const pollfd& p = both[0];
  // Woken with nothing for the port: the caller has been told to stop waiting.
  if (p.revents == 0) return 0;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return (p.revents & POLLIN) != 0 ? 1 : -1;
  // A hung-up terminal may report itself readable with nothing to read.
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? 1 : -1;
}

}  // namespace vantle
