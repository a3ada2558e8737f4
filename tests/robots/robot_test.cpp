// The robot record: initialisation, name copies and the index, including absent robots and names.
#include "vantle/robots/robot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace vantle::test {
namespace {

struct OwnedRobot : Robot {
  ~OwnedRobot() {
    _robot_release_names(this);
    delete[] packet;
  }
};

TEST(Robot, InitCopiesTheNameAndClearsTheFlags) {
  struct Case {
    const char* name;
    const char* expected;
    int32_t packet_size;
  };
  const Case cases[] = {{"Quibbit", "Quibbit", 55}, {nullptr, "", 1}, {"", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    OwnedRobot robot;
    robot.enabled.store(1);
    robot.running.store(1);
    robot.ready.store(1);
    robot.thread_alive.store(1);
    std::string original = c.name != nullptr ? c.name : "";
    _robot_init(&robot, 7, c.name == nullptr ? nullptr : original.c_str(), c.packet_size);
    original.assign("changed");  // the robot keeps its own copy
    EXPECT_STREQ(_robot_get_name(&robot), c.expected);
    EXPECT_EQ(_robot_get_index(&robot), 7);
    EXPECT_EQ(robot.packet != nullptr, c.packet_size > 0);
    if (c.packet_size > 0) robot.packet[c.packet_size - 1] = 'x';  // the whole buffer is usable
    EXPECT_EQ(robot.enabled.load(), 0);
    EXPECT_EQ(robot.running.load(), 0);
    EXPECT_EQ(robot.ready.load(), 0);
    EXPECT_EQ(robot.thread_alive.load(), 0);
  }
}

TEST(Robot, SetNameStoresACopy) {
  OwnedRobot robot;
  _robot_init(&robot, 0, "Quibbit", 55);
  _robot_set_name(&robot, _robot_get_name(&robot));  // its own current name
  EXPECT_STREQ(_robot_get_name(&robot), "Quibbit");
  char renamed[] = "Left";
  _robot_set_name(&robot, renamed);
  renamed[0] = 'X';
  EXPECT_STREQ(_robot_get_name(&robot), "Left");
  _robot_set_name(&robot, nullptr);
  EXPECT_STREQ(_robot_get_name(&robot), "");
}

TEST(Robot, AbsentRobotIsHarmless) {
  _robot_init(nullptr, 3, "x", 4);
  _robot_set_name(nullptr, "x");
  EXPECT_STREQ(_robot_get_name(nullptr), "");
  EXPECT_EQ(_robot_get_index(nullptr), 0);
}

// A name given out by get_name stays readable while another thread renames the robot: the reader
// only ever sees whole names. A stress loop, meant for the sanitizer runs too.
TEST(Robot, NameGivenOutStaysReadableWhileRenamed) {
  OwnedRobot robot;
  _robot_init(&robot, 0, "Quibbit", 55);
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> torn{0};
  std::thread reader([&] {
    while (stop.load() == 0) {
      const char* name = _robot_get_name(&robot);
      const std::string seen(name, std::strlen(name));
      if (seen != "Quibbit" && seen != "Left wheel robot" && seen != "Right") torn.fetch_add(1);
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (int32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
    _robot_set_name(&robot, i % 2 == 0 ? "Left wheel robot" : "Right");
  }
  stop.store(1);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vantle::test
