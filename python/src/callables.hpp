// Python callables on the runner's cycle thread: the executable given to set_executable and the
// condition given to wait_until, and the library's own manoeuvres waiting with a condition that
// Ctrl+C can end.
//
// The library is given fixed C functions; which Python callable they call is kept here, read
// and changed only with the GIL held, and each call holds its own reference. So replacing or
// removing a callable never frees one that a cycle is calling, and a cycle that runs after the
// change sees the new one. The GIL is never held while the library joins a thread or waits for a
// cycle (set_executable, dispose_all, dispose), so a cycle waiting for the GIL always gets it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <vantle/vantle.hpp>

namespace vantle::python {

// set_executable(fn or None): returns once no cycle can still call the one it replaced.
void install_executable(const pybind11::object& callable);

// wait_until(fn): returns once fn() gave a true value in a cycle; raises what fn raised.
void wait_until_callable(const pybind11::object& callable);

// Runs one of the library's waiting commands of `slot` (a line-tracer manoeuvre or a board
// move): `start` is called with the evaluator to wait on, which calls `step`, the slot's own
// evaluator. Ctrl+C ends the wait within a cycle, stops the robots and raises KeyboardInterrupt.
using ManoeuvreStep = int32_t (*)(int32_t slot);
void run_manoeuvre(int32_t slot, ManoeuvreStep step, const std::function<void(Evaluator)>& start);

// For the benchmark: when and for how long the executable's calls ran (GIL taken and given back
// included), on the library's monotonic clock in seconds.
struct ExecutableTiming {
  double start;
  double seconds;
};
// Starts (clearing what was recorded) or stops recording the executable's calls.
void record_executable_timing(int32_t on);
// The calls recorded (at most 65536), once the cycle in progress has ended.
std::vector<ExecutableTiming> executable_timing();

// dispose_all(): the library forgets its executable, and so does the module.
void dispose_everything();

// From the module's exit hook: no callable runs any more, then dispose_everything().
void shut_down_at_exit();

}  // namespace vantle::python
