// The PC side of the virtual bridge for its tests: opens the slave terminal the way the
// library's serial port does, with plain POSIX calls, and reads CR-terminated lines. Also a
// hand-made motoring packet and sensory packet reader that share no code with the bridge.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/hand_packet.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vantle::test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

inline constexpr milliseconds kWait = 5000ms;  // deadline for anything that must happen

class SlavePort {
 public:
  explicit SlavePort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    if (::ioctl(fd_, TIOCEXCL) != 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
        ::tcgetattr(fd_, &tio) != 0) {
      close();
      return;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    tio.c_cflag |= CS8 | CRTSCTS | CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0 || ::tcflush(fd_, TCIOFLUSH) != 0) close();
  }
  ~SlavePort() { close(); }
  SlavePort(const SlavePort&) = delete;
  SlavePort& operator=(const SlavePort&) = delete;

  bool is_open() const { return fd_ >= 0; }

  void close() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }

  int waiting() const {
    int n = -1;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
  }

  bool write(std::string_view bytes) const {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Drops what is waiting, in the terminal and here.
  void flush() {
    ::tcflush(fd_, TCIOFLUSH);
    pending_.clear();
  }

  // The next complete line (CR included), or nothing when none came within `timeout`.
  std::optional<std::string> read_line(milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto line = take_line()) return line;
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!fill(left)) return std::nullopt;
    }
  }

  // The first line within `timeout` for which `accept` holds; earlier lines are dropped.
  template <class Accept>
  std::optional<std::string> read_line_where(Accept accept, milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      auto line = read_line(left);
      if (!line) return std::nullopt;
      if (accept(*line)) return line;
    }
  }

  // Reads until `text` has come (lines before it stay unread); gives when it was seen.
  std::optional<std::chrono::steady_clock::time_point> wait_for_text(std::string_view text,
                                                                     milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (pending_.find(text) != std::string::npos) return std::chrono::steady_clock::now();
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(std::min(left, milliseconds{5}))) return std::nullopt;
    }
  }

  // The three probe reads of the library's connector: each up to 10 attempts 10 ms apart,
  // taking only bytes already waiting. Gives the three line lengths (0: nothing).
  std::array<std::size_t, 3> probe() {
    std::array<std::size_t, 3> lengths{};
    for (std::size_t& length : lengths) {
      for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(10ms);
        fill(0ms);
        if (auto line = take_line()) {
          length = line->size();
          break;
        }
      }
    }
    return lengths;
  }

 private:
  std::optional<std::string> take_line() {
    const std::size_t cr = pending_.find('\r');
    if (cr == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, cr + 1);
    pending_.erase(0, cr + 1);
    return line;
  }

  bool fill(milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) < 0) return false;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return true;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  std::string pending_;
};

}  // namespace vantle::test
