// Handle calls on several threads while another thread disposes every robot and makes new ones:
// a call that looked its robot up just before the robot left its slot must never touch it after
// it was released. Meant for the sanitizer builds, where such a touch is reported; the plain
// build checks only that everything ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/platform/notice.hpp"
#include "vantle/quibbit/quibbit_handles.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr int32_t kSlots = 3;
constexpr int32_t kCallers = 4;

void quiet(const char*) {}

// Every kind of call a handle makes: device writes and reads by id, commands, sensor getters,
// reset, a short note (a command that waits and looks its robot up again), and dispose.
void call_everything(const Quibbit& q, int32_t round) {
  q.wheels(round % 100, -(round % 100));
  q.leds(round % 8, 7 - round % 8);
  q.write(QUIBBIT_BUZZER, round % 1000);
  q.write_float(QUIBBIT_BUZZER, 440.0f);
  int32_t acceleration[3] = {};
  q.read_array(QUIBBIT_ACCELERATION, acceleration, 3);
  (void)q.read(QUIBBIT_LEFT_PROXIMITY);
  (void)q.e(QUIBBIT_LEFT_FLOOR);
  (void)q.left_floor();
  (void)q.acceleration_z();
  q.tempo(6000.0);
  q.pitch(round % 88);
  q.output_a(round % 256);
  q.line_tracer_speed(round % 9);
  q.set_name("Pebble");
  if (round % 16 == 0) q.note(40, 0.1);  // 1 ms at this tempo
  if (round % 8 == 0) q.reset();
  if (round % 64 == 63) q.dispose();
}

struct RobotKind {
  const char* name;
  // Makes the robots of slots 0 to kSlots - 1 and starts the runner.
  std::function<void()> make;
  int32_t rounds;
};

void make_bare() {
  for (int32_t i = 0; i < kSlots; ++i) bare_quibbit_create();
  _runner_start();
}

void make_without_bridge() {
  for (int32_t i = 0; i < kSlots; ++i) _quibbit_create_in_slot("/nonexistent/quibbit-test-port");
}

const RobotKind kKinds[] = {
    // Released as soon as no cycle holds them: a call caught between lookup and use is exposed.
    {"bare robots", make_bare, 300},
    // The library's own dispose, with its I/O thread and pause.
    {"robots without a bridge", make_without_bridge, 6},
};

TEST(QuibbitDisposeCallRace, CallsNeverTouchARobotReleasedUnderThem) {
  _notice_set_sink(&quiet);
  for (const RobotKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ::testing::internal::CaptureStdout();
    Quibbit handles[kSlots];
    for (int32_t slot = 0; slot < kSlots; ++slot)
      ASSERT_EQ(_quibbit_handle_fill(&handles[slot], slot), 1);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> calls{0};
    std::vector<std::thread> callers;
    for (int32_t t = 0; t < kCallers; ++t) {
      callers.emplace_back([&, t] {
        for (int32_t round = t; !stop.load(); ++round) {
          call_everything(handles[round % kSlots], round);
          calls.fetch_add(1);
        }
      });
    }
    for (int32_t round = 0; round < kind.rounds; ++round) {
      kind.make();
      // Let the callers reach the new robots before they go.
      const int64_t seen = calls.load();
      ASSERT_TRUE(poll_until([&] { return calls.load() >= seen + kCallers; }));
      dispose_all();
    }
    stop.store(true);
    for (std::thread& caller : callers) caller.join();
    dispose_all();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(_runner_get(), nullptr);
  }
  _notice_set_sink(nullptr);
}

}  // namespace
}  // namespace vantle::test
