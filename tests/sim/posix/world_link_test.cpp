// A world behind a running virtual bridge: the sensory packets carry the world's readings and
// the motoring packets move the world's robot, end to end over the pseudo-terminal.
#include "sim/bridge/world_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/posix/bridge_test_port.hpp"
#include "sim/world/world.hpp"
#include "sim/world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

class WorldLinkTest : public ::testing::Test {
 protected:
  WorldLinkTest()
      : world_(catalog_world("board", 1)), link_(world_, std::chrono::steady_clock::now()) {}

  void SetUp() override {
    link_.attach(bridge_, 0);
    ASSERT_EQ(bridge_.start(), 1);
    port_.emplace(bridge_.port_name());
    ASSERT_TRUE(port_->is_open());
  }

  void TearDown() override { bridge_.stop(); }

  std::optional<std::string> next_packet() {
    return port_->read_line_where([](const std::string& line) { return line.size() == 54; });
  }

  // Answers sensory packets with `packet` for `seconds`; gives the last sensory packet.
  std::string answer_for(const HandPacket& packet, double seconds) {
    std::string last;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const auto line = next_packet();
      if (!line) {
        ADD_FAILURE() << "no sensory packet";
        break;
      }
      last = *line;
      port_->write(packet.text());
    }
    return last;
  }

  Vec2 robot_position() {
    Vec2 p;
    link_.with_world(std::chrono::steady_clock::now(),
                     [&](World& w) { p = w.robot(0)->position(); });
    return p;
  }

  World world_;
  WorldLink link_;
  VirtualBridge bridge_;
  std::optional<SlavePort> port_;
};

TEST_F(WorldLinkTest, SensoryPacketsCarryTheWorldsReadings) {
  bool light_seen = false;
  bool temperature_seen = false;
  for (int k = 0; k < 6; ++k) {
    const auto line = next_packet();
    ASSERT_TRUE(line);
    // Standing on the line between two crossings: both floor sensors see part of it.
    EXPECT_EQ(hex_at(*line, 12, 2), hex_at(*line, 14, 2));
    EXPECT_GT(hex_at(*line, 12, 2), 50);
    EXPECT_LT(hex_at(*line, 12, 2), 100);
    EXPECT_EQ(hex_at(*line, 24, 4), 16384) << "gravity on z";
    if (hex_at(*line, 28, 2) == 0) {
      light_seen = true;
      EXPECT_EQ(hex_at(*line, 30, 4), 320);
    } else {
      temperature_seen = true;
      EXPECT_EQ(hex_at(*line, 30, 2), 2) << "25 degrees";
    }
  }
  EXPECT_TRUE(light_seen);
  EXPECT_TRUE(temperature_seen);
}

TEST_F(WorldLinkTest, MotoringPacketsDriveTheRobot) {
  const Vec2 start = robot_position();
  HandPacket forward;
  forward.left_wheel = 50;
  forward.right_wheel = 50;
  answer_for(forward, 0.5);
  answer_for(HandPacket{}, 0.1);
  const Vec2 moved = robot_position();
  // 100 mm/s for about half a second, give or take the packets' timing.
  EXPECT_GT(moved.x - start.x, 20.0);
  EXPECT_LT(moved.x - start.x, 70.0);
  EXPECT_NEAR(moved.y, start.y, 0.5);
}

TEST_F(WorldLinkTest, RobotStopsWhenItsPcFallsSilent) {
  HandPacket forward;
  forward.left_wheel = 40;
  forward.right_wheel = 40;
  forward.note = 49;
  answer_for(forward, 0.2);
  auto doing = [this] {
    RobotModelCommand c;
    link_.with_world(std::chrono::steady_clock::now(),
                     [&](World& w) { c = w.robot(0)->last_command(); });
    return c;
  };
  EXPECT_EQ(doing().left_wheel, 40);
  // Packets keep coming but nobody answers: the robot carries on for a while, then stops.
  const auto silence = std::chrono::steady_clock::now();
  while (doing().left_wheel != 0 &&
         std::chrono::steady_clock::now() - silence < WorldLink::kSilence + kWait) {
    ASSERT_TRUE(next_packet());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - silence, WorldLink::kSilence);
  const RobotModelCommand still = doing();
  EXPECT_EQ(still.left_wheel, 0);
  EXPECT_EQ(still.right_wheel, 0);
  EXPECT_EQ(still.note, 0);
  const Vec2 stopped = robot_position();
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(next_packet());
  EXPECT_LT(length(robot_position() - stopped), 2.0) << "only braking";
}

TEST_F(WorldLinkTest, LineTracerManoeuvreIsReportedInThePackets) {
  HandPacket manoeuvre;
  manoeuvre.line_tracer_byte = 0x80 | (6 << 3) | 4;  // toggle, mode 6, speed 5
  bool moving = false;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    const auto line = next_packet();
    ASSERT_TRUE(line);
    const long state = hex_at(*line, 38, 2);
    moving = moving || state == 0x41;
    done = moving && state == 0x40;
    port_->write(manoeuvre.text());
  }
  EXPECT_TRUE(done);
  const Vec2 end = robot_position();
  EXPECT_NEAR(end.x, world_.board().line_x(1), 3.0);
}

}  // namespace
}  // namespace vantle::test
