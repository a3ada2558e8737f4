// The examples that react to the robot's sensors, each in its basic form (a loop with waits on
// the user's thread) and its callback form (the runner's per-cycle function), run side by side
// against two bridges that play the same script of sensor values from the moment each is
// connected. Checked: the sensor report against the values the bridge encoded, the theremin's
// notes, the hand follower's wheels, and the hand detector's thresholds (50 against above 50).
#include <regex>

#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

// A basic example and its callback form, each with a bridge of its own playing `script`.
class SideBySide {
 public:
  SideBySide(const std::string& basic, const std::string& advanced, PacketScript::Shape script)
      : bridges_(2, quick_bridge()) {
    for (int k = 0; k < 2; ++k) scripts_[k].install(bridges_[k], script);
    started_ = bridges_.start();
    if (!started_) return;
    names_[0] = "example_" + basic;
    names_[1] = "example_" + advanced;
    for (int k = 0; k < 2; ++k)
      programs_[k] = std::make_unique<Program>(std::vector<std::string>{"run-example", names_[k]});
  }

  bool started() const { return started_; }
  Bridges& bridges() { return bridges_; }
  Program& program(int k) { return *programs_[k]; }

  // Waits for both programs to end; their exit statuses.
  std::pair<std::optional<int>, std::optional<int>> finish(milliseconds deadline) {
    const std::optional<int> first = programs_[0]->finish(deadline);
    const std::optional<int> second = programs_[1]->finish(deadline);
    for (int k = 0; k < 2; ++k) note_duration(names_[k], programs_[k]->run_time());
    return {first, second};
  }

  // The bridge that program k connected to as its only robot, and its script's record; the
  // index is -1 when the program did not connect to one of them.
  int bridge_of(int k) const {
    const std::vector<int> used = bridges_.used_by(programs_[k]->output());
    return used.size() == 1 ? used[0] : -1;
  }
  const PacketScript& script(int bridge) const { return scripts_[bridge]; }

 private:
  Bridges bridges_;
  PacketScript scripts_[2];
  std::unique_ptr<Program> programs_[2];
  std::string names_[2];
  bool started_ = false;
};

#define FINISH_BOTH(side, deadline)                                     \
  const auto [status_basic, status_advanced] = (side).finish(deadline); \
  E2E_SKIP_IF_DISTURBED((side).bridges(), (side).program(0).output());  \
  E2E_SKIP_IF_DISTURBED((side).bridges(), (side).program(1).output());  \
  ASSERT_EQ(status_basic, 0) << (side).program(0).output();             \
  ASSERT_EQ(status_advanced, 0) << (side).program(1).output();          \
  const int bridge_basic = (side).bridge_of(0);                         \
  const int bridge_advanced = (side).bridge_of(1);                      \
  ASSERT_GE(bridge_basic, 0) << (side).program(0).output();             \
  ASSERT_GE(bridge_advanced, 0) << (side).program(1).output();          \
  ASSERT_NE(bridge_basic, bridge_advanced)

// Two sets of sensor values with every field distinct, the second at the ends of the ranges.
void first_values(sim::SensorState& s) {
  s.signal_strength = -61;
  s.left_proximity = 12;
  s.right_proximity = 34;
  s.left_floor = 56;
  s.right_floor = 78;
  s.acceleration_x = 1234;
  s.acceleration_y = -2345;
  s.acceleration_z = 16000;
  s.light = 321;
  s.temperature_raw = 6;  // 27 degrees
  s.input_a = 17;
  s.input_b = 200;
}

void second_values(sim::SensorState& s) {
  s.signal_strength = -1;
  s.left_proximity = 255;
  s.right_proximity = 0;
  s.left_floor = 0;
  s.right_floor = 255;
  s.acceleration_x = -32768;
  s.acceleration_y = 32767;
  s.acceleration_z = -1;
  s.light = 65535;
  s.temperature_raw = -128;  // -40 degrees
  s.input_a = 255;
  s.input_b = 0;
}

const char* const kFirstReport =
    "Signal Strength: -61\nProximity: 12, 34\nFloor: 56, 78\nAcceleration: 1234, -2345, 16000\n"
    "Light: 321\nTemperature: 27\nInput: 17, 200\n";
const char* const kSecondReport =
    "Signal Strength: -1\nProximity: 255, 0\nFloor: 0, 255\nAcceleration: -32768, 32767, -1\n"
    "Light: 65535\nTemperature: -40\nInput: 255, 0\n";

// The reports between the connection line and the release line, each ending with an empty
// line, classed as the first values (A), the second (B) or a mix (x) while light and
// temperature, which come in alternate packets, catch up.
std::string report_classes(const std::string& output, const std::string& port, int& count) {
  const std::string head = "Quibbit[0] Connected: " + port + "\n";
  const std::string tail = "Quibbit[0] Disposed\n";
  EXPECT_EQ(output.rfind(head, 0), 0u) << output.substr(0, 200);
  EXPECT_GE(output.size(), head.size() + tail.size());
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
  const std::string body = output.substr(head.size(), output.size() - head.size() - tail.size());
  static const std::regex shape(
      "Signal Strength: -?\\d+\nProximity: \\d+, \\d+\nFloor: \\d+, \\d+\n"
      "Acceleration: -?\\d+, -?\\d+, -?\\d+\nLight: \\d+\nTemperature: -?\\d+\n"
      "Input: \\d+, \\d+\n");
  std::string classes;
  count = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find("\n\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "report without its empty line: " << body.substr(at, 200);
      break;
    }
    const std::string report = body.substr(at, end + 1 - at);
    ++count;
    if (report == kFirstReport) {
      classes += 'A';
    } else if (report == kSecondReport) {
      classes += 'B';
    } else {
      EXPECT_TRUE(std::regex_match(report, shape)) << report;
      classes += 'x';
    }
    at = end + 2;
  }
  return classes;
}

TEST(ExamplesSensorTest, SensorReportsShowTheValuesTheRobotSent) {
  SideBySide side("sensor", "advanced_sensor", [](sim::PacketContext& c, milliseconds since) {
    if (since < 4000ms) {
      first_values(c.sensors);
    } else {
      second_values(c.sensors);
    }
  });
  ASSERT_TRUE(side.started());
  FINISH_BOTH(side, 40s);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "example_sensor" : "example_advanced_sensor");
    const int bridge = k == 0 ? bridge_basic : bridge_advanced;
    int count = 0;
    const std::string classes =
        report_classes(side.program(k).output(), side.bridges()[bridge].port_name(), count);
    // The first report may come before a temperature packet; the change may take two reports.
    EXPECT_TRUE(std::regex_match(classes, std::regex("x{0,2}A{100,}x{0,2}B{100,}"))) << classes;
    if (k == 0) {
      EXPECT_EQ(count, 500);
    } else {
      EXPECT_GE(count, 400) << "one report per 20 ms cycle for 10 s";
      EXPECT_LE(count, 560);
    }
  }
}

// Theremin script: a hand at reading 10, then 60, then gone (5 counts as nothing).
void theremin_script(sim::PacketContext& c, milliseconds since) {
  c.sensors.left_proximity = since < 3000ms ? 10 : since < 6000ms ? 60 : 5;
}

TEST(ExamplesSensorTest, ThereminNotesRiseTowardTheReadingAndFallBackWhenTheHandGoes) {
  SideBySide side("theremin_sound", "advanced_theremin_sound", theremin_script);
  ASSERT_TRUE(side.started());
  FINISH_BOTH(side, 40s);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "example_theremin_sound" : "example_advanced_theremin_sound");
    const int bridge = k == 0 ? bridge_basic : bridge_advanced;
    EXPECT_EQ(side.program(k).output(), connected_and_disposed(side.bridges()[bridge].port_name()));
    const std::optional<Clock::time_point> at_60 = side.script(bridge).first_sent(
        [](const sim::SensorState& s) { return s.left_proximity == 60; });
    ASSERT_TRUE(at_60);
    const std::vector<Packet> packets = packets_of(side.bridges()[bridge]);
    for (const Packet& packet : packets) ASSERT_EQ(packet.state.buzzer_hundredths, 0);
    // (p + 9 * old) / 10 from 0 toward 10 gives 1.0, 1.9, 2.71, ...: notes 1, 1, 2, ..., 9,
    // never 10; toward 60 up to 59; then, with nothing in front, down to 0.
    int before_60 = 0;
    for (const Packet& packet : packets) {
      if (packet.time < *at_60) before_60 = std::max(before_60, packet.state.note);
    }
    EXPECT_EQ(before_60, 9);
    const auto notes =
        after_leading(runs_of(packets, [](const sim::MotoringState& m) { return m.note; }), 0);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes.front().value, 1);
    std::size_t peak = 0;
    while (peak + 1 < notes.size() && notes[peak + 1].value > notes[peak].value) ++peak;
    EXPECT_EQ(notes[peak].value, 59);
    for (std::size_t j = peak + 1; j < notes.size(); ++j) {
      EXPECT_LT(notes[j].value, notes[j - 1].value) << "at run " << j;
    }
    EXPECT_EQ(notes.back().value, 0);
  }
}

// Hand follower script, one reading changing at a time (the example reads left and right one
// after the other): left and right 0 and 15 (too near nothing: 0, 0), then 16 and 15 (96, 0),
// 16 and 50 (96, -40), 40 and 50 (0, -40), 40 and 255 (0, and -860 held at -100).
void follower_script(sim::PacketContext& c, milliseconds since) {
  static constexpr std::pair<int, int> kReadings[] = {
      {0, 15}, {16, 15}, {16, 50}, {40, 50}, {40, 255}};
  const auto phase = std::min<long long>(since.count() / 2000, 4);
  c.sensors.left_proximity = kReadings[phase].first;
  c.sensors.right_proximity = kReadings[phase].second;
}

TEST(ExamplesSensorTest, HandFollowerWheelsFollowTheProximityReadings) {
  SideBySide side("simple_hand_follower", "advanced_simple_hand_follower", follower_script);
  ASSERT_TRUE(side.started());
  FINISH_BOTH(side, 40s);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "example_simple_hand_follower" : "example_advanced_simple_hand_follower");
    const int bridge = k == 0 ? bridge_basic : bridge_advanced;
    EXPECT_EQ(side.program(k).output(), connected_and_disposed(side.bridges()[bridge].port_name()));
    const std::vector<Packet> packets = packets_of(side.bridges()[bridge]);
    for (const Packet& packet : packets) ASSERT_EQ(packet.state.line_tracer_mode, 0);
    const auto wheels = after_leading(runs_of(packets, wheels_of), Wheels{0, 0});
    ASSERT_EQ(values_of(wheels),
              (std::vector<Wheels>{{96, 0}, {96, -40}, {0, -40}, {0, -100}, {0, 0}}));
    for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(lasts_about(wheels[j].ms(), 2000)) << j;
  }
}

// Hand detector script: readings 49, then exactly 50, then 51.
void detector_script(sim::PacketContext& c, milliseconds since) {
  c.sensors.left_proximity = since < 1500ms ? 49 : since < 3500ms ? 50 : 51;
}

TEST(ExamplesSensorTest, HandDetectorProceedsAtFiftyAndItsCallbackFormOnlyAboveFifty) {
  SideBySide side("hand_detector", "advanced_hand_detector", detector_script);
  ASSERT_TRUE(side.started());
  FINISH_BOTH(side, 40s);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "example_hand_detector" : "example_advanced_hand_detector");
    const int bridge = k == 0 ? bridge_basic : bridge_advanced;
    EXPECT_EQ(side.program(k).output(), connected_and_disposed(side.bridges()[bridge].port_name()));
    const PacketScript& script = side.script(bridge);
    const auto at_50 =
        script.first_sent([](const sim::SensorState& s) { return s.left_proximity == 50; });
    const auto at_51 =
        script.first_sent([](const sim::SensorState& s) { return s.left_proximity == 51; });
    ASSERT_TRUE(at_50);
    const std::vector<Packet> packets = packets_of(side.bridges()[bridge]);
    const auto beeps = after_leading(
        runs_of(packets, [](const sim::MotoringState& m) { return m.buzzer_hundredths; }), 0);
    ASSERT_EQ(values_of(beeps), (std::vector<int>{44000, 0}));
    EXPECT_TRUE(lasts_about(beeps[0].ms(), 200));
    if (k == 0) {
      EXPECT_GT(beeps[0].start, *at_50);
      if (at_51) {
        EXPECT_LT(beeps[0].start, *at_51) << "the basic example proceeds at 50";
      }
    } else {
      ASSERT_TRUE(at_51) << "the callback example went on before a reading above 50";
      EXPECT_GT(beeps[0].start, *at_51);
    }
    const auto wheels = after_leading(runs_of(packets, wheels_of), Wheels{0, 0});
    ASSERT_EQ(values_of(wheels), (std::vector<Wheels>{{-50, -50}, {0, 0}}));
    EXPECT_GE(ms_between(beeps[0].start, wheels[0].start), 150) << "backs off after the beep";
    EXPECT_TRUE(lasts_about(wheels[0].ms(), 500));
  }
}

}  // namespace
}  // namespace vantle::test
