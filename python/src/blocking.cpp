// Interruptible blocking calls: sliced waits with the GIL released, and workers for the library
// calls that block inside the library.
#include "blocking.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "vantle/platform/clock.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/quibbit/quibbit_handles.hpp"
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

}  // namespace

void stop_all_robots() {
  for (int32_t slot = 0; slot < QUIBBIT_SLOT_COUNT; ++slot) {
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
    {
      py::gil_scoped_release release;
      // The slice is real time: Ctrl+C is looked for even while a simulation is paused.
      _clock_sleep_seconds_within(deadline - now, SIGNAL_SLICE_SECONDS, nullptr);
    }
    raise_pending_signals();
  }
}

void run_blocking(std::function<void()> work, const std::function<void()>& cancel,
                  AfterInterrupt after) {
  if (_runner_on_cycle_thread() != 0) {
    py::gil_scoped_release release;
    work();
    return;
  }
  auto job = std::make_shared<Job>();
  std::thread worker;
  {
    py::gil_scoped_release release;
    worker = std::thread([job, work = std::move(work)] {
      work();
      job->done.store(1, std::memory_order_release);
      _platform_waker_wake(job->waker);
    });
  }
  while (job->done.load(std::memory_order_acquire) == 0) {
    {
      py::gil_scoped_release release;
      if (job->done.load(std::memory_order_acquire) == 0) {
        // Waits for the job, not for a time: under a simulator's clock nothing is due meanwhile.
        _clock_sleep_seconds_within(UNTIL_WOKEN_SECONDS, SIGNAL_SLICE_SECONDS, job->waker);
      }
    }
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set error;
      if (cancel) cancel();
      stop_all_robots();
      {
        py::gil_scoped_release release;
        if (after == AfterInterrupt::kJoin) {
          worker.join();
        } else {
          worker.detach();
        }
      }
      throw std::move(error);
    }
  }
  py::gil_scoped_release release;
  worker.join();
}

}  // namespace vantle::python
