// The run's record and its trace: one entry per sensory reading on the world's own clock, and
// the same fields in JSON Lines and CSV, written the same way whatever the values' signs.
#include "sim/render/trace_writer.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "sim/world/world_record.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Fifty rounds must give exactly fifty entries, stamped with world time instead of wall time. The
// start angle is pi/2 radians, while the record gives the heading in degrees, so 90 is expected.
TEST(TraceWriterTest, TheRecordFollowsEachSensoryReadingOnTheWorldsClock) {
  World world(empty_world({10.0, 20.0}, std::numbers::pi / 2.0));
  WorldRecorder recorder;
  world.set_observer(&recorder);
  RobotModelCommand command = wheels(40, 40);
  command.left_led = 4;
  command.note = 49;
  for (int k = 0; k < 50; ++k) {
    // The order matters: the step comes before the reading, so the first entry is stamped one
    // packet in, not at zero, and entry 49 at fifty packets.
    world.command(0, command);
    world.step(kPacket);
    world.sensors(0);
  }
  // With the observer detached, the reading that follows must leave the count at fifty.
  world.set_observer(nullptr);
  world.sensors(0);
  const std::vector<WorldRecordEntry>& entries = recorder.entries();
  ASSERT_EQ(entries.size(), 50u) << "one per reading, none after the observer left";
  EXPECT_NEAR(entries[0].time, kPacket, 1e-12);
  // The tolerance is wider than for the first entry, leaving room for rounding over fifty steps.
  EXPECT_NEAR(entries[49].time, 50 * kPacket, 1e-9);
  EXPECT_NEAR(entries[49].heading, 90.0, 1e-6) << "degrees, north";
  EXPECT_GT(entries[49].y, entries[0].y) << "driving north";
  // Exact equality on purpose: equal wheel values heading north must cause no sideways drift at
  // all.
  EXPECT_EQ(entries[49].x, 10.0);
  EXPECT_EQ(entries[49].left_wheel, 40);
  EXPECT_EQ(entries[49].left_led, 4);
  EXPECT_EQ(entries[49].note, 49);
  EXPECT_EQ(entries[49].sensors.left_floor, world.robot(0)->last_sensors().left_floor);
}

// Five readings over two ticks must end as four entries. In the first tick robot 0 is read twice
// and keeps one entry; in the second tick robot 1 is read first yet still lands after robot 0.
TEST(TraceWriterTest, OneEntryPerTickPerRobotInRobotOrderWithTheTicksLastState) {
  WorldSetup setup = empty_world({10.0, 20.0}, 0.0);
  setup.robots.push_back({{300.0, 20.0}, 0.0});
  World world(std::move(setup));
  WorldRecorder recorder;
  world.set_observer(&recorder);
  world.step(kPacket);
  world.sensors(0);
  world.sensors(1);
  world.command(0, wheels(30, 30));
  // This reading must overwrite robot 0's earlier entry of the tick, not append one. That is why
  // entry 0 shows a left wheel of 30, a command given after the first reading.
  world.sensors(0);  // again within the same tick, after a command
  world.step(kPacket);
  // The bridges take their turns in any order: the record keeps robot order within a tick.
  world.sensors(1);
  world.sensors(0);
  const std::vector<WorldRecordEntry>& entries = recorder.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].robot, 0);
  EXPECT_EQ(entries[0].left_wheel, 30) << "the tick's last state";
  EXPECT_EQ(entries[1].robot, 1);
  // Entry 2 opens the second tick, so the time moves on before the robot number starts again at 0.
  EXPECT_NEAR(entries[2].time, 2 * kPacket, 1e-12);
  EXPECT_EQ(entries[2].robot, 0);
  EXPECT_EQ(entries[3].robot, 1);
}

// Fields left unset show their defaults in the output, such as a left floor of 100 and a right
// proximity of 0.
TEST(TraceWriterTest, JsonLinesAndCsvHoldTheSameFields) {
  WorldRecordEntry a;
  a.time = 1.02;
  a.robot = 1;
  // Positions and headings are written to one decimal, so 123.456 becomes 123.5 and the heading
  // -179.96 becomes -180.0, while time keeps three decimals.
  a.x = 123.456;
  a.y = -0.04;  // rounds to zero: written without a sign
  a.heading = -179.96;
  a.left_wheel = -100;
  a.right_wheel = 100;
  a.left_led = 6;
  a.right_led = 0;
  a.buzzer = 440.0;
  a.note = 49;
  a.tracer_mode = 3;
  // Written in decimal: 0x41 is 4 * 16 + 1 = 65.
  a.sensors.line_tracer_state = 0x41;
  a.sensors.left_proximity = 7;
  a.sensors.right_floor = 12;
  a.sensors.acceleration[2] = 16384;
  a.bumps = 2;
  const std::string json = trace_text({a}, false);
  EXPECT_EQ(json,
            "{\"time\":1.020,\"robot\":1,\"x\":123.5,\"y\":0.0,\"heading\":-180.0,"
            "\"left_wheel\":-100,\"right_wheel\":100,\"left_led\":\"yellow\",\"right_led\":\"off\","
            "\"buzzer\":440.0,\"note\":49,\"tracer_mode\":3,\"tracer_state\":65,"
            "\"left_proximity\":7,\"right_proximity\":0,\"left_floor\":100,\"right_floor\":12,"
            "\"acceleration_x\":0,\"acceleration_y\":0,\"acceleration_z\":16384,\"light\":0,"
            "\"temperature\":0,\"input_a\":0,\"input_b\":0,\"bumps\":2}\n");
  // The same entry twice shows that the header is written once and each entry gets its own row.
  const std::string csv = trace_text({a, a}, true);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "time,robot,x,y,heading,left_wheel,right_wheel,left_led,right_led,buzzer,note,"
            "tracer_mode,tracer_state,left_proximity,right_proximity,left_floor,right_floor,"
            "acceleration_x,acceleration_y,acceleration_z,light,temperature,input_a,input_b,"
            "bumps");
  const std::string row =
      "1.020,1,123.5,0.0,-180.0,-100,100,yellow,off,440.0,49,3,65,7,0,100,12,0,0,16384,0,0,0,"
      "0,2\n";
  EXPECT_EQ(csv.substr(csv.find('\n') + 1), row + row);
  // The ending of the name decides: ".csv" in the middle does not count, nor does a bare "csv"
  // without its dot.
  EXPECT_TRUE(trace_is_csv("class/run.csv"));
  EXPECT_FALSE(trace_is_csv("run.csv.jsonl"));
  EXPECT_FALSE(trace_is_csv("csv"));
}

}  // namespace
}  // namespace vantle::test
