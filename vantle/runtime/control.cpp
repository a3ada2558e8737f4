// The public control functions: per-cycle callback, timed and conditional waits, readiness wait
// and the release of everything. Waits run on the monotonic clock, and a wait that no cycle can
// ever answer (no cycle thread, or the runner shut down meanwhile) returns at once.
//
// Handing a callback back: set_executable and a wait_until that ends return only once no cycle
// can still call the callback they replaced or ended, so the caller may free what it used. On the
// cycle thread itself they return at once: the only call that may still be under way there is
// the caller's own.
#include <new>

#include <vantle/vantle.hpp>

#include "vantle/platform/clock.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/creation_gate.hpp"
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
  RunnerExecutable* fresh = nullptr;
  if (executable != nullptr) {
    fresh = new (std::nothrow) RunnerExecutable{executable, arg};
    if (fresh == nullptr) return;
  }
  RunnerExecutable* old = runner->executable.exchange(fresh);
  _runner_wait_for_cycle_end_of(runner);
  delete old;
  // Installed into a runner that a dispose_all on another thread is shutting down: forgotten like
  // the rest. Whichever of the two takes the record out frees it.
  if (runner->shut_down.load() != 0) {
    old = runner->executable.exchange(nullptr);
    _runner_wait_for_cycle_end_of(runner);
    delete old;
  }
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
  // This wait's own installation: it ends on a result of this record only, and it is uninstalled
  // by identity, never by the function's address.
  RunnerWait installed{evaluator, arg};
  runner->evaluator_result.store(0, std::memory_order_release);
  runner->wait.exchange(&installed);
  for (;;) {
    // The cycle uninstalled it before storing the result and touches it no more.
    if (installed.result.load() != 0) return;
    // Uninstalled: replaced by another thread's wait, or ended by the cycle, which stores the
    // result next. Either way this condition is never evaluated again.
    if (runner->wait.load() != &installed) break;
    if (runner->running.load(std::memory_order_acquire) != 1 || runner_in_service(runner) == 0) {
      break;
    }
    _clock_sleep_ms(WAIT_UNTIL_POLL_MS);
  }
  RunnerWait* expected = &installed;
  runner->wait.compare_exchange_strong(expected, nullptr);
  // A cycle may still be inside the evaluator or about to store into the record.
  _runner_wait_for_cycle_end_of(runner);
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
  // No creation can put a robot into the runner or the group between the two steps.
  _creation_gate_close();
  _runner_shutdown();
  _robot_group_dispose_all();
  _creation_gate_open();
  // The program's own last dispose_all, racing Ctrl+C: returning would let main end the process
  // with status 0 while the interrupt is still releasing the robots.
  _runner_park_if_interrupted();
}

}  // namespace vantle
