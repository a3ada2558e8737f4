// The time keys read from the terminal on standard input, a key at a time without echo.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/program/sim_program_keys.hpp"

namespace vantle::sim {

// Puts the terminal into key-at-a-time mode and reads it on a thread of its own, which hands each
// byte to press(). start() keeps the old settings and a pipe here; stop() writes to the pipe to
// end the thread, then restores the settings.
struct SimProgramKeys::Saved {
  termios settings{};
  int stop_pipe[2] = {-1, -1};
};

bool SimProgramKeys::start(std::string& why) {
  if (saved_ != nullptr) return true;
  if (::isatty(STDIN_FILENO) != 1) {
    why = "--keys needs a terminal on standard input";
    return false;
  }
  auto* saved = new Saved;
  if (::tcgetattr(STDIN_FILENO, &saved->settings) != 0 ||
      ::pipe2(saved->stop_pipe, O_CLOEXEC) != 0) {
    why = std::string("cannot take the terminal's keys: ") + std::strerror(errno);
    delete saved;
    return false;
  }
  termios keys = saved->settings;
  // A key at a time and no echo; Ctrl+C stays an interrupt.
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // A read returns as soon as one byte is there, with no timer.
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  // Set before the thread starts, because run() takes the pipe from it.
  saved_ = saved;
  thread_ = std::thread([this] { run(); });
  return true;
}

void SimProgramKeys::run() {
  pollfd both[2] = {{STDIN_FILENO, POLLIN, 0}, {saved_->stop_pipe[0], POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(both, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The pipe is looked at before the keys, so input still waiting when stop() is called is not
    // pressed.
    if (ready <= 0 || both[1].revents != 0) return;
    if ((both[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    char keys[16];
    const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    for (ssize_t k = 0; k < n; ++k) press(keys[k]);
  }
}

void SimProgramKeys::stop() {
  if (saved_ == nullptr) return;
  const char stop = 1;
  const ssize_t ignored = ::write(saved_->stop_pipe[1], &stop, 1);
  (void)ignored;
  // The thread must have ended before the pipe it polls is closed and freed.
  if (thread_.joinable()) thread_.join();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
  ::close(saved_->stop_pipe[0]);
  ::close(saved_->stop_pipe[1]);
  delete saved_;
  saved_ = nullptr;
}

}  // namespace vantle::sim
