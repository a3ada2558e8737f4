// A robot for runner and group tests: its hooks count their calls, note them in a shared
// journal (so the order across robots and callbacks can be checked) and, when asked, print them.
// Its dispose hook does what a driver's does: leave the group and the runner, release what the
// robot owns. The record itself belongs to the test and must outlive dispose_all.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/poll.hpp"
#include "vantle/robots/robot.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {

enum Event : int32_t {
  EVENT_SENSORY = 1,
  EVENT_REQUEST_MOTORING,
  EVENT_MOTORING_LATCH,
  EVENT_RESET,
  EVENT_DISPOSE,
  EVENT_EVALUATOR,
  EVENT_EXECUTABLE,
  EVENT_COUNT
};

// Entries are who * 16 + event; `who` is the robot's id, or 0 for the callbacks.
inline constexpr int32_t entry(int32_t who, Event event) {
  return who * 16 + event;
}

struct Journal {
  static constexpr int32_t CAPACITY = 1 << 15;
  std::atomic<int32_t> size{0};
  std::atomic<int32_t> entries[CAPACITY] = {};

  void record(int32_t who, Event event) {
    const int32_t at = size.fetch_add(1, std::memory_order_acq_rel);
    if (at < CAPACITY) entries[at].store(entry(who, event), std::memory_order_release);
  }
  // Meant for when the threads that record have stopped.
  std::vector<int32_t> snapshot() const {
    int32_t n = size.load(std::memory_order_acquire);
    if (n > CAPACITY) n = CAPACITY;
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(entries[i].load(std::memory_order_acquire));
    return out;
  }
};

struct FakeRobot : Robot {
  int32_t id = 0;
  Journal* journal = nullptr;
  int32_t print = 0;
  std::atomic<int32_t> calls[EVENT_COUNT] = {};
  // The runner's thread_alive and the robot's enabled flag seen by reset and dispose (-1: never).
  std::atomic<int32_t> thread_alive_at_reset{-1};
  std::atomic<int32_t> enabled_at_reset{-1};
  std::atomic<int32_t> thread_alive_at_dispose{-1};

  ~FakeRobot() {
    _robot_release_names(this);
    delete[] packet;
  }
  int32_t count(Event event) const { return calls[event].load(std::memory_order_acquire); }
};

FakeRobot* as_fake(Robot* robot);
// Counts the call and notes it in the robot's journal.
void note(Robot* robot, Event event);
// The runner's thread_alive flag (0 without a runner).
int32_t runner_thread_alive();

// The hooks.
void fake_sensory(Robot* robot);
void fake_request_motoring(Robot* robot);
void fake_motoring_latch(Robot* robot);
void fake_reset(Robot* robot);
void fake_dispose(Robot* robot);

// Initialises the fake with its hooks, enabled; it joins neither the group nor the runner.
void fake_robot_init(FakeRobot* robot, int32_t id, Journal* journal = nullptr);
// Joins the group (taking its count as the index, as a driver does) and the runner.
void fake_robot_join(FakeRobot* robot);

}  // namespace vantle::test
