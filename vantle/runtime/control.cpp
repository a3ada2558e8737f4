// The public control functions: per-cycle callback, timed and conditional waits, readiness wait
// and the release of everything. Waits run on the monotonic clock, and a wait that no cycle can
// ever answer (no cycle thread, or the runner shut down meanwhile) returns at once.
#include <vantle/vantle.hpp>

#include "vantle/platform/clock.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle {

namespace {

constexpr int32_t WAIT_UNTIL_POLL_MS = 10;

// 1 while the given runner is still the current one and no shutdown has begun on it.
int32_t runner_in_service(Runner* runner) {
  return _runner_get() == runner && runner->shut_down.load(std::memory_order_acquire) == 0 ? 1 : 0;
}

// A user's thread that comes back from a wait while Ctrl+C is being handled must not go on to
// end the process (with its own status) before the robots are released.
struct ParkOnReturnIfInterrupted {
  ~ParkOnReturnIfInterrupted() { _runner_park_if_interrupted(); }
};

}  // namespace

void set_executable(Executable executable, void* arg) {
  _runner_create();
  Runner* runner = _runner_get();
  if (runner == nullptr) return;
  runner->executable_arg.store(arg, std::memory_order_release);
  runner->executable.store(executable, std::memory_order_release);
}

void wait(int32_t milliseconds) {
  const ParkOnReturnIfInterrupted park;
  if (milliseconds <= 0) return;
  const double deadline = _clock_monotonic() + milliseconds / 1000.0;
  // One wait to the deadline; the loop only covers a sleep that ended a little early.
  for (double now = _clock_monotonic(); now < deadline; now = _clock_monotonic()) {
    _clock_sleep_seconds(deadline - now, nullptr);
  }
}

void wait_until(Evaluator evaluator, void* arg) {
  const ParkOnReturnIfInterrupted park;
  if (evaluator == nullptr || _runner_on_cycle_thread() != 0) return;
  _runner_create();
  Runner* runner = _runner_get();
  // Without a cycling thread nothing would ever evaluate the condition; it is not installed, so
  // it cannot run later with an argument that has gone out of scope.
  if (runner == nullptr || runner->running.load(std::memory_order_acquire) != 1 ||
      runner_in_service(runner) == 0) {
    return;
  }
  runner->evaluator_arg.store(arg, std::memory_order_release);
  runner->evaluator_result.store(0, std::memory_order_release);
  runner->evaluator.store(evaluator, std::memory_order_release);
  while (runner->evaluator_result.load(std::memory_order_acquire) == 0) {
    if (runner->running.load(std::memory_order_acquire) != 1 || runner_in_service(runner) == 0) {
      return;
    }
    _clock_sleep_ms(WAIT_UNTIL_POLL_MS);
  }
}

void wait_until_ready() {
  const ParkOnReturnIfInterrupted park;
  if (_runner_on_cycle_thread() != 0) return;
  _runner_create();
  Runner* runner = _runner_get();
  if (runner == nullptr) return;
  for (;;) {
    const int32_t required = runner->required_count.load(std::memory_order_acquire);
    if (runner->checked_count.load(std::memory_order_acquire) >= required) return;
    if (runner_in_service(runner) == 0) return;
    _clock_sleep_ms(WAIT_UNTIL_POLL_MS);
  }
}

void dispose_all() {
  if (_runner_on_cycle_thread() != 0) return;
  _runner_shutdown();
  _robot_group_dispose_all();
  // The program's own last dispose_all, racing Ctrl+C: returning would let main end the process
  // with status 0 while the interrupt is still releasing the robots.
  _runner_park_if_interrupted();
}

}  // namespace vantle
