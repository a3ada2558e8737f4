// Blocking calls from Python. The GIL is released while they wait, so other Python threads run,
// and the waiting thread wakes every slice to let Python run its signal handlers: Ctrl+C raises
// KeyboardInterrupt in the main thread at once, also in the middle of a long wait. Before it is
// raised, every robot is stopped and silenced (wheels 0, line tracer off, buzzer and note 0).
#pragma once

#include <cstdint>
#include <functional>

namespace vantle::python {

// Ctrl+C is noticed within this many seconds of a blocking call.
inline constexpr double SIGNAL_SLICE_SECONDS = 0.02;
// A wait that only a waker or the slice ends.
inline constexpr double UNTIL_WOKEN_SECONDS = 1.0e6;

// What becomes of a blocking call's worker when the caller is interrupted.
enum class AfterInterrupt {
  // The call has been told to end (its cancel function) and is waited for: it ends within a
  // cycle. For calls that hold Python objects or the waiting-command lock.
  kJoin,
  // The call runs out on its own (a note or beep that holds nothing of Python's).
  kLeave,
};

// Waits on the library's monotonic clock with the GIL released, like vantle::wait. Throws
// pybind11::error_already_set when a signal handler raised (KeyboardInterrupt).
void interruptible_wait(int32_t milliseconds);

// Runs `work` (which must not touch Python) with the GIL released, on a thread of its own while
// the calling thread waits interruptibly. On an interrupt: `cancel` (if any; GIL held), the
// robots are stopped, the worker is joined or left as `after` says, and the exception is raised.
// On the runner's cycle thread `work` runs directly (nothing there can be interrupted).
void run_blocking(std::function<void()> work, const std::function<void()>& cancel,
                  AfterInterrupt after);

// On the runner's cycle thread (inside a callable given to set_executable or wait_until) raises
// RuntimeError: `function` cannot be called there, `why`. For the functions that would wait for
// the very cycle that calls them.
void refuse_on_cycle_thread(const char* function, const char* why);

// Stops and silences every robot (LEDs and extension ports are left as they are).
void stop_all_robots();

// Checks for pending signals (GIL held); on an exception from a handler stops the robots and
// throws it.
void raise_pending_signals();

}  // namespace vantle::python
