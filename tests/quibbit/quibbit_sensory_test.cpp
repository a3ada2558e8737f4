// The sensory decoder: value conversions at each position, light and temperature held across
// packets, the line-tracer event phases, and damaged lines that must change nothing.
#include "vantle/quibbit/quibbit_sensory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quibbit/quibbit_lines.hpp"

namespace vantle::test {
namespace {

// Feeds patched sensory lines to the decoder and checks the sensor devices, the fields held in the
// robot record and the pending events. A line is first checked for hex digits where its fields
// lie, and only then are values put, so a refused line leaves devices and record as they were.
// Light and temperature share positions 30 to 33, with the selector at 28 saying which one is
// sent, and the record keeps the other. The line-tracer state at 38 also depends on the event
// phase, which the motoring encoder sets to 1 for a new mode and the decoder moves on.
constexpr int32_t kLineTracerState = 0x40001A;

// Field positions, two digits unless noted: signal 6, proximity 8 and 10, floor 12 and 14, three
// accelerations of four digits from 16, selector 28, light 30 with four digits, inputs 34 and 36,
// state 38. The signal byte has 256 subtracted, so C0 is 192 - 256 = -64, and light 0123 is 291.
// Temperature is put as well, with its start value 0, although the line carries light.
TEST(QuibbitDecoder, WellFormedLinePutsEverySensor) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  ASSERT_EQ(_quibbit_decode_sensory_packet(r, sensory_line().c_str()), 1);
  const struct {
    int32_t id;
    int32_t element;
    int32_t value;
  } expected[] = {{0x400010, 0, -64},  {0x400011, 0, 0x10}, {0x400012, 0, 0x20},
                  {0x400013, 0, 0x30}, {0x400014, 0, 0x40}, {0x400015, 0, 1},
                  {0x400015, 1, 2},    {0x400015, 2, 3},    {0x400016, 0, 291},
                  {0x400017, 0, 0},    {0x400018, 0, 5},    {0x400019, 0, 6}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(_robot_read_at(r, e.id, e.element), e.value);
  }
  // Every sensor's event is pending; LineTracerState (byte 00) is not.
  for (int32_t i = QUIBBIT_FIRST_SENSORY_DEVICE; i < QUIBBIT_INDEX_LINE_TRACER_STATE; ++i) {
    EXPECT_EQ(_device_pending_e(robot.device(i)), 1) << i;
  }
  EXPECT_EQ(_device_pending_e(robot.device(QUIBBIT_INDEX_LINE_TRACER_STATE)), 0);
}

TEST(QuibbitDecoder, ConvertsEachFieldAsWorkedOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> patches;
    int32_t id;
    int32_t element;
    int32_t value;
  };
  const Case cases[] = {
      {"signal C0", {{6, "C0"}}, 0x400010, 0, -64},
      {"signal 00, below the sensor minimum, put as is", {{6, "00"}}, 0x400010, 0, -256},
      {"signal FF", {{6, "FF"}}, 0x400010, 0, -1},
      {"lower-case digits", {{6, "c0"}}, 0x400010, 0, -64},
      {"proximity FF", {{10, "FF"}}, 0x400012, 0, 255},
      {"acceleration FFFF", {{16, "FFFF"}}, 0x400015, 0, -1},
      {"acceleration 8000", {{20, "8000"}}, 0x400015, 1, -32768},
      {"acceleration 7FFF", {{24, "7FFF"}}, 0x400015, 2, 32767},
      {"light FFFF", {{30, "FFFF"}}, 0x400016, 0, 65535},
      {"temperature FD", {{28, "01FD"}}, 0x400017, 0, 22},
      {"temperature B0", {{28, "01B0"}}, 0x400017, 0, -16},
      {"temperature 80", {{28, "0180"}}, 0x400017, 0, -40},
      {"temperature 7F", {{28, "017F"}}, 0x400017, 0, 87},
      {"temperature 00", {{28, "0100"}}, 0x400017, 0, 24},
      {"temperature with any selector above 0", {{28, "FF02"}}, 0x400017, 0, 25},
      {"input B", {{36, "AB"}}, 0x400019, 0, 0xAB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalQuibbit robot;
    ASSERT_EQ(_quibbit_decode_sensory_packet(robot.get(), sensory_line(c.patches).c_str()), 1);
    EXPECT_EQ(_robot_read_at(robot.get(), c.id, c.element), c.value);
  }
}

// The six characters patched in at 28 are the selector and the four digits after it. With 01FD00
// only FD is used, giving 22, while light stays 291 from the step before. One robot serves the
// whole sequence because the held values are what is being tested.
TEST(QuibbitDecoder, LightAndTemperatureHoldWhileTheOtherIsSent) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  const struct {
    const char* selector_and_value;
    int32_t light;
    int32_t temperature;
  } steps[] = {
      {"000123", 291, 0},  // light; temperature keeps its start value
      {"01FD00", 291, 22},
      {"000010", 16, 22},
      {"05B0GG", 16, -16},  // positions 32-33 are not read with temperature
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.selector_and_value);
    ASSERT_EQ(_quibbit_decode_sensory_packet(r, sensory_line({{28, s.selector_and_value}}).c_str()),
              1);
    EXPECT_EQ(r->light.load(), s.light);
    EXPECT_EQ(r->temperature.load(), s.temperature);
    EXPECT_EQ(_robot_read(r, 0x400016), s.light);
    EXPECT_EQ(_robot_read(r, 0x400017), s.temperature);
    EXPECT_EQ(_device_pending_e(robot.device(QUIBBIT_INDEX_LIGHT)), 1);
    EXPECT_EQ(_device_pending_e(robot.device(QUIBBIT_INDEX_TEMPERATURE)), 1);
  }
}

// Decodes a line carrying the state byte; true if LineTracerState was put (its event pending).
bool decode_state(QuibbitRobot* robot, const char* state) {
  Device* device = robot->devices[QUIBBIT_INDEX_LINE_TRACER_STATE];
  // Without this, an event left pending by an earlier decode would be taken for a new put.
  _device_update_device_state(device);  // clears pending_e
  EXPECT_EQ(_quibbit_decode_sensory_packet(robot, sensory_line({{38, state}}).c_str()), 1);
  return _device_pending_e(device) == 1;
}

// Phase 0 ignores states. Phase 1 waits for the new mode to start: 40 is refused although bit 6 is
// set, and 41 is put and moves to phase 2. Phase 2 puts a state only when it differs from the last
// one, so a second 41 is silent and 42 is put; 40 then ends the run, being put and returning the
// phase to 0.
TEST(QuibbitDecoder, LineTracerEventsFollowTheNewMode) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  decode_state(r, "40");  // left over from an earlier run, before any mode: phase 0 ignores it
  EXPECT_EQ(r->line_tracer_state.load(), 0);
  // Phase 1 is reached the way a program reaches it: the write must be copied into the record
  // before the encoder can see a new mode and start the phase.
  _robot_write(r, 0x400009, 4);
  _quibbit_request_motoring_data(r);
  _quibbit_encode_motoring_packet(r);
  ASSERT_EQ(r->line_tracer_event_phase.load(), 1);
  const struct {
    const char* state;
    bool put;
    int32_t value;
    int32_t phase;
  } steps[] = {
      {"40", false, 0, 1},    {"01", false, 0, 1},    {"41", true, 0x41, 2},
      {"41", false, 0x41, 2}, {"01", false, 0x41, 2}, {"42", true, 0x42, 2},
      {"40", true, 0x40, 0},  {"41", false, 0x40, 0}, {"7F", false, 0x40, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.state);
    EXPECT_EQ(decode_state(r, s.state), s.put);
    EXPECT_EQ(_robot_read(r, kLineTracerState), s.value);
    EXPECT_EQ(r->line_tracer_state.load(), s.value);
    EXPECT_EQ(r->line_tracer_event_phase.load(), s.phase);
  }
}

// BF has every bit but bit 6 set and 80 has only bit 7, so neither the toggle position nor the low
// bits can stand in for bit 6. The stored state 41 differs from the states sent, so a wrongly
// accepted one would show.
TEST(QuibbitDecoder, StateWithBit6ClearIsIgnoredInEveryPhase) {
  for (int32_t phase = 0; phase <= 2; ++phase) {
    for (const char* state : {"01", "00", "BF", "80"}) {
      SCOPED_TRACE(::testing::Message() << "phase " << phase << " state " << state);
      LocalQuibbit robot;
      robot->line_tracer_event_phase = phase;
      robot->line_tracer_state = 0x41;
      EXPECT_FALSE(decode_state(robot.get(), state));
      EXPECT_EQ(robot->line_tracer_event_phase.load(), phase);
      EXPECT_EQ(robot->line_tracer_state.load(), 0x41);
    }
  }
}

// The whole line has to be checked before anything is put. With damage at position 39, the last
// one read, the signal at 6 must still not reach its device.
TEST(QuibbitDecoder, DamagedLineChangesNothing) {
  // A non-hex character at each position of a light line and of a temperature line: damaged
  // exactly where the decoder reads (6-31 and 34-39, and 32-33 only when they carry light).
  for (const char* selector : {"00", "01"}) {
    for (int position = 0; position < 54; ++position) {
      // Putting '-' at position 40 or a carriage return at 53 leaves the line as it was; both lie
      // outside the decoded fields, so such lines are expected to pass.
      for (const char* bad : {"G", "g", " ", "\r", "-"}) {
        const bool light = selector[1] == '0';
        // Damage to the selector itself does not upset this rule: light is worked out from the
        // undamaged selector, and positions 28 and 29 are read for either kind of line.
        const bool read = (position >= 6 && position < 32) || (position >= 34 && position < 40) ||
                          (light && (position == 32 || position == 33));
        // State byte 41 in phase 1 would move the phase if the line were decoded.
        std::string line = sensory_line({{28, selector}, {38, "41"}});
        line.replace(position, 1, bad);
        SCOPED_TRACE(::testing::Message() << "selector " << selector << " position " << position
                                          << " char " << int(bad[0]));
        LocalQuibbit robot;
        QuibbitRobot* r = robot.get();
        // Nonzero start values make an overwrite with 0 visible. They are set in the record only,
        // so the devices still read 0 below.
        r->light = 7;
        r->temperature = 8;
        r->line_tracer_event_phase = 1;
        EXPECT_EQ(_quibbit_sensory_packet_is_intact(line.c_str()), read ? 0 : 1);
        EXPECT_EQ(_quibbit_decode_sensory_packet(r, line.c_str()), read ? 0 : 1);
        // A line damaged only where nothing is read decodes normally and does change the robot, so
        // the checks below do not apply to it.
        if (!read) continue;
        for (int32_t i = QUIBBIT_FIRST_SENSORY_DEVICE; i < QUIBBIT_DEVICE_COUNT; ++i) {
          EXPECT_EQ(_device_pending_e(robot.device(i)), 0) << i;
          EXPECT_EQ(_device_read(robot.device(i)), 0) << i;
        }
        EXPECT_EQ(r->light.load(), 7);
        EXPECT_EQ(r->temperature.load(), 8);
        EXPECT_EQ(r->line_tracer_event_phase.load(), 1);
        EXPECT_EQ(r->line_tracer_state.load(), 0);
      }
    }
  }
}

TEST(QuibbitDecoder, LineEndingEarlyIsRefusedWithoutReadingPastIt) {
  // Each prefix of a well-formed line, copied into a buffer of exactly its size, so that a read
  // beyond the terminating NUL is caught by the address sanitizer.
  for (const char* selector : {"00", "01"}) {
    const std::string full = sensory_line({{28, selector}});
    // The fields end at position 39, so 39 characters is the longest line that is still too short.
    // The temperature line is the delicate case: at length 32 its NUL sits at index 32, among the
    // two digits that are not decoded, and skipping straight to 34 would read beyond the buffer.
    for (std::size_t length = 0; length < 40; ++length) {
      SCOPED_TRACE(::testing::Message() << "selector " << selector << ", length " << length);
      const std::string prefix = full.substr(0, length);
      const auto buffer = std::make_unique<char[]>(length + 1);
      // The extra byte copies the terminating NUL, which is the only thing that tells the decoder
      // where the line ends, as no length is passed.
      std::memcpy(buffer.get(), prefix.c_str(), length + 1);
      LocalQuibbit robot;
      EXPECT_EQ(_quibbit_sensory_packet_is_intact(buffer.get()), 0);
      EXPECT_EQ(_quibbit_decode_sensory_packet(robot.get(), buffer.get()), 0);
      EXPECT_EQ(_device_pending_e(robot.device(QUIBBIT_INDEX_LEFT_PROXIMITY)), 0);
    }
  }
}

// A missing robot, a missing line and a record without a device array are all answered with 0, the
// same result as for a damaged line.
TEST(QuibbitDecoder, AbsentRobotOrLineIsRefused) {
  LocalQuibbit robot;
  EXPECT_EQ(_quibbit_decode_sensory_packet(nullptr, sensory_line().c_str()), 0);
  EXPECT_EQ(_quibbit_decode_sensory_packet(robot.get(), nullptr), 0);
  QuibbitRobot bare;  // no devices
  EXPECT_EQ(_quibbit_decode_sensory_packet(&bare, sensory_line().c_str()), 0);
}

}  // namespace
}  // namespace vantle::test
