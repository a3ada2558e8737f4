// The examples that move the robot about the floor, against a simulated world behind the
// announced bridge (the same world and glue quibbit-sim uses): the built-in line tracer's modes
// and speeds, its crossing manoeuvres each waiting for the robot's report, the five board moves,
// and the staggering walk that backs into walls. Checked by the motoring packets, the sensor
// values the world sent and where the world's robot ended up.
#include <cmath>

#include "e2e/posix/e2e_support.hpp"
#include "sim/bridge/world_link.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"

namespace vantle::test {
namespace {

// One robot of a world, played by one announced bridge whose sent packets are recorded. The
// world outlives the bridge (members are destroyed in reverse order).
class WorldRun {
 public:
  explicit WorldRun(sim::WorldSetup setup)
      : world_(std::move(setup)),
        link_(world_, Clock::now()),
        bridges_(1, quick_bridge(), E2eTime::kReal) {
    script_.install(bridges_[0], [this](sim::PacketContext& context, milliseconds) {
      link_.on_packet(0, context);
    });
  }

  bool start() { return bridges_.start(); }
  Bridges& bridges() { return bridges_; }
  sim::VirtualBridge& bridge() { return bridges_[0]; }
  const PacketScript& script() const { return script_; }

  // Reads the world, brought up to the present.
  template <class Use>
  void with_world(Use use) {
    link_.with_world(Clock::now(), [&](sim::World& world) { use(world); });
  }

 private:
  sim::World world_;
  sim::WorldLink link_;
  PacketScript script_;
  Bridges bridges_;
};

sim::WorldSetup catalog(const char* name) {
  sim::WorldSetup setup;
  EXPECT_EQ(sim::world_catalog_setup(name, 1, setup), 1);
  return setup;
}

TEST(ExamplesBoardTest, BuiltinLineTracerRunsEachModeAndSpeedForFiveSeconds) {
  Bridges bridges(1, quick_bridge());
  ASSERT_TRUE(bridges.start());
  Program program({"run-example", "builtin_line_tracer"});
  const std::optional<int> status = program.finish(60s);
  E2E_SKIP_IF_DISTURBED(bridges, program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_builtin_line_tracer", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(bridges[0].port_name()));

  const std::vector<Packet> packets = packets_of(bridges[0]);
  for (const Packet& packet : packets) ASSERT_EQ(wheels_of(packet.state), (Wheels{0, 0}));
  using Tracer = std::pair<int, int>;  // mode, speed
  const auto tracer =
      after_leading(runs_of(packets,
                            [](const sim::MotoringState& m) {
                              return Tracer{m.line_tracer_mode, m.line_tracer_speed};
                            }),
                    Tracer{0, 5});
  ASSERT_EQ(values_of(tracer),
            (std::vector<Tracer>{{1, 5}, {1, 8}, {2, 8}, {2, 5}, {3, 5}, {0, 5}}));
  for (std::size_t k = 0; k + 1 < tracer.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(lasts_about(tracer[k].ms(), 5000));
  }
}

TEST(ExamplesBoardTest, CrossingManoeuvresEachWaitForTheRobotsReport) {
  WorldRun run(catalog("board"));
  ASSERT_TRUE(run.start());
  Program program({"run-example", "builtin_line_tracer_intersection"});
  const std::optional<int> status = program.finish(60s);
  E2E_SKIP_IF_DISTURBED(run.bridges(), program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_builtin_line_tracer_intersection", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(run.bridge().port_name()));

  const std::vector<Packet> packets = packets_of(run.bridge());
  const auto modes = after_leading(
      runs_of(packets, [](const sim::MotoringState& m) { return m.line_tracer_mode; }), 0);
  ASSERT_EQ(values_of(modes), (std::vector<int>{6, 4, 5, 7, 0}));
  // Each manoeuvre ran (a state other than "done" was reported after it was sent) and was
  // reported done before the next mode was sent; the last one before the robot was released.
  const std::vector<SentPacket> sent = run.script().sent();
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(modes[k].value);
    bool running = false;
    std::optional<Clock::time_point> done;
    for (const SentPacket& packet : sent) {
      if (packet.time <= modes[k].start || packet.time >= modes[k + 1].start) continue;
      const int state = packet.sensors.line_tracer_state;
      if (state == 0x41 || state == 0x42) running = true;
      if (state == 0x40 && running && !done) done = packet.time;
    }
    EXPECT_TRUE(running);
    ASSERT_TRUE(done) << "the next mode was sent before the robot reported this one done";
  }
  run.with_world([](sim::World& world) { EXPECT_EQ(world.robot(0)->tracer().finished(), 4); });
}

TEST(ExamplesBoardTest, MoveOnBoardStepsForwardLeftForwardRightForward) {
  WorldRun run(catalog("board"));
  sim::Vec2 start{};
  run.with_world([&](sim::World& world) { start = world.robot(0)->position(); });
  ASSERT_TRUE(run.start());
  Program program({"run-example", "move_on_board"});
  const std::optional<int> status = program.finish(60s);
  E2E_SKIP_IF_DISTURBED(run.bridges(), program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_move_on_board", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(run.bridge().port_name()));

  // The moves, told apart by the wheels each starts with (a turn's stay until it aligns, a
  // forward step's are steered from its first cycle on), and the stop that ends each one before
  // the next begins.
  const auto wheels = runs_of(packets_of(run.bridge()), wheels_of);
  std::string moves;
  bool stopped = true;
  for (const auto& stretch : wheels) {
    if (stretch.value == Wheels{0, 0}) {
      stopped = true;
      continue;
    }
    if (!stopped) continue;
    stopped = false;
    if (stretch.value == Wheels{-45, 45}) {
      moves += 'L';
    } else if (stretch.value == Wheels{45, -45}) {
      moves += 'R';
    } else if (stretch.value.first > 0 && stretch.value.second > 0) {
      moves += 'F';  // 45 and 45, or already steered toward the line
    } else {
      moves += '?';
    }
  }
  EXPECT_EQ(moves, "FLFRF");
  ASSERT_FALSE(wheels.empty());
  EXPECT_EQ(wheels.back().value, (Wheels{0, 0}));

  // One cell east, one north, one east, facing east again, over a crossing.
  run.with_world([&](sim::World& world) {
    const sim::RobotModel& robot = *world.robot(0);
    const double cell = world.board().cell;
    EXPECT_NEAR(robot.position().x - start.x, 2 * cell, cell / 2);
    EXPECT_NEAR(robot.position().y - start.y, cell, cell / 2);
    EXPECT_NEAR(std::remainder(robot.heading(), 2 * M_PI), 0.0, 0.3);
  });
}

// A small walled box without lines, the robot in its middle: walls are never far behind.
sim::WorldSetup box() {
  sim::WorldSetup setup;
  setup.name = "box";
  setup.low = {0.0, 0.0};
  setup.high = {200.0, 200.0};
  setup.walls.add_box(setup.low, setup.high);
  setup.robots.push_back({{100.0, 100.0}, 0.0});
  return setup;
}

TEST(ExamplesBoardTest, StaggeringWalkBacksIntoAWallTurnsAndGoesOnTenTimes) {
  WorldRun run(box());
  ASSERT_TRUE(run.start());
  Program program({"run-example", "staggering_walk"});
  const std::optional<int> status = program.finish(90s);
  E2E_SKIP_IF_DISTURBED(run.bridges(), program.output());
  ASSERT_EQ(status, 0) << program.output();
  note_duration("example_staggering_walk", program.run_time());
  EXPECT_EQ(program.output(), connected_and_disposed(run.bridge().port_name()));

  const auto wheels = after_leading(runs_of(packets_of(run.bridge()), wheels_of), Wheels{0, 0});
  std::vector<Wheels> expected;
  for (int k = 0; k < 10; ++k)
    expected.insert(expected.end(), {{-100, -100}, {100, 100}, {-50, 50}});
  expected.push_back({0, 0});
  ASSERT_EQ(values_of(wheels), expected);
  const std::vector<SentPacket> sent = run.script().sent();
  for (std::size_t k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    const auto& back = wheels[3 * k];
    const auto& ahead = wheels[3 * k + 1];
    const auto& turn = wheels[3 * k + 2];
    // Forward only once a packet sent while backing carried a bump.
    bool bumped = false;
    for (const SentPacket& packet : sent) {
      if (packet.time > back.start && packet.time < ahead.start &&
          std::abs(packet.sensors.acceleration_x) > 2000) {
        bumped = true;
      }
    }
    EXPECT_TRUE(bumped);
    EXPECT_TRUE(lasts_about(ahead.ms(), 250));
    EXPECT_TRUE(lasts_about(turn.ms(), 500));
  }
}

}  // namespace
}  // namespace vantle::test
