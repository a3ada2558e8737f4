// Copying a program's terminal output on to quibbit-sim's own.
#include "sim/program/posix/sim_program_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vantle::sim {
namespace {

constexpr int kPollMs = 50;
// After the program has ended, descendants it left behind may still hold the terminal; do
// not wait for them longer than this with nothing to read.
constexpr auto kDrainIdle = std::chrono::milliseconds(200);
// Text after the last line end is held back only this long, and only up to this much, hoping
// its line completes: a program that redraws a status line never sends a newline, and one that
// writes without pause never lets the terminal fall quiet.
constexpr auto kHoldLimit = std::chrono::milliseconds(30);
constexpr std::size_t kHoldBytes = 4096;

}  // namespace

SimProgramRelay::~SimProgramRelay() {
  finish();
}

int SimProgramRelay::open() {
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0 ||
      ::ptsname_r(master_fd_, name, sizeof name) != 0) {
    finish();
    return 0;
  }
  slave_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave_fd_ < 0 || ::tcgetattr(slave_fd_, &tio) != 0) {
    finish();
    return 0;
  }
  // Text passes as written: no CR added before each newline, nothing echoed.
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
  ::tcsetattr(slave_fd_, TCSANOW, &tio);
  return 1;
}

void SimProgramRelay::start(pid_t program) {
  if (master_fd_ < 0 || thread_.joinable()) return;
  program_ = program;
  // Only the program holds the terminal from now on, so its end shows as a hang-up.
  ::close(slave_fd_);
  slave_fd_ = -1;
  thread_ = std::thread([this] { run(); });
}

void SimProgramRelay::finish() {
  program_ended_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  if (!pending_.empty()) write_out(pending_.data(), pending_.size());
  pending_.clear();
  if (slave_fd_ >= 0) ::close(slave_fd_);
  if (master_fd_ >= 0) ::close(master_fd_);
  slave_fd_ = master_fd_ = -1;
}

void SimProgramRelay::run() {
  char buffer[4096];
  pending_.reserve(kHoldBytes + sizeof buffer);
  auto idle_since = std::chrono::steady_clock::now();
  auto held_since = idle_since;
  for (;;) {
    int wait_ms = kPollMs;
    if (!pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          held_since + kHoldLimit - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{master_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (ready <= 0 || (p.revents & POLLIN) == 0) {
      if ((p.revents & (POLLHUP | POLLERR)) != 0) break;  // every writer is gone
      // A line without its end yet: pass it on once the program pauses or the hold is over.
      if (!pending_.empty()) {
        write_out(pending_.data(), pending_.size());
        pending_.clear();
      }
      if (program_ended_.load(std::memory_order_acquire) && now - idle_since > kDrainIdle) break;
      continue;
    }
    const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    idle_since = now;
    if (pending_.empty()) held_since = now;
    pending_.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = pending_.find_last_of("\n\r");
    if (pending_.size() >= kHoldBytes || now - held_since >= kHoldLimit) {
      write_out(pending_.data(), pending_.size());
      pending_.clear();
    } else if (end != std::string::npos) {
      write_out(pending_.data(), end + 1);
      pending_.erase(0, end + 1);
      held_since = now;
    }
  }
}

void SimProgramRelay::write_out(const char* data, std::size_t size) {
  while (size > 0 && !broken_) {
    const ssize_t n = ::write(out_fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      broken_ = true;
      if (program_ > 0 && !program_ended_.load(std::memory_order_acquire)) {
        ::kill(program_, SIGPIPE);
      }
    }
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace vantle::sim
