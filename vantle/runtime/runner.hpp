// The runner: the library's one scheduler. Its cycle thread takes every enabled robot through its
// hooks every 20 ms on the monotonic clock and runs the user's evaluator and executable between
// the input half and the output half of the cycle. It also counts robots that still have to
// report in, and installs the Ctrl+C clean-up.
//
// Sharing: robots are added and removed on the user's thread while the cycle thread reads the
// array without a lock; slots are atomic pointers and an array replaced on growth is kept until
// the runner is shut down. Writers of the array (additions, removals) take `robots_mutex`, so a
// second grower or a removal never works on an array that is being replaced. The callbacks are
// single pointers to records holding function and argument together. A shut-down Runner record is
// never freed (it stays on a retired list for the life of the process, without its arrays), so a
// thread still polling a Runner it loaded before a concurrent dispose_all reads valid memory and
// sees `shut_down` set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vantle/platform/sleep.hpp"
#include "vantle/robots/robot.hpp"
#include "vantle/vantle.hpp"

namespace vantle {

inline constexpr double CYCLE_PERIOD = 0.02;
inline constexpr int32_t CYCLE_POLL_MS = 5;
// Enough for every doubling of an int32 capacity.
inline constexpr int32_t RUNNER_MAX_RETIRED = 32;
// Longest wait of the shutdown for a cycle in progress, and then for the cycle thread to end. A
// cycle that outlasts it (a per-cycle function or condition that never returns) is left behind.
inline constexpr double RUNNER_CYCLE_END_LIMIT = 1.0;

using RunnerSlot = std::atomic<Robot*>;

// The installed executable with its argument; replaced whole, freed once no cycle can hold it.
struct RunnerExecutable {
  Executable function;
  void* arg;
};

// An installed evaluator with its argument, owned by the runner: wait_until allocates it, the
// cycle calls it, and it stays installed until another wait_until replaces it or the runner shuts
// down, which free it once no cycle can hold it. It is never on a waiter's stack: an evaluator
// that answers neither 0 nor 1 stays installed after its wait returned.
struct RunnerEvaluator {
  Evaluator function;
  void* arg;
  // The cycle's latest non-zero result, for the waiter.
  std::atomic<int32_t> result{0};
  // 1 once it answered exactly 1: uninstalled, the cycle calls it no more.
  std::atomic<int32_t> finished{0};
  // The runner's hold, plus one while its wait_until still looks at it; the last one frees it.
  std::atomic<int32_t> holders{1};
};

struct Runner {
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> required_count{0};
  std::atomic<int32_t> checked_count{0};
  std::atomic<int32_t> robot_count{0};
  std::atomic<int32_t> robot_capacity{1};
  std::atomic<RunnerSlot*> robots{nullptr};
  // Owned by the runner; freed by set_executable once replaced, or by the shutdown.
  std::atomic<RunnerExecutable*> executable{nullptr};
  // Installed by wait_until; see RunnerEvaluator.
  std::atomic<RunnerEvaluator*> evaluator{nullptr};
  // Last value the installed evaluator returned.
  std::atomic<int32_t> evaluator_result{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> thread_alive{0};
  // 1 once the cycle thread has made its last access to this record (it may still be returning).
  std::atomic<int32_t> thread_ended{0};
  std::thread thread;
  // The cycle thread's place under a simulator's clock, taken before it starts (see clock.hpp).
  int32_t clock_reservation = -1;
  // 1 once `thread` holds the cycle thread (or its creation failed): published to the shutdown.
  std::atomic<int32_t> thread_set{0};
  // 1 from the first moment of _runner_shutdown: waiters polling this record return.
  std::atomic<int32_t> shut_down{0};
  // Held by whoever adds or removes a robot (never by the cycle thread's passes).
  std::mutex robots_mutex;
  // Arrays replaced on growth; touched under robots_mutex and by the shutdown.
  RunnerSlot* retired[RUNNER_MAX_RETIRED] = {};
  int32_t retired_count = 0;
  // Next record on the process-wide list of shut-down runners.
  Runner* retired_next = nullptr;
  // Cycles completed; raised with release at the end of each cycle, so a thread that sees it
  // advance also sees every hook call of the cycles counted.
  std::atomic<uint64_t> cycle_count{0};
  // Odd while a cycle is in progress: raised (sequentially consistent) as a cycle begins and
  // again as it ends, so a thread can tell whether a cycle may still be calling hooks.
  std::atomic<uint64_t> cycle_phase{0};
  // Ends the cycle thread's sleep at once when the runner shuts down; set before the thread
  // starts, freed after it has been joined. May be null (the sleep then runs out, at most a poll).
  PlatformWaker* waker = nullptr;
};

// The current runner, or null while there is none. Never creates one.
Runner* _runner_get();

// Creates the runner if there is none. 1 if this call created it, 0 if one was already there
// (or no memory).
int32_t _runner_create();

// Appends the robot (no duplicate check), creating the runner if needed. 1 if added.
int32_t _runner_add_robot(Robot* robot);

// Empties every slot that holds this robot. The number of slots emptied.
int32_t _runner_remove_robot(Robot* robot);

// Starts the cycle thread the first time it is called on a runner, and installs the Ctrl+C
// clean-up. 1 if this call started it.
int32_t _runner_start();

// Drops one hold on the record; the last one frees it. The runner's hold is dropped only once no
// cycle can still call it.
void _runner_evaluator_release(RunnerEvaluator* evaluator);

// The cycle thread's entry.
int32_t _runner_thread_proc(Runner* runner);

// Add 1 to required_count / checked_count, creating the runner if needed. 1 if counted.
int32_t _runner_register_required();
int32_t _runner_register_checked();
// Adds 1 to that runner's checked_count, creating none (nothing for null). 1 if counted.
int32_t _runner_register_checked_on(Runner* runner);

// 1 if checked_count >= required_count, creating the runner if needed.
int32_t _runner_is_all_checked();

// Disables every robot, waits for the end of a cycle in progress and then resets every robot,
// stops and joins the cycle thread, disposes every robot and
// retires the runner. A second caller while a shutdown runs waits for it to finish. Does nothing
// on the cycle thread itself (it would wait for its own end). 1 if this call shut a runner down.
// Each wait for the cycle has a limit (RUNNER_CYCLE_END_LIMIT): a cycle thread stuck in a
// callback is left running, and from then on nothing it may reach is freed (see
// _runner_releases_withheld), so the shutdown always ends and the robots always stop. A disabled
// robot's own I/O thread sends its rest state, so the robots stop even while the cycle is stuck.
int32_t _runner_shutdown();

// 1 once a shutdown has left a cycle thread behind that may still be inside a callback: from then
// on no robot record or runner array is freed in this process (they are kept, not reused).
int32_t _runner_releases_withheld();

// The Ctrl+C clean-up, run on the interrupt thread: dispose_all, flush the standard streams and
// end the process with status 1. Does not return. From its first moment, any other thread that
// reaches dispose_all, the end of a wait or the program's exit waits there for it (so the status
// is always 1), and the process ends with 1 whatever the program's own exit does meanwhile.
// A second call while the clean-up runs (Ctrl+C pressed again) ends the process at once with 1.
[[noreturn]] void _runner_signal_handler(int signal_number);

// 0 keeps every later _runner_start from installing the Ctrl+C clean-up, for a host that owns
// SIGINT itself (the Python module); 1 (the default) restores it. Not for users.
void _runner_set_interrupt_clean_up(int32_t enabled);

// 1 when called on a runner's cycle thread (from a hook or callback).
int32_t _runner_on_cycle_thread();

// Returns once no cycle that began before the call can still be calling hooks: waits for the
// end of the cycle in progress, if any. Returns at once on the cycle thread itself, or when no
// cycle thread runs. For a driver about to release a robot it has just removed from the runner.
void _runner_wait_for_cycle_end();
// The same for the given runner (which may be one that was shut down meanwhile). A caller that
// uninstalled a callback (sequentially consistent store) and then calls this knows that no cycle
// calls that callback any more when it returns.
void _runner_wait_for_cycle_end_of(Runner* runner);

// 1 once Ctrl+C has begun the clean-up in this process.
int32_t _runner_interrupted();
// On any thread but the interrupt's and the cycle thread, once Ctrl+C has begun the clean-up:
// never returns (the interrupt ends the process). Otherwise returns at once.
void _runner_park_if_interrupted();

}  // namespace vantle
