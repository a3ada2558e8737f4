// Ctrl+C on POSIX: an async-signal-safe SIGINT handler that only writes the signal number to a
// self-pipe, and a watcher thread that reads it and calls the installed handler, each time on a
// thread of its own. Also the ends of the process that the clean-up uses.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "vantle/platform/interrupt.hpp"

namespace vantle {

namespace {

enum WatcherState : int32_t { WATCHER_NONE, WATCHER_STARTING, WATCHER_RUNNING, WATCHER_FAILED };

std::atomic<InterruptHandler> installed_handler{nullptr};
std::atomic<int> pipe_write_fd{-1};
std::atomic<int32_t> watcher_state{WATCHER_NONE};

void on_signal(int signal_number) {
  const int saved_errno = errno;
  const int fd = pipe_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // Non-blocking: when the pipe is full an interrupt is already pending, so dropping is fine.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// Each interrupt runs the handler on a thread of its own, so that the watcher is free for the
// next one while a clean-up runs (Ctrl+C pressed again must reach the handler too).
void dispatch(InterruptHandler handler, int signal_number) {
  try {
    std::thread(handler, signal_number).detach();
  } catch (const std::system_error&) {
    handler(signal_number);
  }
}

void watch(int read_fd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(read_fd, &byte, 1);
    if (n == 1) {
      const InterruptHandler handler = installed_handler.load(std::memory_order_acquire);
      if (handler != nullptr) dispatch(handler, byte);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

int set_cloexec(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A forked child has no watcher thread, and the pipe would wake the parent's: the child starts
// over with the default SIGINT action until it installs a handler of its own.
void forget_watcher_in_child() {
  if (watcher_state.load(std::memory_order_relaxed) != WATCHER_RUNNING) return;
  const int fd = pipe_write_fd.exchange(-1, std::memory_order_relaxed);
  if (fd >= 0) close(fd);
  signal(SIGINT, SIG_DFL);
  watcher_state.store(WATCHER_NONE, std::memory_order_relaxed);
}

int32_t start_watcher() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const int flags = fcntl(fds[1], F_GETFL);
  if (set_cloexec(fds[0]) != 0 || set_cloexec(fds[1]) != 0 || flags < 0 ||
      fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  try {
    std::thread(watch, fds[0]).detach();
  } catch (const std::system_error&) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  pipe_write_fd.store(fds[1], std::memory_order_release);
  return 1;
}

// 1 once a watcher runs in this process.
int32_t ensure_watcher() {
  static std::atomic<int32_t> atfork_registered{0};
  for (;;) {
    int32_t state = watcher_state.load(std::memory_order_acquire);
    if (state == WATCHER_RUNNING) return 1;
    if (state == WATCHER_FAILED) return 0;
    if (state == WATCHER_NONE &&
        watcher_state.compare_exchange_strong(state, WATCHER_STARTING, std::memory_order_acq_rel)) {
      if (atfork_registered.exchange(1, std::memory_order_acq_rel) == 0) {
        pthread_atfork(nullptr, nullptr, forget_watcher_in_child);
      }
      const int32_t ok = start_watcher();
      watcher_state.store(ok != 0 ? WATCHER_RUNNING : WATCHER_FAILED, std::memory_order_release);
      return ok;
    }
    std::this_thread::yield();
  }
}

// How long the flush waits for a stream another thread is writing to, and how long exit gets.
constexpr int32_t FLUSH_TRIES = 50;
constexpr std::chrono::milliseconds FLUSH_TRY_PAUSE{2};
constexpr std::chrono::seconds EXIT_LIMIT{2};

// Flushes the stream unless another thread keeps it locked (a writer blocked on a full pipe).
void flush_unless_held(FILE* stream) {
  for (int32_t i = 0; i < FLUSH_TRIES; ++i) {
    if (ftrylockfile(stream) == 0) {
      fflush(stream);
      funlockfile(stream);
      return;
    }
    std::this_thread::sleep_for(FLUSH_TRY_PAUSE);
  }
}

void flush_standard_streams() {
  flush_unless_held(stdout);
  flush_unless_held(stderr);
}

}  // namespace

void _interrupt_end_process(int32_t status) {
  flush_standard_streams();
  _exit(status);
}

void _interrupt_exit(int32_t status) {
  // The clean-up's lines go out first, whatever exit then does with the streams.
  flush_standard_streams();
  // An exit-time handler that blocks, or a C library whose exit waits for a concurrent one, must
  // not keep the process alive.
  try {
    std::thread([status] {
      std::this_thread::sleep_for(EXIT_LIMIT);
      _interrupt_end_process(status);
    }).detach();
  } catch (const std::system_error&) {
  }
  exit(status);
}

int32_t _interrupt_install(InterruptHandler handler) {
  installed_handler.store(handler, std::memory_order_release);
  if (ensure_watcher() == 0) return 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a thread blocked in read() (a keyboard program waiting for a key) must let
  // the handler run, and some runtimes (ThreadSanitizer's) deliver it only once the call returns.
  action.sa_flags = 0;
  return sigaction(SIGINT, &action, nullptr) == 0 ? 1 : 0;
}

}  // namespace vantle
