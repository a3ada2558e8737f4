// Key presses on POSIX. When standard input is a terminal, the first call switches it to
// non-canonical mode without echo, so that each key arrives at once and unseen; the terminal's
// own settings come back when the process ends: at exit (a normal end, or the library's Ctrl+C
// clean-up, which calls exit) and on SIGTERM, SIGHUP and SIGQUIT. Ctrl+C still raises SIGINT, so
// the library's handler keeps working. When standard input is not a terminal (a pipe, a file),
// bytes are read as they come.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "key_decoder.hpp"
#include "keyboard.hpp"

namespace vantle::examples {
namespace {

termios saved_settings;
std::atomic<bool> terminal_changed{false};
bool prepared = false;
KeyDecoder decoder;

// Also called from signal handlers: only async-signal-safe calls here.
void restore_terminal() {
  if (terminal_changed.exchange(false, std::memory_order_acq_rel)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  }
}

void restore_and_raise(int signal_number) {
  restore_terminal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void restore_on_signal(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;  // the program has its own handling
  struct sigaction action {};
  action.sa_handler = restore_and_raise;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void prepare_terminal() {
  if (prepared) return;
  prepared = true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
  termios raw = saved_settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  std::atexit(restore_terminal);
  restore_on_signal(SIGTERM);
  restore_on_signal(SIGHUP);
  restore_on_signal(SIGQUIT);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    terminal_changed.store(true, std::memory_order_release);
  }
}

// One byte from standard input, or -1 when none came within timeout_ms (negative: no limit) or
// the input has ended.
int read_byte(int timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
    }
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

int getch_key() {
  prepare_terminal();
  return decoder.next(read_byte);
}

}  // namespace vantle::examples
