// The examples that drive several robots through their handles: two theremins and four hand
// followers (each in its basic and its callback form, side by side), and four robots moving
// together. Each robot is a bridge of its own with readings of its own, so the packets show
// that each handle acts on its own robot.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

// Programs started together against one set of bridges, each creating `robots` robots.
class Fleet {
 public:
  Fleet(const std::vector<std::string>& examples, int robots,
        const std::function<void(int bridge, sim::PacketContext&)>& script)
      : robots_(robots), bridges_(robots * static_cast<int>(examples.size()), quick_bridge()) {
    for (int k = 0; k < bridges_.size(); ++k) {
      if (script) {
        scripts_[k].install(bridges_[k],
                            [script, k](sim::PacketContext& c, milliseconds) { script(k, c); });
      }
    }
    started_ = bridges_.start();
    if (!started_) return;
    for (const std::string& name : examples) {
      names_.push_back("example_" + name);
      programs_.push_back(
          std::make_unique<Program>(std::vector<std::string>{"run-example", names_.back()}));
    }
  }

  bool started() const { return started_; }
  Bridges& bridges() { return bridges_; }
  int programs() const { return static_cast<int>(programs_.size()); }
  Program& program(int k) { return *programs_[static_cast<std::size_t>(k)]; }
  const std::string& name(int k) const { return names_[static_cast<std::size_t>(k)]; }

  // Waits for every program; true when all ended with 0, each robot on a bridge of its own,
  // each program printing the connection of its robots in slot order and then their release.
  // `skip` tells why the run cannot be judged, if another simulator took part.
  bool finish(milliseconds deadline, std::string& skip) {
    std::vector<std::optional<int>> statuses;
    for (auto& program : programs_) statuses.push_back(program->finish(deadline));
    for (auto& program : programs_) {
      skip = bridges_.disturbance(program->output());
      if (!skip.empty()) return false;
    }
    std::vector<int> used;
    for (int k = 0; k < programs(); ++k) {
      SCOPED_TRACE(name(k));
      const std::string output = program(k).output();
      if (statuses[static_cast<std::size_t>(k)] != 0) {
        ADD_FAILURE() << "exit status " << statuses[static_cast<std::size_t>(k)].value_or(-1)
                      << "\n"
                      << output;
        return false;
      }
      note_duration(name(k), program(k).run_time());
      const std::vector<int> bridges = bridges_.used_by(output);
      if (bridges.size() != static_cast<std::size_t>(robots_)) {
        ADD_FAILURE() << output;
        return false;
      }
      std::string expected;
      for (int slot = 0; slot < robots_; ++slot) {
        const int b = bridges[static_cast<std::size_t>(slot)];
        if (b < 0 || std::count(used.begin(), used.end(), b) != 0) {
          ADD_FAILURE() << "robot " << slot << " not on a bridge of its own\n" << output;
          return false;
        }
        used.push_back(b);
        expected +=
            "Quibbit[" + std::to_string(slot) + "] Connected: " + bridges_[b].port_name() + "\n";
      }
      for (int slot = 0; slot < robots_; ++slot) {
        expected += "Quibbit[" + std::to_string(slot) + "] Disposed\n";
      }
      EXPECT_EQ(output, expected);
    }
    return true;
  }

 private:
  int robots_;
  Bridges bridges_;
  PacketScript scripts_[8];
  std::vector<std::unique_ptr<Program>> programs_;
  std::vector<std::string> names_;
  bool started_ = false;
};

#define FINISH_FLEET(fleet, deadline)                 \
  do {                                                \
    std::string skip;                                 \
    const bool done = (fleet).finish(deadline, skip); \
    if (!skip.empty()) GTEST_SKIP() << skip;          \
    ASSERT_TRUE(done);                                \
  } while (false)

TEST(ExamplesMultiTest, DualThereminPlaysEachRobotFromItsOwnProximity) {
  // The left proximity each bridge reports; each theremin's note climbs to one below it.
  static constexpr int kReadings[] = {20, 35, 50, 65};
  Fleet fleet(
      {"dual_theremin_sound", "advanced_dual_theremin_sound"}, 2,
      [](int bridge, sim::PacketContext& c) { c.sensors.left_proximity = kReadings[bridge]; });
  ASSERT_TRUE(fleet.started());
  FINISH_FLEET(fleet, 40s);
  for (int b = 0; b < fleet.bridges().size(); ++b) {
    SCOPED_TRACE(kReadings[b]);
    const auto notes = after_leading(
        runs_of(packets_of(fleet.bridges()[b]), [](const sim::MotoringState& m) { return m.note; }),
        0);
    // Rising to one below the reading, then silenced. The callback may run once more after the
    // silencing and sound the note again until the release resets the robot.
    const auto silenced = std::find_if(notes.begin(), notes.end(),
                                       [](const Stretch<int>& n) { return n.value == 0; });
    ASSERT_NE(silenced, notes.end());
    ASSERT_GE(silenced - notes.begin(), 2);
    for (auto note = notes.begin() + 1; note != silenced; ++note) {
      EXPECT_GT(note->value, (note - 1)->value);
    }
    EXPECT_EQ((silenced - 1)->value, kReadings[b] - 1);
    for (auto note = silenced; note != notes.end(); ++note) {
      EXPECT_TRUE(note->value == 0 || note->value == kReadings[b] - 1) << note->value;
    }
    EXPECT_EQ(notes.back().value, 0);
  }
}

TEST(ExamplesMultiTest, FourRobotsMoveTogether) {
  Fleet fleet({"multiple_basic_movement"}, 4, {});
  ASSERT_TRUE(fleet.started());
  FINISH_FLEET(fleet, 60s);
  std::vector<Wheels> expected;
  for (int k = 0; k < 10; ++k) expected.insert(expected.end(), {{50, 50}, {-50, -50}, {-50, 50}});
  expected.push_back({0, 0});
  std::vector<std::vector<Stretch<Wheels>>> robots;
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    robots.push_back(
        after_leading(runs_of(packets_of(fleet.bridges()[b]), wheels_of), Wheels{0, 0}));
    ASSERT_EQ(values_of(robots.back()), expected);
    for (std::size_t k = 0; k + 1 < expected.size(); ++k) {
      EXPECT_TRUE(lasts_about(robots.back()[k].ms(), 500)) << k;
    }
  }
  // Every step reaches all four robots within a few packets of each other.
  for (std::size_t k = 0; k < expected.size(); ++k) {
    Clock::time_point first = robots[0][k].start;
    Clock::time_point last = first;
    for (const auto& robot : robots) {
      first = std::min(first, robot[k].start);
      last = std::max(last, robot[k].start);
    }
    EXPECT_LE(ms_between(first, last), 150) << "step " << k;
  }
}

TEST(ExamplesMultiTest, FourHandFollowersEachFollowTheirOwnRobotsReadings) {
  // Bridge k reads 16 + 3k on the left (speed 96 - 12k) and 41 + k on the right (-4 - 4k).
  Fleet fleet({"multiple_hand_follower", "advanced_multiple_hand_follower"}, 4,
              [](int bridge, sim::PacketContext& c) {
                c.sensors.left_proximity = 16 + 3 * bridge;
                c.sensors.right_proximity = 41 + bridge;
              });
  ASSERT_TRUE(fleet.started());
  FINISH_FLEET(fleet, 40s);
  for (int b = 0; b < fleet.bridges().size(); ++b) {
    SCOPED_TRACE(b);
    const auto wheels =
        after_leading(runs_of(packets_of(fleet.bridges()[b]), wheels_of), Wheels{0, 0});
    ASSERT_EQ(values_of(wheels), (std::vector<Wheels>{{96 - 12 * b, -4 - 4 * b}, {0, 0}}));
    EXPECT_TRUE(lasts_about(wheels[0].ms(), 10000));
  }
}

}  // namespace
}  // namespace vantle::test
