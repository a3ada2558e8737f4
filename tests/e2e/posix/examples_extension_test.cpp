// The extension-port examples as users run them: a button on port B and a potentiometer on
// port A (each in its basic and its callback form, side by side against bridges that play the
// same input script), and the LED blink, LED fade and servo swing on port A. Checked by the
// port modes and outputs, and the buzzer, in the motoring packets.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

int io_mode_a(const sim::MotoringState& m) {
  return m.io_mode_a;
}
int output_a(const sim::MotoringState& m) {
  return m.output_a;
}
int buzzer(const sim::MotoringState& m) {
  return m.buzzer_hundredths;
}

// Runs `examples` (names without the example_ prefix) side by side, one bridge each, every
// bridge playing `script`; checks that each ended with 0 after connecting to a bridge of its
// own and printing only its connection and release, and hands each example's packets to `check`.
void side_by_side(
    const std::vector<std::string>& examples, PacketScript::Shape script,
    const std::function<void(const std::string&, const std::vector<Packet>&)>& check) {
  const int n = static_cast<int>(examples.size());
  Bridges bridges(n, quick_bridge());
  std::vector<PacketScript> scripts(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) scripts[static_cast<std::size_t>(k)].install(bridges[k], script);
  ASSERT_TRUE(bridges.start());
  std::vector<std::unique_ptr<Program>> programs;
  for (const std::string& name : examples) {
    programs.push_back(
        std::make_unique<Program>(std::vector<std::string>{"run-example", "example_" + name}));
  }
  std::vector<std::optional<int>> statuses;
  for (auto& program : programs) statuses.push_back(program->finish(40s));
  for (int k = 0; k < n; ++k) {
    Program& program = *programs[static_cast<std::size_t>(k)];
    E2E_SKIP_IF_DISTURBED(bridges, program.output());
  }
  std::vector<int> used;
  for (int k = 0; k < n; ++k) {
    const std::string name = "example_" + examples[static_cast<std::size_t>(k)];
    SCOPED_TRACE(name);
    Program& program = *programs[static_cast<std::size_t>(k)];
    ASSERT_EQ(statuses[static_cast<std::size_t>(k)], 0) << program.output();
    note_duration(name, program.run_time());
    const std::vector<int> bridge = bridges.used_by(program.output());
    ASSERT_EQ(bridge.size(), 1u) << program.output();
    ASSERT_GE(bridge[0], 0);
    ASSERT_EQ(std::count(used.begin(), used.end(), bridge[0]), 0);
    used.push_back(bridge[0]);
    EXPECT_EQ(program.output(), connected_and_disposed(bridges[bridge[0]].port_name()));
    check(name, packets_of(bridges[bridge[0]]));
  }
}

// Values of `field` from the first packet in which the port's mode was `mode` on.
std::vector<Stretch<int>> once_in_mode(const std::vector<Packet>& packets,
                                       int (*mode_of)(const sim::MotoringState&), int mode,
                                       int (*field)(const sim::MotoringState&)) {
  std::vector<Packet> in_mode = packets;
  const auto first = std::find_if(in_mode.begin(), in_mode.end(),
                                  [&](const Packet& p) { return mode_of(p.state) == mode; });
  EXPECT_NE(first, in_mode.end()) << "mode " << mode << " never sent";
  in_mode.erase(in_mode.begin(), first);
  return runs_of(in_mode, [&](const sim::MotoringState& m) { return field(m); });
}

TEST(ExamplesExtensionTest, ButtonOnPortBSoundsTheBuzzerWhileItReadsZero) {
  // Input B reads 0 (pressed), then 1, 0, 255 and 0 again, two seconds each.
  side_by_side(
      {"extension_button", "advanced_extension_button"},
      [](sim::PacketContext& c, milliseconds since) {
        static constexpr int kInputs[] = {0, 1, 0, 255, 0};
        c.sensors.input_b = kInputs[std::min<long long>(since.count() / 2000, 4)];
      },
      [](const std::string&, const std::vector<Packet>& packets) {
        const auto mode_b = after_leading(
            runs_of(packets, [](const sim::MotoringState& m) { return m.io_mode_b; }), 0);
        ASSERT_FALSE(mode_b.empty());
        EXPECT_EQ(mode_b.front().value, 1);
        const auto tones = after_leading(runs_of(packets, buzzer), 0);
        ASSERT_EQ(values_of(tones), (std::vector<int>{100000, 0, 100000, 0, 100000, 0}));
        EXPECT_LE(mode_b.front().start, tones.front().start) << "mode set before the loop";
        for (std::size_t k = 1; k < 4; ++k) EXPECT_TRUE(lasts_about(tones[k].ms(), 2000)) << k;
      });
}

TEST(ExamplesExtensionTest, PotentiometerOnPortASetsTheBuzzerFrequency) {
  // Input A reads 0, 37, 255, then 128, two seconds each.
  side_by_side(
      {"extension_potentiometer", "advanced_extension_potentiometer"},
      [](sim::PacketContext& c, milliseconds since) {
        static constexpr int kInputs[] = {0, 37, 255, 128};
        c.sensors.input_a = kInputs[std::min<long long>(since.count() / 2000, 3)];
      },
      [](const std::string&, const std::vector<Packet>& packets) {
        for (const Packet& packet : packets) ASSERT_EQ(packet.state.io_mode_a, 0);
        const auto tones = after_leading(runs_of(packets, buzzer), 0);
        ASSERT_EQ(values_of(tones), (std::vector<int>{3700, 25500, 12800, 0}));
        EXPECT_TRUE(lasts_about(tones[0].ms(), 2000));
        EXPECT_TRUE(lasts_about(tones[1].ms(), 2000));
      });
}

// A port-A example on its own bridge; its packets from the first one in the expected mode.
void port_a_example(const std::string& name, int mode, std::vector<Stretch<int>>& outputs) {
  side_by_side({name}, {}, [&](const std::string&, const std::vector<Packet>& packets) {
    outputs = once_in_mode(packets, io_mode_a, mode, output_a);
    for (const Packet& packet : packets) {
      if (packet.state.output_a != 0) {
        ASSERT_EQ(packet.state.io_mode_a, mode);
      }
    }
  });
}

TEST(ExamplesExtensionTest, LedBlinkSwitchesPortAOnAndOffFiveTimes) {
  std::vector<Stretch<int>> outputs;
  port_a_example("extension_led_blink", 10, outputs);
  if (HasFatalFailure() || IsSkipped()) return;
  outputs = after_leading(outputs, 0);
  ASSERT_EQ(values_of(outputs), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
  for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
    EXPECT_TRUE(lasts_about(outputs[k].ms(), 1000)) << k;
  }
}

TEST(ExamplesExtensionTest, SmoothLedFadesPortAUpAndDownThreeTimes) {
  std::vector<Stretch<int>> outputs;
  port_a_example("extension_smooth_led", 9, outputs);
  if (HasFatalFailure() || IsSkipped()) return;
  outputs = after_leading(outputs, 0);
  ASSERT_FALSE(outputs.empty());
  // Up in steps of 5 every 20 ms to 255, down to 0 likewise, three times. A step that a late
  // cycle never took may be missing.
  int peaks = 0;
  int troughs = 0;
  int missing = 0;
  bool rising = true;
  int previous = 0;
  std::vector<Clock::time_point> peak_times;
  for (const auto& output : outputs) {
    ASSERT_EQ(output.value % 5, 0) << output.value;
    const int step = rising ? output.value - previous : previous - output.value;
    ASSERT_GT(step, 0) << "at " << output.value << (rising ? " rising" : " falling");
    missing += step / 5 - 1;
    previous = output.value;
    if (rising && output.value == 255) {
      ++peaks;
      peak_times.push_back(output.start);
      rising = false;
    } else if (!rising && output.value == 0) {
      ++troughs;
      rising = true;
    }
  }
  EXPECT_EQ(peaks, 3);
  EXPECT_EQ(troughs, 3);
  EXPECT_EQ(outputs.back().value, 0);
  EXPECT_LE(missing, 20) << "of 306 steps";
  for (std::size_t k = 0; k + 1 < peak_times.size(); ++k) {
    EXPECT_TRUE(lasts_about(ms_between(peak_times[k], peak_times[k + 1]), 104 * 20));
  }
}

TEST(ExamplesExtensionTest, ServoSwingsBetweenOneHundredEightyAndTenThreeTimes) {
  std::vector<Stretch<int>> outputs;
  port_a_example("extension_servo", 8, outputs);
  if (HasFatalFailure() || IsSkipped()) return;
  outputs = after_leading(outputs, 0);
  // The last 0: the release puts the port's output back to rest.
  ASSERT_EQ(values_of(outputs), (std::vector<int>{180, 10, 180, 10, 180, 10, 0}));
  for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
    EXPECT_TRUE(lasts_about(outputs[k].ms(), 1000)) << k;
  }
}

}  // namespace
}  // namespace vantle::test
