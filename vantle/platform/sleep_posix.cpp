// POSIX sleeps: the monotonic clock's own sleep, or, when a waker may end it, a wait on the
// waker's pipe with a nanosecond time-out (one system call, as cheap as the plain sleep). Timers
// here are already fine-grained, so the resolution calls do nothing.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>

#include "vantle/platform/sim_clock.hpp"
#include "vantle/platform/sleep.hpp"

namespace vantle {

// A pipe that is written once and never read: it stays readable, so the waker stays woken.
struct PlatformWaker {
  int read_fd = -1;
  int write_fd = -1;
  std::atomic<int32_t> woken{0};
  std::atomic<int32_t> sleeper{-1};
};

namespace {

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec to_timespec(int64_t ns) {
  timespec out{};
  out.tv_sec = static_cast<time_t>(ns / 1000000000);
  out.tv_nsec = static_cast<long>(ns % 1000000000);
  return out;
}

bool prepare(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Waits for the pipe to become readable until `due_ns`; returns early only when woken.
void wait_on_pipe(const PlatformWaker* waker, int64_t due_ns) {
  for (;;) {
    const int64_t left = due_ns - monotonic_ns();
    if (left <= 0) return;
    pollfd p{waker->read_fd, POLLIN, 0};
#if defined(__linux__) || defined(__FreeBSD__)
    const timespec timeout = to_timespec(left);
    const int ready = ppoll(&p, 1, &timeout, nullptr);
#else
    const int ready = poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
#endif
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return;
  }
}

}  // namespace

PlatformWaker* _platform_waker_create() {
  auto* waker = new (std::nothrow) PlatformWaker();
  if (waker == nullptr) return nullptr;
  int fds[2];
  if (pipe(fds) != 0) {
    delete waker;
    return nullptr;
  }
  waker->read_fd = fds[0];
  waker->write_fd = fds[1];
  if (!prepare(fds[0]) || !prepare(fds[1])) {
    _platform_waker_dispose(waker);
    return nullptr;
  }
  return waker;
}

void _platform_waker_dispose(PlatformWaker* waker) {
  if (waker == nullptr) return;
  if (waker->read_fd >= 0) close(waker->read_fd);
  if (waker->write_fd >= 0) close(waker->write_fd);
  delete waker;
}

void _platform_waker_wake(PlatformWaker* waker) {
  if (waker == nullptr || waker->woken.exchange(1, std::memory_order_acq_rel) != 0) return;
  const char byte = 1;
  while (write(waker->write_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  // A thread sleeping on simulated time waits on the shared record, not on the pipe.
  _sim_clock_nudge(&waker->sleeper);
}

int32_t _platform_waker_is_woken(const PlatformWaker* waker) {
  return waker != nullptr && waker->woken.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

std::atomic<int32_t>* _platform_waker_sleeper(PlatformWaker* waker) {
  return waker != nullptr ? &waker->sleeper : nullptr;
}

intptr_t _platform_waker_native(const PlatformWaker* waker) {
  return waker != nullptr ? waker->read_fd : -1;
}

void _platform_sleep(double seconds, PlatformWaker* waker) {
  if (!(seconds > 0.0)) return;
  const double ns = std::ceil(seconds * 1.0e9);
  const int64_t span = ns > 9.0e18 ? static_cast<int64_t>(9.0e18) : static_cast<int64_t>(ns);
  const int64_t due_ns = monotonic_ns() + span;
  if (waker != nullptr) {
    if (waker->woken.load(std::memory_order_acquire) != 0) return;
    wait_on_pipe(waker, due_ns);
    return;
  }
  const timespec due = to_timespec(due_ns);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

void _platform_timer_resolution_raise() {}

void _platform_timer_resolution_restore() {}

}  // namespace vantle
