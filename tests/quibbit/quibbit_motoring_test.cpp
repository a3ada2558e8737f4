// The per-cycle device copy and the motoring encoder: the packet layout field by field, the
// buzzer field, the line-tracer toggle and which devices are copied when.
#include "vantle/quibbit/quibbit_motoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "quibbit/quibbit_lines.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

// Exercises the two halves of a motoring cycle: _quibbit_request_motoring_data moves what was
// written to the devices into the robot record, and the encoder turns that record into a line of
// hex fields. The encoder cases set record fields directly and compare with the rest packet below,
// while the toggle and device-copy tests write, copy and encode in that order. The halves share
// line_tracer_mode_written, which the copy raises for a new mode and the encoder clears after
// using it. The rest packet is not all zeros: it has 10 at position 4, 04 at 22, 02 at 24 and 03
// at 26.
constexpr char kRestPacket[] = "0000100000000000000000040203000000000000-000000000000\r";

TEST(QuibbitEncoder, FreshRecordEncodesTheRestPacket) {
  LocalQuibbit robot;
  const std::string packet = encode(robot.get());
  EXPECT_EQ(packet, kRestPacket);
  EXPECT_EQ(packet.size(), 54u);
}

// Setting the record directly leaves no mode write pending, so bit 7 of the line-tracer byte stays
// clear. That byte is the mode shifted left by 3 plus the speed less 1: mode 15 with the default
// speed 5 is 78 + 04 = 7C. The byte at 26 is gravity in the high nibble and band width in the low
// one: gravity 0x13 shifts to 0x130, band width 1 makes it 0x131, and only 31 is kept.
TEST(QuibbitEncoder, FieldsLandAtTheirPositions) {
  struct Case {
    const char* what;
    std::function<void(QuibbitRobot*)> set;
    // Index of the field's first hex digit. The length of text is taken as the field's width, so
    // text has to cover the field exactly.
    int position;
    const char* text;
  };
  const Case cases[] = {
      {"wheels -100/100", [](QuibbitRobot* r) { r->left_wheel = -100, r->right_wheel = 100; }, 6,
       "9C64"},
      {"topology keeps its low nibble", [](QuibbitRobot* r) { r->topology = 0x1F; }, 0, "0F"},
      {"leds", [](QuibbitRobot* r) { r->left_led = 7, r->right_led = 3; }, 10, "0703"},
      {"buzzer 440 Hz", [](QuibbitRobot* r) { r->buzzer = 440.0f; }, 14, "00ABE0"},
      {"buzzer 0.5 Hz", [](QuibbitRobot* r) { r->buzzer = 0.5f; }, 14, "000032"},
      {"buzzer maximum is clamped", [](QuibbitRobot* r) { r->buzzer = 167772.15625f; }, 14,
       "FFFFFF"},
      {"note", [](QuibbitRobot* r) { r->note = 88; }, 20, "58"},
      {"mode without a new write", [](QuibbitRobot* r) { r->line_tracer_mode = 15; }, 22, "7C"},
      {"speed 8", [](QuibbitRobot* r) { r->line_tracer_speed = 8; }, 22, "07"},
      {"speed 1", [](QuibbitRobot* r) { r->line_tracer_speed = 1; }, 22, "00"},
      {"proximity", [](QuibbitRobot* r) { r->config_proximity = 7; }, 24, "07"},
      {"gravity 3 band width 3", [](QuibbitRobot* r) { r->config_gravity = 3; }, 26, "33"},
      {"band width 8", [](QuibbitRobot* r) { r->config_band_width = 8; }, 26, "08"},
      {"gravity shifted out of the byte",
       [](QuibbitRobot* r) { r->config_gravity = 0x13, r->config_band_width = 1; }, 26, "31"},
      {"io modes 1/0", [](QuibbitRobot* r) { r->io_mode_a = 1, r->io_mode_b = 0; }, 28, "10"},
      {"io modes 15/15", [](QuibbitRobot* r) { r->io_mode_a = 15, r->io_mode_b = 15; }, 28, "FF"},
      {"outputs", [](QuibbitRobot* r) { r->output_a = 255, r->output_b = 128; }, 30, "FF80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, because the whole packet is compared and a value left by an
    // earlier case would show up outside the field.
    LocalQuibbit robot;
    c.set(robot.get());
    const std::string packet = encode(robot.get());
    EXPECT_EQ(packet.substr(c.position, std::string(c.text).size()), c.text);
    // Everything outside the field is as in the rest packet.
    std::string expected = kRestPacket;
    expected.replace(c.position, std::string(c.text).size(), c.text);
    EXPECT_EQ(packet, expected);
  }
}

TEST(QuibbitEncoder, BuzzerFieldIsHundredthsHeldTo24Bits) {
  const struct {
    float hertz;
    int32_t field;
  } cases[] = {{0.0f, 0},          {440.0f, 44000},        {0.005f, 0},
               {-1.0f, 0},         {167772.14f, 16777214}, {167772.15625f, 0xFFFFFF},
               {1.0e9f, 0xFFFFFF}, {std::nanf(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hertz);
    EXPECT_EQ(_quibbit_buzzer_field(c.hertz), c.field);
  }
}

TEST(QuibbitEncoder, CarriesTheConnectorAddress) {
  LocalQuibbit robot;
  Connector* connector = _connector_create("Quibbit", 0, 54, '\r');
  ASSERT_NE(connector, nullptr);
  _connector_set_address(connector, "0123456789AB");
  // From here the connector belongs to the robot and is released with it, so the test must not
  // free it.
  robot->connector.store(connector);
  ::testing::internal::CaptureStdout();  // the robot's release prints "Disposed"
  const std::string packet = encode(robot.get());
  EXPECT_EQ(packet.substr(40), "-0123456789AB\r");
  // Disposing here, not at the end of the scope, keeps the printed text inside the capture.
  _robot_dispose(robot.get());
  ::testing::internal::GetCapturedStdout();
}

// Writing the same mode twice gives two different bytes, 8C and then 0C, so a repeated command
// stays visible in the packet. The last step traces as 5 shifted to 28, plus 04 for speed 5, plus
// 80 for the flipped toggle: AC.
TEST(QuibbitEncoder, ToggleFlipsForEachNewlyWrittenModeAboveZero) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  struct Step {
    int32_t write;  // -1: no write this cycle
    const char* byte;
    int32_t phase;
  };
  const Step steps[] = {
      {1, "8C", 1},   // first write of mode 1: bit 7 set, phase 1
      {-1, "8C", 1},  // no new write: same byte
      {1, "0C", 1},   // mode 1 written again: bit 7 clear
      {0, "04", 1},   // mode 0 flips nothing and leaves the phase
      {-1, "04", 1}, {5, "AC", 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.byte);
    if (s.write >= 0) _robot_write(r, 0x400009, s.write);
    _quibbit_request_motoring_data(r);
    // The flag can only be seen between the copy that raises it and the encode that clears it, so
    // this check has to stay ahead of encode.
    if (s.write >= 0) {
      EXPECT_EQ(r->line_tracer_mode.load(), s.write);
      EXPECT_EQ(r->line_tracer_mode_written.load(), 1);
    }
    EXPECT_EQ(encode(r).substr(22, 2), s.byte);
    EXPECT_EQ(r->line_tracer_mode_written.load(), 0);
    EXPECT_EQ(r->line_tracer_event_phase.load(), s.phase);
  }
  // The steps above only reach phase 1, so phase 2 is set by hand to show that writing mode 0
  // keeps the current phase and does not force it back to 1.
  r->line_tracer_event_phase = 2;
  _robot_write(r, 0x400009, 0);
  _quibbit_request_motoring_data(r);
  encode(r);
  EXPECT_EQ(r->line_tracer_event_phase.load(), 2);
}

TEST(QuibbitDeviceCopy, EffectorsEveryCycleCommandsOnlyWhenWritten) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  _robot_write(r, 0x400000, 50);
  _robot_write(r, 0x400001, -20);
  _robot_write_float(r, 0x400002, 440.0f);
  _robot_write(r, 0x400003, 9);
  _robot_write(r, 0x400004, 10);
  // LineTracerMode, 0x400009, is left out on purpose so that its written flag can be checked as
  // still 0 further down.
  const int32_t commands[][2] = {{0x400005, 3}, {0x400006, 4}, {0x400007, 5}, {0x400008, 60},
                                 {0x40000A, 8}, {0x40000B, 6}, {0x40000C, 7}, {0x40000D, 1},
                                 {0x40000E, 2}, {0x40000F, 8}};
  for (const auto& c : commands) _robot_write(r, c[0], c[1]);
  _quibbit_request_motoring_data(r);
  EXPECT_EQ(r->left_wheel.load(), 50);
  EXPECT_EQ(r->right_wheel.load(), -20);
  EXPECT_EQ(r->buzzer.load(), 440.0f);
  EXPECT_EQ(r->output_a.load(), 9);
  EXPECT_EQ(r->output_b.load(), 10);
  // Some fields traced: wheels 50 and -20 are 32 and EC, note 60 is 3C, speed 8 is 07, gravity 2
  // with band width 8 is 28, and I/O modes 6 and 7 share the byte 67.
  EXPECT_EQ(encode(r), "03001032EC040500ABE03C07012867090A000000-000000000000\r");
  EXPECT_EQ(r->topology.load(), 3);
  EXPECT_EQ(r->left_led.load(), 4);
  EXPECT_EQ(r->right_led.load(), 5);
  EXPECT_EQ(r->note.load(), 60);
  EXPECT_EQ(r->line_tracer_speed.load(), 8);
  EXPECT_EQ(r->io_mode_a.load(), 6);
  EXPECT_EQ(r->io_mode_b.load(), 7);
  EXPECT_EQ(r->config_proximity.load(), 1);
  EXPECT_EQ(r->config_gravity.load(), 2);
  EXPECT_EQ(r->config_band_width.load(), 8);
  EXPECT_EQ(r->line_tracer_mode_written.load(), 0);  // LineTracerMode was not written
  for (int32_t i = 0; i < r->device_count; ++i) EXPECT_EQ(_device_written(robot.device(i)), 0) << i;

  // A field set behind the devices' back shows which values the next copy takes: the
  // effectors are taken again, an unwritten command is not.
  r->left_wheel = 1;
  r->note = 1;
  _quibbit_request_motoring_data(r);
  EXPECT_EQ(r->left_wheel.load(), 50);
  EXPECT_EQ(r->note.load(), 1);
  _robot_write(r, 0x400008, 61);
  _quibbit_request_motoring_data(r);
  EXPECT_EQ(r->note.load(), 61);
}

// Both functions have to check the robot pointer and also the device array and packet buffer
// inside it, since a record that was never initialised has neither.
TEST(QuibbitDeviceCopy, AbsentOrIncompleteRobotIsHarmless) {
  _quibbit_request_motoring_data(nullptr);
  _quibbit_encode_motoring_packet(nullptr);
  QuibbitRobot bare;  // no devices, no packet buffer
  _quibbit_request_motoring_data(&bare);
  _quibbit_encode_motoring_packet(&bare);
  EXPECT_EQ(bare.left_wheel.load(), 0);
}

}  // namespace
}  // namespace vantle::test
