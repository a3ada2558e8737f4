// The runner: robot array, readiness counters, the 20 ms cycle thread and the shutdown.
#include "vantle/runtime/runner.hpp"

#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>

#include "vantle/platform/clock.hpp"
#include "vantle/platform/interrupt.hpp"
#include "vantle/platform/notice.hpp"
#include "vantle/robots/robot_group_operations.hpp"
#include "vantle/robots/robot_use.hpp"

namespace vantle {

namespace {

std::atomic<Runner*> current_runner{nullptr};
// Shut-down runners, kept for the life of the process (see runner.hpp).
std::atomic<Runner*> retired_runners{nullptr};

thread_local int32_t on_cycle_thread = 0;
thread_local int32_t on_interrupt_thread = 0;
// 1 once Ctrl+C has begun the clean-up: the process then ends with status 1, whatever else runs.
std::atomic<int32_t> interrupted{0};
std::atomic<int32_t> exit_hook_registered{0};
// 0 inside a host that owns SIGINT itself (the Python module): no Ctrl+C clean-up is installed.
std::atomic<int32_t> interrupt_clean_up{1};
// 1 once a shutdown left a cycle thread behind (see _runner_releases_withheld).
std::atomic<int32_t> releases_withheld{0};

// Who ends an interrupted process. A C runtime may let only one thread inside exit at a time
// (Windows' runtime, glibc from 2.41): a program's own exit parked by the hook below and the
// interrupt's exit would then wait for each other for good.
enum InterruptExit : int32_t { EXIT_OPEN, EXIT_BY_INTERRUPT, EXIT_PROGRAM_PARKED };
std::atomic<int32_t> interrupt_exit{EXIT_OPEN};

[[noreturn]] void park_for_good() {
  for (;;) _clock_sleep_ms(1000);
}

// Runs at the program's own exit: a main that returns (or calls exit) while Ctrl+C is being
// handled must not end the process with its status.
void park_exit_while_interrupted() {
  if (on_interrupt_thread != 0 || interrupted.load() == 0) return;
  int32_t expected = EXIT_OPEN;
  // The interrupt has not reached its exit: it sees this and ends the process without exit.
  if (interrupt_exit.compare_exchange_strong(expected, EXIT_PROGRAM_PARKED)) park_for_good();
  // The clean-up is over and the interrupt is in (or waiting for) exit: end the process here.
  _interrupt_end_process(1);
}

Runner* runner_new() {
  Runner* runner = new (std::nothrow) Runner();
  if (runner == nullptr) return nullptr;
  RunnerSlot* slots = new (std::nothrow) RunnerSlot[1]();
  if (slots == nullptr) {
    delete runner;
    return nullptr;
  }
  runner->robots.store(slots, std::memory_order_release);
  runner->waker = _platform_waker_create();
  return runner;
}

void runner_free_arrays(Runner* runner) {
  // A cycle thread left inside a callback still holds the array, the executable and the waker.
  if (releases_withheld.load() != 0) return;
  delete[] runner->robots.exchange(nullptr, std::memory_order_acq_rel);
  delete runner->executable.exchange(nullptr);
  _runner_evaluator_release(runner->evaluator.exchange(nullptr));
  for (int32_t i = 0; i < runner->retired_count; ++i) {
    delete[] runner->retired[i];
    runner->retired[i] = nullptr;
  }
  runner->retired_count = 0;
  _platform_waker_dispose(runner->waker);
  runner->waker = nullptr;
}

void runner_retire(Runner* runner) {
  Runner* head = retired_runners.load(std::memory_order_acquire);
  do {
    runner->retired_next = head;
  } while (!retired_runners.compare_exchange_weak(head, runner, std::memory_order_acq_rel,
                                                  std::memory_order_acquire));
}

// Doubles the slot array; the old one is retired, not freed, since the cycle thread may hold it.
// Called with robots_mutex held, so no removal can land in the old array after the copy.
int32_t runner_grow(Runner* runner) {
  if (runner->retired_count >= RUNNER_MAX_RETIRED) return 0;
  const int32_t capacity = runner->robot_capacity.load(std::memory_order_acquire);
  RunnerSlot* old_slots = runner->robots.load(std::memory_order_acquire);
  RunnerSlot* new_slots = new (std::nothrow) RunnerSlot[static_cast<std::size_t>(capacity) * 2]();
  if (new_slots == nullptr) return 0;
  for (int32_t i = 0; i < capacity; ++i) {
    new_slots[i].store(old_slots[i].load(std::memory_order_acquire), std::memory_order_relaxed);
  }
  runner->robots.store(new_slots, std::memory_order_release);
  runner->robot_capacity.store(capacity * 2, std::memory_order_release);
  runner->retired[runner->retired_count++] = old_slots;
  return 1;
}

// Calls the hook of every present, enabled robot in slot order; slots are read afresh so that a
// robot removed meanwhile is skipped.
void robot_pass(RunnerSlot* slots, int32_t count, RobotHook Robot::*hook) {
  for (int32_t i = 0; i < count; ++i) {
    Robot* robot = slots[i].load(std::memory_order_acquire);
    // Sequentially consistent with the shutdown's store (see _runner_shutdown).
    if (robot == nullptr || robot->enabled.load() != 1) continue;
    const RobotHook call = robot->*hook;
    if (call != nullptr) call(robot);
  }
}

void run_cycle(Runner* runner) {
  runner->cycle_phase.fetch_add(1);
  // The count is read before the array: an array published before that count holds its slots.
  const int32_t count = runner->robot_count.load(std::memory_order_acquire);
  RunnerSlot* slots = runner->robots.load(std::memory_order_acquire);

  robot_pass(slots, count, &Robot::update_sensory_device_state);

  // The callbacks are loaded sequentially consistent, after the phase was raised: an installer
  // that then finds the phase even knows this cycle sees its installation (see
  // _runner_wait_for_cycle_end_of). Function and argument come in one record, so they match.
  RunnerEvaluator* evaluator = runner->evaluator.load();
  if (evaluator != nullptr && evaluator->finished.load(std::memory_order_relaxed) == 0) {
    const int32_t result = evaluator->function(evaluator->arg);
    runner->evaluator_result.store(result, std::memory_order_release);
    if (result == 1) evaluator->finished.store(1, std::memory_order_relaxed);
    // Any non-zero result ends the wait; only 1 uninstalls. The record is the runner's, so it
    // stays valid for its waiter whatever the cycle does next.
    if (result != 0) evaluator->result.store(result);
  }

  const RunnerExecutable* executable = runner->executable.load();
  if (executable != nullptr) executable->function(executable->arg);

  robot_pass(slots, count, &Robot::request_motoring_data);
  robot_pass(slots, count, &Robot::update_motoring_device_state);
  runner->cycle_count.fetch_add(1, std::memory_order_release);
  runner->cycle_phase.fetch_add(1);
}

// The shutdown's limits are safety nets against a callback that never returns: they count real
// time, whatever clock the cycle itself follows.
using LimitClock = std::chrono::steady_clock;

LimitClock::time_point limit_after(double seconds) {
  return LimitClock::now() +
         std::chrono::duration_cast<LimitClock::duration>(std::chrono::duration<double>(seconds));
}

// As _runner_wait_for_cycle_end_of, for at most `seconds`. 1 when no cycle that began before the
// call can still be calling hooks or callbacks, 0 when one still runs at the limit.
int32_t cycle_end_within(Runner* runner, double seconds) {
  const uint64_t phase = runner->cycle_phase.load();
  if (phase % 2 == 0) return 1;
  const LimitClock::time_point limit = limit_after(seconds);
  while (runner->thread_alive.load() == 1 && runner->cycle_phase.load() == phase) {
    if (LimitClock::now() >= limit) return 0;
    _clock_sleep_ms(1);
  }
  return 1;
}

// 1 once the cycle thread has left the record for good, waiting at most `seconds` (0: one look).
int32_t thread_end_within(Runner* runner, double seconds) {
  const LimitClock::time_point limit = limit_after(seconds);
  while (runner->thread_ended.load(std::memory_order_acquire) == 0) {
    if (LimitClock::now() >= limit) return 0;
    _clock_sleep_ms(1);
  }
  return 1;
}

// Ends an interrupted process with status 1: through exit where nobody else is in it yet (the
// program's exit-time clean-up runs: a keyboard program gives its terminal back), at once
// otherwise.
[[noreturn]] void end_interrupted_process() {
  int32_t expected = EXIT_OPEN;
  if (interrupt_exit.compare_exchange_strong(expected, EXIT_BY_INTERRUPT)) {
    // The library keeps no static object whose destruction could pull anything from under the
    // threads still running.
    _interrupt_exit(1);
  }
  // The other interrupt call is in exit already and ends the process (with a limit of its own):
  // ending it here could cut its exit-time clean-up short.
  if (expected == EXIT_BY_INTERRUPT) park_for_good();
  // The program's own exit is parked inside the C runtime's exit: another exit would wait for it.
  _interrupt_end_process(1);
}

}  // namespace

Runner* _runner_get() {
  return current_runner.load(std::memory_order_acquire);
}

int32_t _runner_create() {
  if (current_runner.load(std::memory_order_acquire) != nullptr) return 0;
  Runner* fresh = runner_new();
  if (fresh == nullptr) return 0;
  Runner* expected = nullptr;
  if (current_runner.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    return 1;
  }
  runner_free_arrays(fresh);
  delete fresh;
  return 0;
}

int32_t _runner_add_robot(Robot* robot) {
  if (robot == nullptr) return 0;
  _runner_create();
  Runner* runner = _runner_get();
  if (runner == nullptr) return 0;
  // One writer at a time: two growers would both retire the old array, and a removal could land
  // in an array already copied.
  std::lock_guard<std::mutex> lock(runner->robots_mutex);
  if (runner->shut_down.load(std::memory_order_acquire) != 0) return 0;
  const int32_t count = runner->robot_count.load(std::memory_order_acquire);
  if (count >= runner->robot_capacity.load(std::memory_order_acquire) && runner_grow(runner) == 0) {
    return 0;
  }
  runner->robots.load(std::memory_order_acquire)[count].store(robot, std::memory_order_release);
  runner->robot_count.store(count + 1, std::memory_order_release);
  return 1;
}

int32_t _runner_remove_robot(Robot* robot) {
  Runner* runner = _runner_get();
  if (robot == nullptr || runner == nullptr) return 0;
  std::lock_guard<std::mutex> lock(runner->robots_mutex);
  const int32_t count = runner->robot_count.load(std::memory_order_acquire);
  RunnerSlot* slots = runner->robots.load(std::memory_order_acquire);
  if (slots == nullptr) return 0;
  int32_t emptied = 0;
  for (int32_t i = 0; i < count; ++i) {
    Robot* expected = robot;
    if (slots[i].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) ++emptied;
  }
  return emptied;
}

int32_t _runner_start() {
  Runner* runner = _runner_get();
  if (runner == nullptr) return 0;
  // A shutdown claims `started` too, so no thread starts on a runner being shut down.
  int32_t expected = 0;
  if (!runner->started.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return 0;
  runner->running.store(1, std::memory_order_release);
  if (exit_hook_registered.exchange(1, std::memory_order_acq_rel) == 0) {
    std::atexit(park_exit_while_interrupted);
  }
  if (interrupt_clean_up.load(std::memory_order_acquire) != 0) {
    _interrupt_install(&_runner_signal_handler);
  }
  // Restored by the shutdown, which claims `started` too and so knows whether this ran.
  _platform_timer_resolution_raise();
  int32_t result = 1;
  runner->clock_reservation = _clock_thread_reserve(THREAD_ROLE_CYCLE);
  try {
    runner->thread = std::thread(_runner_thread_proc, runner);
  } catch (const std::system_error&) {
    // No cycle will ever run: waits on this runner must not hang.
    runner->running.store(0, std::memory_order_release);
    _clock_thread_cancel(runner->clock_reservation);
    result = 0;
  }
  runner->thread_set.store(1, std::memory_order_release);
  return result;
}

void _runner_evaluator_release(RunnerEvaluator* evaluator) {
  if (evaluator == nullptr) return;
  if (evaluator->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete evaluator;
}

int32_t _runner_thread_proc(Runner* runner) {
  if (runner == nullptr) return 0;
  on_cycle_thread = 1;
  _clock_thread_begin(runner->clock_reservation, THREAD_ROLE_CYCLE);
  runner->thread_alive.store(1, std::memory_order_release);
  double deadline = _clock_monotonic();
  // Ahead of the schedule the thread sleeps to the deadline in one wait (never longer than a
  // period, whatever the clock did), woken at once by shutdown; behind it, owed cycles run one per
  // poll. The deadline moves on by the period and is never set back to the clock.
  while (runner->running.load(std::memory_order_acquire) == 1) {
    double now = _clock_monotonic();
    if (now >= deadline) {
      run_cycle(runner);
      deadline += CYCLE_PERIOD;
      // A long cycle may have used up the time to the next deadline.
      now = _clock_monotonic();
    }
    const double wake = deadline <= now                 ? now + CYCLE_POLL_MS / 1000.0
                        : deadline - now > CYCLE_PERIOD ? now + CYCLE_PERIOD
                                                        : deadline;
    _clock_sleep_seconds(wake - now, runner->waker);
  }
  runner->thread_alive.store(0, std::memory_order_release);
  on_cycle_thread = 0;
  runner->thread_ended.store(1, std::memory_order_release);
  return 0;
}

int32_t _runner_register_required() {
  _runner_create();
  Runner* runner = _runner_get();
  if (runner == nullptr) return 0;
  runner->required_count.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

int32_t _runner_register_checked() {
  _runner_create();
  return _runner_register_checked_on(_runner_get());
}

int32_t _runner_register_checked_on(Runner* runner) {
  if (runner == nullptr) return 0;
  runner->checked_count.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

int32_t _runner_is_all_checked() {
  _runner_create();
  Runner* runner = _runner_get();
  if (runner == nullptr) return 1;
  const int32_t required = runner->required_count.load(std::memory_order_acquire);
  return runner->checked_count.load(std::memory_order_acquire) >= required ? 1 : 0;
}

int32_t _runner_shutdown() {
  if (on_cycle_thread != 0) return 0;
  Runner* runner = _runner_get();
  if (runner == nullptr) return 0;
  if (runner->shut_down.exchange(1, std::memory_order_acq_rel) != 0) {
    // Another thread (the user's or the interrupt's) is shutting this runner down.
    while (_runner_get() == runner) _clock_sleep_ms(1);
    return 0;
  }
  const int32_t was_started = runner->started.exchange(1, std::memory_order_acq_rel);
  _notice_hold(1);
  // An addition under way finishes before the array is read; later ones see `shut_down`.
  { std::lock_guard<std::mutex> lock(runner->robots_mutex); }

  int32_t count = runner->robot_count.load(std::memory_order_acquire);
  RunnerSlot* slots = runner->robots.load(std::memory_order_acquire);
  // Robots are touched inside a use: a handle's dispose on another thread may be releasing one.
  for (int32_t i = 0; i < count; ++i) {
    const RobotUse use;
    Robot* robot = slots[i].load(std::memory_order_acquire);
    if (robot != nullptr) robot->enabled.store(0);
  }
  // A cycle that saw a robot still enabled may be copying its devices into the outgoing state:
  // the reset comes after that cycle, so no stale value goes out after it. The stores above, the
  // pass's loads and the cycle phase are sequentially consistent, so every later cycle sees the
  // robots disabled. A cycle stuck in a callback is waited for only so long: no hook call is
  // under way then, and the disabled robots' I/O threads send their rest state meanwhile.
  const int32_t cycle_ended = cycle_end_within(runner, RUNNER_CYCLE_END_LIMIT);
  for (int32_t i = 0; i < count; ++i) {
    const RobotUse use;
    Robot* robot = slots[i].load(std::memory_order_acquire);
    if (robot != nullptr && robot->reset != nullptr) robot->reset(robot);
  }

  // A start under way on another thread finishes first, so its `running` = 1 cannot land after
  // the 0 stored here.
  if (was_started != 0) {
    while (runner->thread_set.load(std::memory_order_acquire) == 0) _clock_sleep_ms(1);
  }
  runner->running.store(0, std::memory_order_release);
  _platform_waker_wake(runner->waker);
  if (runner->thread.joinable()) {
    // A thread whose cycle is still stuck cannot end: one look is enough.
    const double limit = cycle_ended != 0 ? RUNNER_CYCLE_END_LIMIT : 0.0;
    if (thread_end_within(runner, limit) != 0) {
      try {
        runner->thread.join();
      } catch (const std::system_error&) {
      }
    } else {
      // Left to run on: everything it may still reach (robots, arrays, this record) is kept.
      releases_withheld.store(1);
      runner->thread.detach();
    }
  }

  if (was_started != 0) _platform_timer_resolution_restore();

  count = runner->robot_count.load(std::memory_order_acquire);
  slots = runner->robots.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i) {
    Robot* robot = nullptr;
    bool claimed = false;
    {
      const RobotUse use;
      robot = slots[i].load(std::memory_order_acquire);
      claimed = robot != nullptr && robot->disposing.exchange(1) == 0;
    }
    // Outside the use, since the hook waits for every use to end.
    if (claimed && robot->dispose != nullptr) robot->dispose(robot);
    slots[i].store(nullptr, std::memory_order_release);
  }
  // A robot claimed by a handle's dispose on another thread is released by that dispose, which
  // still takes it out of this runner: the arrays go only once it is over.
  while (_robot_group_disposals_under_way() != 0) _clock_sleep_ms(1);

  Runner* expected = runner;
  current_runner.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  runner_free_arrays(runner);
  runner_retire(runner);
  _notice_hold(0);
  return 1;
}

void _runner_signal_handler(int signal_number) {
  (void)signal_number;
  on_interrupt_thread = 1;
  // Pressed again while the clean-up runs: the user wants the program gone now. The robots'
  // I/O threads have been sending their rest state since the first moment of the clean-up.
  if (interrupted.exchange(1) != 0) end_interrupted_process();
  // The process is ending: a per-cycle function still calling released robots is no mistake.
  _notice_hold(1);
  dispose_all();
  end_interrupted_process();
}

void _runner_set_interrupt_clean_up(int32_t enabled) {
  interrupt_clean_up.store(enabled != 0 ? 1 : 0, std::memory_order_release);
}

int32_t _runner_on_cycle_thread() {
  return on_cycle_thread;
}

void _runner_wait_for_cycle_end() {
  _runner_wait_for_cycle_end_of(_runner_get());
}

void _runner_wait_for_cycle_end_of(Runner* runner) {
  if (runner == nullptr || on_cycle_thread != 0) return;
  // An even phase: no cycle is under way, and one that begins after this load sees every store
  // the caller made before it (all sequentially consistent). An odd one: wait for it to move on.
  // A thread that has left its loop has made its last hook call.
  const uint64_t phase = runner->cycle_phase.load();
  if (phase % 2 == 0) return;
  while (runner->thread_alive.load() == 1 && runner->cycle_phase.load() == phase) {
    _clock_sleep_ms(1);
  }
}

int32_t _runner_releases_withheld() {
  return releases_withheld.load();
}

int32_t _runner_interrupted() {
  return interrupted.load();
}

void _runner_park_if_interrupted() {
  // The cycle thread must run on to its end, which the clean-up waits for.
  if (on_interrupt_thread != 0 || on_cycle_thread != 0 || interrupted.load() == 0) return;
  park_for_good();
}

}  // namespace vantle
