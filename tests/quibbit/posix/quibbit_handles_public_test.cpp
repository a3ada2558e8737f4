// A user program's view: two robots, each behind its own virtual bridge, driven through their
// two handles with nothing but the public header.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <vantle/vantle.hpp>

#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

TEST(QuibbitPublicInterface, TwoHandlesDriveTwoBridgedRobots) {
  vantle::sim::VirtualBridge first_bridge;
  vantle::sim::VirtualBridge second_bridge;
  ASSERT_EQ(first_bridge.start(), 1);
  ASSERT_EQ(second_bridge.start(), 1);
  first_bridge.set_floor(11, 12);
  second_bridge.set_floor(21, 22);

  std::unique_ptr<Quibbit> first(vantle::quibbit_create_port(first_bridge.port_name().c_str()));
  std::unique_ptr<Quibbit> second(vantle::quibbit_create_port(second_bridge.port_name().c_str()));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  vantle::wait_until_ready();
  EXPECT_EQ(first->get_index(), 0);
  EXPECT_EQ(second->get_index(), 1);
  EXPECT_STREQ(first->get_id(), second->get_id());

  // Sensors: each handle reads its own robot.
  EXPECT_EQ(first->left_floor(), 11);
  EXPECT_EQ(second->right_floor(), 22);
  second_bridge.set_proximity(70, 80);
  Quibbit* q = second.get();
  EXPECT_TRUE(poll_until([q] { return q->left_proximity() == 70; }));
  EXPECT_EQ(first->left_proximity(), 0);

  // Commands: each handle's robot is told its own values.
  first->wheels(30, -30);
  first->leds(1, 2);
  second->wheels(-50.5, 50.5);
  second->buzzer(440);
  EXPECT_TRUE(first_bridge.wait_for_motoring_state(
      [](const vantle::sim::MotoringState& m) {
        return m.left_wheel == 30 && m.right_wheel == -30 && m.left_led == 1 && m.right_led == 2;
      },
      5s));
  EXPECT_TRUE(second_bridge.wait_for_motoring_state(
      [](const vantle::sim::MotoringState& m) {
        return m.left_wheel == -50 && m.right_wheel == 50 && m.buzzer_hundredths == 44000;
      },
      5s));
  EXPECT_EQ(first_bridge.motoring().buzzer_hundredths, 0);

  // The free functions drive the first robot.
  vantle::quibbit_stop();
  EXPECT_TRUE(first_bridge.wait_for_motoring_state(
      [](const vantle::sim::MotoringState& m) { return m.left_wheel == 0 && m.right_wheel == 0; },
      5s));
  EXPECT_EQ(second_bridge.motoring().left_wheel, -50);

  // Disposing the second robot through its handle leaves the first one running.
  second->dispose();
  EXPECT_EQ(second->left_floor(), 0);
  first->wheels(10, 10);
  EXPECT_TRUE(first_bridge.wait_for_motoring_state(
      [](const vantle::sim::MotoringState& m) { return m.left_wheel == 10; }, 5s));

  vantle::dispose_all();
  first_bridge.stop();
  second_bridge.stop();
}

}  // namespace
}  // namespace vantle::test
