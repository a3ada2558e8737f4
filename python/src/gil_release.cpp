// Taking the GIL back, and parking the threads that come back once the module is closing.
#include "gil_release.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vantle/runtime/runner.hpp"

namespace vantle::python {

namespace {

// Set by the exit hook. Sequentially consistent with `returning`: a thread counts itself in and
// then reads `closed`, the hook sets `closed` and then reads the count, so either the thread
// parks or the hook waits for it.
std::atomic<int32_t> closed{0};
std::atomic<int32_t> returning{0};
thread_local bool closing_thread = false;

// Where the hook waits for the count to drop. Never freed: a late thread may still reach it while
// the process's static objects are destroyed.
struct Returned {
  std::mutex mutex;
  std::condition_variable changed;
};
Returned& returned() {
  static Returned* const record = new Returned();
  return *record;
}

void count_out() {
  if (returning.fetch_sub(1) == 1 && closed.load() != 0) {
    Returned& record = returned();
    const std::lock_guard<std::mutex> lock(record.mutex);
    record.changed.notify_all();
  }
}

// Never returns. Sleeps outside the library's clock, whose state the process's exit may take
// down around this thread; the process ends with it asleep.
[[noreturn]] void park_for_good() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

void retake_gil(PyThreadState* state) {
  // The closing thread finalizes the interpreter itself; the cycle thread is joined by the
  // hook's dispose_all before finalization, and must finish its cycle for that.
  if (closing_thread || _runner_on_cycle_thread() != 0) {
    PyEval_RestoreThread(state);
    return;
  }
  returning.fetch_add(1);
  if (closed.load() != 0) {
    count_out();
    park_for_good();
  }
  PyEval_RestoreThread(state);
  count_out();
}

void close_gil_returns() {
  closing_thread = true;
  closed.store(1);
  if (returning.load() == 0) return;
  PyThreadState* state = PyEval_SaveThread();
  {
    Returned& record = returned();
    std::unique_lock<std::mutex> lock(record.mutex);
    // Each of them gets the GIL while this thread waits without it. The limit is only a safety
    // net (real time: it bounds a wait on other threads, not on the robots).
    record.changed.wait_for(lock, std::chrono::seconds(1), [] { return returning.load() == 0; });
  }
  PyEval_RestoreThread(state);
}

bool holds_gil() {
  return PyGILState_Check() != 0;
}

}  // namespace vantle::python
