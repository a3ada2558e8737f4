// Python callables on the cycle thread, and the waiting commands that Ctrl+C can end.
#include "callables.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "blocking.hpp"
#include "gil_release.hpp"
#include "output.hpp"
#include "robot_owners.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/runtime/runner.hpp"

namespace py = pybind11;

namespace vantle::python {

namespace {

// Set by the exit hook: from then on no Python callable is called.
std::atomic<int32_t> closing{0};

bool python_usable() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() != 0 && Py_IsFinalizing() == 0;
#else
  return Py_IsInitialized() != 0 && _Py_IsFinalizing() == 0;
#endif
}

// The cycle thread's Python thread state: made on its first call and kept while the thread
// lives, so that each call costs a GIL hand-over and not a new thread state. Given back when the
// thread ends (dispose_all joins it with the GIL released).
class CycleThreadState {
 public:
  CycleThreadState() = default;
  CycleThreadState(const CycleThreadState&) = delete;
  CycleThreadState& operator=(const CycleThreadState&) = delete;
  ~CycleThreadState() {
    if (state_ == nullptr || !python_usable()) return;
    PyEval_RestoreThread(state_);
    PyGILState_Release(PyGILState_UNLOCKED);
  }

  void acquire() {
    if (state_ == nullptr) {
      PyGILState_Ensure();
      state_ = PyThreadState_Get();
    } else {
      PyEval_RestoreThread(state_);
    }
  }
  void release() { PyEval_SaveThread(); }

 private:
  PyThreadState* state_ = nullptr;
};

thread_local CycleThreadState cycle_thread_state;

// Holds the GIL on the cycle thread for one call.
class CycleGil {
 public:
  CycleGil() { cycle_thread_state.acquire(); }
  CycleGil(const CycleGil&) = delete;
  CycleGil& operator=(const CycleGil&) = delete;
  ~CycleGil() { cycle_thread_state.release(); }
};

// Takes a mutex, waiting for it with the GIL released so that a holder waiting for the GIL can
// finish. The GIL is never taken back with the mutex held: a thread parked there at the
// program's end would keep it from the exit hook.
std::unique_lock<std::mutex> lock_without_gil(std::mutex& mutex) {
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    without_gil([&] { const std::lock_guard<std::mutex> turn(mutex); });
    lock.try_lock();
  }
  return lock;
}

// Prints the exception with its traceback on sys.stderr, once, after a line saying where it came
// from. Never raises.
void report_error(const std::string& where, py::error_already_set& error) {
  try {
    py::object stderr_stream = py::module_::import("sys").attr("stderr");
    if (stderr_stream.is_none()) return;
    stderr_stream.attr("write")("Exception in " + where + ":\n");
    const py::object trace = error.trace() ? error.trace() : py::none();
    py::module_::import("traceback").attr("print_exception")(error.type(), error.value(), trace);
    stderr_stream.attr("flush")();
  } catch (const py::error_already_set&) {
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------------------------
// The executable

// Installs and replacements; the cycle thread's own changes do not take it (see
// install_executable).
std::mutex install_mutex;
// The callable the cycle calls, or null; read and changed with the GIL held.
py::object* executable_callable = nullptr;
// Whether there is one: lets a cycle skip the GIL when there is none.
std::atomic<int32_t> executable_present{0};

// Puts `callable` (None: nothing) in place; returns the one it replaced, for the caller to
// delete with the GIL held. GIL held.
py::object* swap_executable(const py::object& callable) {
  py::object* old = executable_callable;
  executable_callable = callable.is_none() ? nullptr : new py::object(callable);
  executable_present.store(executable_callable != nullptr ? 1 : 0, std::memory_order_release);
  return old;
}

// What each call cost, for the benchmark: recorded only while it asks, into a fixed array (the
// cycle allocates nothing). Written by the cycle thread alone; read once recording has stopped.
constexpr std::size_t kTimingCapacity = 1 << 16;
ExecutableTiming timings[kTimingCapacity];
std::atomic<std::size_t> timing_count{0};
std::atomic<int32_t> timing_on{0};

void call_executable_with_gil() {
  CycleGil gil;
  if (executable_callable == nullptr) return;
  // Its own reference: a replacement during the call does not free it.
  py::object callable = *executable_callable;
  try {
    try {
      callable();
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::exception& error) {
      // A C++ exception from a bound function: reported like a Python one.
      PyErr_SetString(PyExc_RuntimeError, error.what());
      throw py::error_already_set();
    }
  } catch (py::error_already_set& error) {
    if (executable_callable != nullptr && executable_callable->is(callable)) {
      delete swap_executable(py::none());
    }
    report_error("the executable given to set_executable (it is removed)", error);
  }
}

void call_executable(void*) {
  if (executable_present.load(std::memory_order_acquire) == 0 ||
      closing.load(std::memory_order_acquire) != 0 || !python_usable()) {
    return;
  }
  if (timing_on.load(std::memory_order_acquire) == 0) {
    call_executable_with_gil();
    return;
  }
  const double start = _clock_monotonic();
  call_executable_with_gil();
  const std::size_t k = timing_count.load(std::memory_order_relaxed);
  if (k < kTimingCapacity) {
    timings[k] = {start, _clock_monotonic() - start};
    timing_count.store(k + 1, std::memory_order_release);
  }
}

// ---------------------------------------------------------------------------------------------
// Conditions and manoeuvres

// One waiting command at a time in the whole program: the runner holds a single evaluator, and a
// second wait would take it from the first.
std::mutex waiting_mutex;

// Takes the waiting-command lock, letting Ctrl+C through while another thread holds it.
class WaitingCommandLock {
 public:
  WaitingCommandLock() {
    while (!waiting_mutex.try_lock()) {
      without_gil([] { _clock_sleep_seconds_within(0.005, 0.005, nullptr); });
      raise_pending_signals();
    }
  }
  WaitingCommandLock(const WaitingCommandLock&) = delete;
  WaitingCommandLock& operator=(const WaitingCommandLock&) = delete;
  ~WaitingCommandLock() { waiting_mutex.unlock(); }
};

// The condition of the wait_until in progress and what it raised; GIL held.
py::object* evaluator_callable = nullptr;
py::error_already_set* evaluator_error = nullptr;
// Ends the wait at the next cycle: Ctrl+C, an exception, or the module's exit.
std::atomic<int32_t> evaluator_abort{0};

int32_t call_evaluator(void*) {
  if (evaluator_abort.load(std::memory_order_acquire) != 0 ||
      closing.load(std::memory_order_acquire) != 0 || !python_usable()) {
    return 1;
  }
  CycleGil gil;
  if (evaluator_callable == nullptr) return 1;
  py::object callable = *evaluator_callable;
  try {
    const py::object result = callable();
    const int truth = PyObject_IsTrue(result.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0 ? 1 : 0;
  } catch (py::error_already_set& error) {
    if (evaluator_error == nullptr) evaluator_error = new py::error_already_set(std::move(error));
  } catch (const std::exception& error) {
    if (evaluator_error == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, error.what());
      evaluator_error = new py::error_already_set();
    }
  }
  evaluator_abort.store(1, std::memory_order_release);
  return 1;
}

std::atomic<int32_t> manoeuvre_slot{0};
std::atomic<ManoeuvreStep> manoeuvre_step{nullptr};
std::atomic<int32_t> manoeuvre_abort{0};

int32_t call_manoeuvre_step(void*) {
  if (manoeuvre_abort.load(std::memory_order_acquire) != 0) return 1;
  const ManoeuvreStep step = manoeuvre_step.load(std::memory_order_acquire);
  if (step == nullptr) return 1;
  return step(manoeuvre_slot.load(std::memory_order_acquire));
}

}  // namespace

void install_executable(const py::object& callable) {
  if (!callable.is_none() && PyCallable_Check(callable.ptr()) == 0) {
    throw py::type_error("set_executable() takes a callable or None, not " +
                         std::string(py::str(py::type::handle_of(callable).attr("__name__"))));
  }
  // The library's function stays installed: a removed callable is a cheap cycle that finds none,
  // and the library is never told an order of changes different from the module's.
  const Executable function = callable.is_none() ? nullptr : &call_executable;
  if (_runner_on_cycle_thread() != 0) {
    // From a callable: the cycle in progress is this one, which holds its own reference.
    delete swap_executable(callable);
    if (function != nullptr) vantle::set_executable(function, nullptr);
    return;
  }
  std::unique_lock<std::mutex> lock = lock_without_gil(install_mutex);
  py::object* old = swap_executable(callable);
  without_gil([&] {
    if (function != nullptr) vantle::set_executable(function, nullptr);
    // A cycle that began before the swap may still be calling the old callable.
    _runner_wait_for_cycle_end();
    // Before the GIL is taken back: a thread parked there at the program's end must not keep it.
    lock.unlock();
  });
  delete old;
}

void wait_until_callable(const py::object& callable) {
  if (PyCallable_Check(callable.ptr()) == 0) {
    throw py::type_error("wait_until() takes a callable, not " +
                         std::string(py::str(py::type::handle_of(callable).attr("__name__"))));
  }
  refuse_on_cycle_thread("wait_until()",
                         "no cycle can evaluate its condition while this one waits for it");
  WaitingCommandLock lock;
  evaluator_callable = new py::object(callable);
  evaluator_abort.store(0, std::memory_order_release);
  // Whatever ends the wait (an interrupt too), neither the condition nor an exception it raised
  // outlives it.
  struct Forget {
    ~Forget() {
      // Without the GIL only when the interpreter ended this thread: then they are left alone.
      if (!holds_gil()) return;
      delete evaluator_callable;
      evaluator_callable = nullptr;
      delete evaluator_error;
      evaluator_error = nullptr;
    }
  } forget;
  run_blocking([] { vantle::wait_until(&call_evaluator, nullptr); },
               [] { evaluator_abort.store(1, std::memory_order_release); }, AfterInterrupt::kJoin);
  if (evaluator_error != nullptr) {
    py::error_already_set error = std::move(*evaluator_error);
    delete evaluator_error;
    evaluator_error = nullptr;
    throw error;
  }
}

void run_manoeuvre(int32_t slot, ManoeuvreStep step, const std::function<void(Evaluator)>& start) {
  if (_runner_on_cycle_thread() != 0) {
    // The library's wait returns at once there, as for a C++ callback.
    without_gil([&] { start(&call_manoeuvre_step); });
    return;
  }
  WaitingCommandLock lock;
  manoeuvre_slot.store(slot, std::memory_order_release);
  manoeuvre_step.store(step, std::memory_order_release);
  manoeuvre_abort.store(0, std::memory_order_release);
  run_blocking([start] { start(&call_manoeuvre_step); },
               [] { manoeuvre_abort.store(1, std::memory_order_release); }, AfterInterrupt::kJoin);
}

void dispose_everything() {
  refuse_on_cycle_thread("dispose_all()", "it waits for the end of the cycle that is calling it");
  flush_python_stdout();
  std::unique_lock<std::mutex> lock = lock_without_gil(install_mutex);
  // Forgotten first: a cycle still running holds its own reference, and the lock is let go
  // before the GIL is taken back (a thread parked there at the program's end must not keep it).
  py::object* old = swap_executable(py::none());
  robot_owners_release_all();
  without_gil([&] {
    vantle::dispose_all();
    lock.unlock();
  });
  delete old;
}

void record_executable_timing(int32_t on) {
  if (on != 0) timing_count.store(0, std::memory_order_release);
  timing_on.store(on != 0 ? 1 : 0, std::memory_order_release);
}

std::vector<ExecutableTiming> executable_timing() {
  std::vector<ExecutableTiming> recorded;
  // A call being recorded when recording stopped finishes with its cycle.
  without_gil([] { _runner_wait_for_cycle_end(); });
  const std::size_t count = std::min(timing_count.load(std::memory_order_acquire), kTimingCapacity);
  recorded.assign(timings, timings + count);
  return recorded;
}

void shut_down_at_exit() {
  close_gil_returns();
  closing.store(1, std::memory_order_release);
  evaluator_abort.store(1, std::memory_order_release);
  manoeuvre_abort.store(1, std::memory_order_release);
  dispose_everything();
}

}  // namespace vantle::python
