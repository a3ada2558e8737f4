// Key presses on POSIX. When standard input is a terminal, the first call switches it to
// non-canonical mode without echo, so that each key arrives at once and unseen; the terminal's
// own settings come back when the process ends: at exit (a normal end, or the library's Ctrl+C
// clean-up, which calls exit) and on SIGTERM, SIGHUP and SIGQUIT, also when one of these comes
// while the mode is being changed or given back. Ctrl+C still raises SIGINT, so
// the library's handler keeps working. When standard input is not a terminal (a pipe, a file),
// bytes are read as they come.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "key_decoder.hpp"
#include "keyboard.hpp"

namespace vantle::examples {
namespace {

// The terminal's mode, shared with the signal handlers (which may run on any thread). While it
// is being switched or restored, the signals that restore it are blocked on the thread doing it,
// and a handler on another thread waits for the step to finish: a handler must never find the
// mode changed but not yet marked so, nor end the process in the middle of a restore.
enum TerminalState : int {
  TERMINAL_UNTOUCHED,
  TERMINAL_SWITCHING,
  TERMINAL_RAW,
  TERMINAL_RESTORING,
  TERMINAL_RESTORED
};

termios saved_settings;
std::atomic<int> terminal_state{TERMINAL_UNTOUCHED};
bool prepared = false;
KeyDecoder decoder;

constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// How long a handler waits for another thread's switch or restore (only a stopped process takes
// longer: a background job's terminal change waits for the job to be continued).
constexpr int kStepWaitMs = 500;

void block_restoring_signals(sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kRestoringSignals) sigaddset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, previous);
}

// Async-signal-safe: the state once no other thread is in the middle of a step (or the wait ran
// out).
int settled_state() {
  for (int waited = 0;; ++waited) {
    const int state = terminal_state.load(std::memory_order_acquire);
    if ((state != TERMINAL_SWITCHING && state != TERMINAL_RESTORING) || waited >= kStepWaitMs) {
      return state;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Also called from signal handlers: only async-signal-safe calls here. Returns once the terminal
// has its own settings back, whoever put them back.
void restore_terminal_unblocked() {
  int state = settled_state();
  if (state != TERMINAL_RAW) return;
  if (terminal_state.compare_exchange_strong(state, TERMINAL_RESTORING,
                                             std::memory_order_acq_rel)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    terminal_state.store(TERMINAL_RESTORED, std::memory_order_release);
    return;
  }
  // Another thread took it: wait until its restore has landed.
  settled_state();
}

// At exit.
void restore_terminal() {
  sigset_t previous;
  block_restoring_signals(&previous);
  restore_terminal_unblocked();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void restore_and_raise(int signal_number) {
  restore_terminal_unblocked();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void restore_on_signal(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;  // the program has its own handling
  struct sigaction action {};
  action.sa_handler = restore_and_raise;
  // One restoring handler at a time on a thread: a second would wait for the first's restore.
  sigemptyset(&action.sa_mask);
  for (const int other : kRestoringSignals) sigaddset(&action.sa_mask, other);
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
  sigset_t previous;
  block_restoring_signals(&previous);
  for (const int signal_number : kRestoringSignals) restore_on_signal(signal_number);
  // Marked before the change: the change takes effect inside the call, and a signal can be taken
  // the moment it returns. A signal meanwhile waits (blocked here, or in a handler elsewhere).
  terminal_state.store(TERMINAL_SWITCHING, std::memory_order_release);
  const bool changed = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  terminal_state.store(changed ? TERMINAL_RAW : TERMINAL_UNTOUCHED, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
