// Interruptible blocking calls: sliced waits with the GIL released, and workers for the library
// calls that block inside the library.
#include "blocking.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "gil_release.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/quibbit/quibbit_handles.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"

namespace py = pybind11;

namespace vantle::python {

namespace {

// Shared by the waiting caller and the worker, so that a worker left to run out keeps it.
struct Job {
  std::atomic<int32_t> done{0};
  PlatformWaker* waker = _platform_waker_create();

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { _platform_waker_dispose(waker); }
};

// The worker thread. Joined on every normal path; should the interpreter end the calling thread
// while it waits (a forced unwind, see gil_release.hpp), the worker is let go rather than the
// process aborted. It shares nothing with the caller but its Job.
struct Worker {
  std::thread thread;

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (thread.joinable()) thread.detach();
  }
};

}  // namespace

void refuse_on_cycle_thread(const char* function, const char* why) {
  if (_runner_on_cycle_thread() == 0) return;
  throw std::runtime_error(std::string(function) +
                           " cannot be called inside a function that runs every cycle (given "
                           "to set_executable or wait_until): " +
                           why);
}

void stop_all_robots() {
  for (int32_t slot = 0; slot < QUIBBIT_SLOT_COUNT; ++slot) {
    // Only robots that are there: an empty slot would give the no-robot notice.
    if (_robot_group_get_robot(0, slot) == nullptr) continue;
    _quibbit_stop(slot);
    _quibbit_buzzer(slot, 0.0);
  }
}

void raise_pending_signals() {
  if (PyErr_CheckSignals() == 0) return;
  py::error_already_set error;
  stop_all_robots();
  throw error;
}

void interruptible_wait(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  const double deadline = _clock_monotonic() + milliseconds / 1000.0;
  for (double now = _clock_monotonic(); now < deadline; now = _clock_monotonic()) {
    // The slice is real time: Ctrl+C is looked for even while a simulation is paused.
    without_gil(
        [&] { _clock_sleep_seconds_within(deadline - now, SIGNAL_SLICE_SECONDS, nullptr); });
    raise_pending_signals();
  }
}

void run_blocking(std::function<void()> work, const std::function<void()>& cancel,
                  AfterInterrupt after) {
  if (_runner_on_cycle_thread() != 0) {
    without_gil([&] { work(); });
    return;
  }
  auto job = std::make_shared<Job>();
  Worker worker;
  without_gil([&] {
    // Under a simulator's clock the worker is seen from this moment: time must not move between
    // its start and its first wait, while this thread already waits for it.
    const int32_t reservation = _clock_thread_reserve(THREAD_ROLE_USER);
    try {
      worker.thread = std::thread([job, work = std::move(work), reservation] {
        _clock_thread_begin(reservation, THREAD_ROLE_USER);
        work();
        job->done.store(1, std::memory_order_release);
        _platform_waker_wake(job->waker);
      });
    } catch (...) {
      _clock_thread_cancel(reservation);
      throw;
    }
  });
  while (job->done.load(std::memory_order_acquire) == 0) {
    without_gil([&] {
      if (job->done.load(std::memory_order_acquire) == 0) {
        // Waits for the job, not for a time: under a simulator's clock nothing is due meanwhile.
        _clock_sleep_seconds_within(UNTIL_WOKEN_SECONDS, SIGNAL_SLICE_SECONDS, job->waker);
      }
    });
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set error;
      if (cancel) cancel();
      stop_all_robots();
      without_gil([&] {
        if (after == AfterInterrupt::kJoin) {
          worker.thread.join();
        } else {
          worker.thread.detach();
        }
      });
      throw std::move(error);
    }
  }
  without_gil([&] { worker.thread.join(); });
}

}  // namespace vantle::python
