// Board moves end to end, through a handle on a robot behind the virtual bridge: the floor
// readings the robot sends steer the wheels it is told, and the move returns once it is done
// with the wheels stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "quibbit/posix/bridged_quibbit_fixture.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using Wheels = std::pair<int, int>;

class QuibbitBoardBridge : public BridgedQuibbitTest {
 protected:
  // Runs the move on its own thread; a move that does not end in time is ended by releasing
  // everything, so that the test fails instead of hanging.
  bool move_returns(void (*move)(), std::chrono::seconds limit = 10s) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      move();
      done.store(true);
    });
    const bool in_time = poll_until([&] { return done.load(); }, limit);
    if (!in_time) dispose_all();
    thread.join();
    return in_time;
  }
  std::vector<Wheels> wheels_sent() const {
    std::vector<Wheels> wheels;
    for (const sim::MotoringRecord& record : bridge_.motoring_log()) {
      if (record.valid) wheels.emplace_back(record.state.left_wheel, record.state.right_wheel);
    }
    return wheels;
  }
  // Whether the robot is told to stop after the move: the packets seen so far are set aside,
  // since the robot stood still before the move too.
  bool stopped() {
    bridge_.clear_logs();
    return bridge_.wait_for_motoring_state(
        [](const sim::MotoringState& m) { return m.left_wheel == 0 && m.right_wheel == 0; }, 5s);
  }
};

bool contains(const std::vector<Wheels>& sent, Wheels wheels) {
  return std::find(sent.begin(), sent.end(), wheels) != sent.end();
}

TEST_F(QuibbitBoardBridge, ForwardStepFollowsTheLineToTheCrossingAndStops) {
  bridge_.set_floor(44, 40);  // on a crossing line, a little to the right of it
  std::unique_ptr<Quibbit> robot = create();
  ASSERT_NE(robot, nullptr);
  bridge_.clear_logs();
  ASSERT_TRUE(move_returns(quibbit_board_forward));
  const std::vector<Wheels> sent = wheels_sent();
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(contains(sent, {46, 44}));  // steering: 45 ± 0.25 × 4
}

TEST_F(QuibbitBoardBridge, LeftTurnPassesItsStatesAndAligns) {
  // The floor readings the robot sends once it turns, each held for a while: left sensor high,
  // low, high again (with the right one still higher: the alignment starts), then nearer, then
  // close enough to finish.
  const std::vector<std::pair<int, int>> floors = {
      {60, 100}, {10, 100}, {60, 100}, {10, 60}, {30, 44}};
  constexpr std::uint64_t kHold = 15;
  auto turn_started = std::make_shared<std::atomic<std::int64_t>>(-1);
  bridge_.set_floor(floors[0].first, floors[0].second);
  bridge_.set_packet_callback([floors, turn_started](sim::PacketContext& context) {
    std::int64_t start = turn_started->load();
    if (start < 0) {
      if (context.motoring.left_wheel != -45 || context.motoring.right_wheel != 45) return;
      start = static_cast<std::int64_t>(context.packet_index);
      turn_started->store(start);
    }
    const std::uint64_t step = (context.packet_index - static_cast<std::uint64_t>(start)) / kHold;
    const auto& floor = floors[std::min<std::size_t>(step, floors.size() - 1)];
    context.sensors.left_floor = floor.first;
    context.sensors.right_floor = floor.second;
  });
  std::unique_ptr<Quibbit> robot = create();
  ASSERT_NE(robot, nullptr);
  bridge_.clear_logs();
  ASSERT_TRUE(move_returns(quibbit_board_left));
  const std::vector<Wheels> sent = wheels_sent();
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(contains(sent, {-45, 45}));
  EXPECT_TRUE(contains(sent, {-20, 20}));  // 0.5 × (60 − 100)
  EXPECT_TRUE(contains(sent, {-25, 25}));  // 0.5 × (10 − 60)
  EXPECT_EQ(robot->left_floor(), 30);
}

}  // namespace
}  // namespace vantle::test
