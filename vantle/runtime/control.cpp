// The public control functions: per-cycle callback, timed and conditional waits, readiness wait
// and the release of everything. Waits run on the monotonic clock, and a wait that no cycle can
// ever answer (no cycle thread, or the runner shut down meanwhile) returns at once.
//
// Handing a callback back: set_executable and a wait_until return only once no cycle can still
// call the callback they replaced, or the evaluator that ended with exactly 1, so the caller may
// free what it used. An evaluator that ended the wait with any other non-zero result stays
// installed, and its argument must stay alive, until the next wait_until or dispose_all. On the
// cycle thread itself they return at once: the only call that may still be under way there is
// the caller's own.
#include <new>

#include <vantle/vantle.hpp>

#include "vantle/platform/clock.hpp"
#include "vantle/platform/notice.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/creation_gate.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle {

namespace {

constexpr int32_t WAIT_UNTIL_POLL_MS = 10;

// Inside a per-cycle function these cannot work (they would wait for cycles that cannot run
// while it runs); they return at once, and say so once per program.
constexpr char IN_CYCLE_DISPOSE_ALL[] =
    "vantle: dispose_all cannot run inside a per-cycle function (set_executable or wait_until), "
    "so it did nothing; call it from your program's own thread.";
constexpr char IN_CYCLE_WAIT_UNTIL[] =
    "vantle: wait_until cannot run inside a per-cycle function (set_executable or wait_until), "
    "so it returned at once; call it from your program's own thread.";
constexpr char IN_CYCLE_WAIT_UNTIL_READY[] =
    "vantle: wait_until_ready cannot run inside a per-cycle function (set_executable or "
    "wait_until), so it returned at once; call it from your program's own thread.";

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
  if (_runner_on_cycle_thread() != 0) {
    _notice_once(NOTICE_WAIT_UNTIL_IN_CYCLE, IN_CYCLE_WAIT_UNTIL);
    return;
  }
  if (evaluator == nullptr) return;
  _runner_create();
  Runner* runner = _runner_get();
  // Without a cycling thread nothing would ever evaluate the condition; it is not installed, so
  // it cannot run later with an argument that has gone out of scope.
  if (runner == nullptr || runner->running.load(std::memory_order_acquire) != 1 ||
      runner_in_service(runner) == 0) {
    return;
  }
  auto* installed = new (std::nothrow) RunnerEvaluator{evaluator, arg};
  if (installed == nullptr) return;
  // The runner's hold and this wait's own: the record outlives whichever lets go first.
  installed->holders.store(2);
  runner->evaluator_result.store(0, std::memory_order_release);
  RunnerEvaluator* replaced = runner->evaluator.exchange(installed);
  if (replaced != nullptr) {
    _runner_wait_for_cycle_end_of(runner);
    _runner_evaluator_release(replaced);
  }
  for (;;) {
    // Any non-zero result ends the wait; the cycle keeps calling an evaluator that did not
    // answer exactly 1, until it is replaced.
    if (installed->result.load() != 0) break;
    // Replaced by another thread's wait: this condition is never evaluated again. The record
    // is still held here, so its address cannot come back as another installation's.
    if (runner->evaluator.load() != installed) break;
    if (runner->running.load(std::memory_order_acquire) != 1 || runner_in_service(runner) == 0) {
      break;
    }
    _clock_sleep_ms(WAIT_UNTIL_POLL_MS);
  }
  // Installed into a runner that a dispose_all on another thread is shutting down: forgotten like
  // the rest. Whichever of the two takes the record out drops the runner's hold.
  if (runner->shut_down.load() != 0) {
    RunnerEvaluator* expected = installed;
    if (runner->evaluator.compare_exchange_strong(expected, nullptr)) {
      _runner_wait_for_cycle_end_of(runner);
      _runner_evaluator_release(installed);
    }
  }
  // A cycle may still be inside the evaluator it just ended (or this one, replaced meanwhile).
  _runner_wait_for_cycle_end_of(runner);
  _runner_evaluator_release(installed);
}

void wait_until_ready() {
  const ParkOnReturnIfInterrupted park;
  if (_runner_on_cycle_thread() != 0) {
    _notice_once(NOTICE_WAIT_UNTIL_READY_IN_CYCLE, IN_CYCLE_WAIT_UNTIL_READY);
    return;
  }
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
  if (_runner_on_cycle_thread() != 0) {
    _notice_once(NOTICE_DISPOSE_ALL_IN_CYCLE, IN_CYCLE_DISPOSE_ALL);
    return;
  }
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
