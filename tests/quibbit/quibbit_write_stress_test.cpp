// No write is lost between the user's thread, the runner's copy and the encoder: a writer keeps
// writing rising values to a command device and new line-tracer modes while one thread copies
// the devices in a tight loop and another encodes packets in a tight loop; the last value of
// every burst must reach a packet (and the last mode must be announced by a toggle flip).
// Meant to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "vantle/quibbit/hex_codec.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr int32_t kRounds = 300;
constexpr int32_t kTopNote = 88;
constexpr int32_t kTopMode = 15;

TEST(QuibbitWriteStress, LastWriteOfEveryBurstIsSent) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  std::atomic<bool> stop{false};
  std::atomic<int32_t> sent_note{-1};
  std::atomic<int32_t> sent_mode{-1};
  std::atomic<int32_t> announced_mode{-1};
  std::atomic<int32_t> stale_notes{0};

  std::thread runner([&] {
    while (!stop.load(std::memory_order_acquire)) {
      _quibbit_request_motoring_data(r);
      _quibbit_update_motoring_device_state(r);
      std::this_thread::yield();
    }
  });
  std::thread encoder([&] {
    int32_t previous_note = 0;
    int32_t previous_toggle = 0;
    while (!stop.load(std::memory_order_acquire)) {
      _quibbit_encode_motoring_packet(r);
      const int32_t note = _hex_to_value(r->packet, 20, 22);
      const int32_t line_tracer = _hex_to_value(r->packet, 22, 24);
      const int32_t mode = (line_tracer >> 3) & 0x0F;
      // Within a burst the notes only rise; the drop back to 0 starts the next burst.
      if (note < previous_note && note != 0) stale_notes.fetch_add(1);
      previous_note = note;
      if ((line_tracer & 0x80) != previous_toggle) announced_mode.store(mode);
      previous_toggle = line_tracer & 0x80;
      sent_mode.store(mode);
      sent_note.store(note);
      std::this_thread::yield();
    }
  });

  for (int32_t round = 0; round < kRounds; ++round) {
    announced_mode.store(-1);
    for (int32_t value = 1; value <= kTopNote; ++value) {
      _robot_write(r, QUIBBIT_NOTE, value);
      if (value % 6 == 0) _robot_write(r, QUIBBIT_LINE_TRACER_MODE, value / 6);
    }
    _robot_write(r, QUIBBIT_LINE_TRACER_MODE, kTopMode);
    ASSERT_TRUE(poll_until([&] { return sent_note.load() == kTopNote; })) << "round " << round;
    ASSERT_TRUE(poll_until([&] { return announced_mode.load() == kTopMode; })) << "round " << round;
    _robot_write(r, QUIBBIT_NOTE, 0);
    _robot_write(r, QUIBBIT_LINE_TRACER_MODE, 0);
    ASSERT_TRUE(poll_until([&] { return sent_note.load() == 0 && sent_mode.load() == 0; }))
        << "round " << round;
  }
  stop.store(true, std::memory_order_release);
  runner.join();
  encoder.join();
  EXPECT_EQ(stale_notes.load(), 0);
}

}  // namespace
}  // namespace vantle::test
