// The bridge's own codec against packets read and built by hand at the protocol's fixed
// positions.
#include "sim/bridge/bridge_codec.hpp"

#include <gtest/gtest.h>

#include "sim/hand_packet.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// The string is built from the buffer with an explicit length, so it needs no terminator and keeps
// whatever byte the encoder put at each position. The default address has twelve characters, which
// fills the address field exactly.
std::string encode(const SensorState& s, int selector, std::string_view address = "0123456789AB") {
  char out[kPacketLength];
  encode_sensory_packet(s, selector, address, out);
  return std::string(out, kPacketLength);
}

// Reads a sensory packet back by hand; light or temperature according to the selector.
SensorState hand_decode(const std::string& line, int& selector) {
  // Each read is a position and a count of hex digits, so a field the encoder shifts by even one
  // digit shows up as a wrong value here.
  SensorState s;
  // The signal byte stands for -256 to -1: C0 is 192, which reads as -64, and 00 is the weakest
  // value, -256.
  s.signal_strength = static_cast<int>(hex_at(line, 6, 2)) - 256;
  s.left_proximity = static_cast<int>(hex_at(line, 8, 2));
  s.right_proximity = static_cast<int>(hex_at(line, 10, 2));
  s.left_floor = static_cast<int>(hex_at(line, 12, 2));
  s.right_floor = static_cast<int>(hex_at(line, 14, 2));
  s.acceleration_x = static_cast<int>(signed16_at(line, 16));
  s.acceleration_y = static_cast<int>(signed16_at(line, 20));
  s.acceleration_z = static_cast<int>(signed16_at(line, 24));
  selector = static_cast<int>(hex_at(line, 28, 2));
  // A packet carries either light or temperature, so both start at 0 and the one that is not
  // carried stays there. The round trip zeroes the same field in its expected state before
  // comparing whole structs.
  s.light = 0;
  s.temperature_raw = 0;
  if (selector == 0) {
    s.light = static_cast<int>(hex_at(line, 30, 4));
  } else {
    // The temperature is a two's complement byte: FD is 253, above 127, and becomes -3, while 7F
    // stays 127.
    const long t = hex_at(line, 30, 2);
    s.temperature_raw = static_cast<int>(t > 127 ? t - 256 : t);
  }
  s.input_a = static_cast<int>(hex_at(line, 34, 2));
  s.input_b = static_cast<int>(hex_at(line, 36, 2));
  s.line_tracer_state = static_cast<int>(hex_at(line, 38, 2));
  return s;
}

// Picks values that differ from field to field, with both ends of the 16-bit range in the
// accelerations, so that swapped fields or a wrong sign would change the text.
TEST(BridgeCodecSensory, ChosenValuesAtTheirPositions) {
  SensorState s;
  s.signal_strength = -64;
  s.left_proximity = 0x12;
  s.right_proximity = 0xFE;
  s.left_floor = 0;
  s.right_floor = 100;
  s.acceleration_x = -1;
  s.acceleration_y = -32768;
  s.acceleration_z = 32767;
  s.light = 0x0123;
  s.temperature_raw = -3;
  s.input_a = 0xAB;
  s.input_b = 1;
  s.line_tracer_state = 0x41;
  EXPECT_EQ(encode(s, 0), "000000C012FE0064FFFF80007FFF000123AB0141-0123456789AB\r");
  // With a non-zero selector the four digits at position 30 hold the temperature byte and then 00,
  // so -3 gives FD00 where light gave 0123.
  EXPECT_EQ(encode(s, 1), "000000C012FE0064FFFF80007FFF01FD00AB0141-0123456789AB\r");
  // The selector goes out as it is, even with its top bit set, and still selects temperature.
  EXPECT_EQ(encode(s, 0x80).substr(28, 6), "80FD00");
}

// Encodes with the bridge's codec and decodes with the hand reader above, so a mistake in the
// encoder cannot be cancelled out by the same mistake in a matching decoder.
TEST(BridgeCodecSensory, RoundTripThroughHandDecoding) {
  struct Case {
    const char* name;
    SensorState in;
    int selector;
    SensorState expected;  // light/temperature: only the one the selector carries
  };
  SensorState full;
  full.signal_strength = -1;
  full.left_proximity = 255;
  full.right_proximity = 1;
  full.left_floor = 49;
  full.right_floor = 51;
  full.acceleration_x = 123;
  full.acceleration_y = -456;
  full.acceleration_z = 16384;
  full.light = 65535;
  full.temperature_raw = 127;
  full.input_a = 7;
  full.input_b = 200;
  full.line_tracer_state = 0x40;

  // Values beyond what their digits can hold must stop at the nearest limit instead of wrapping:
  // 300 in two digits would otherwise come out as 2C, which is 44.
  SensorState out_of_range;
  out_of_range.signal_strength = 10;
  out_of_range.left_proximity = 300;
  out_of_range.right_proximity = -5;
  out_of_range.acceleration_x = 40000;
  out_of_range.acceleration_y = -40000;
  out_of_range.light = 70000;
  out_of_range.temperature_raw = -200;
  out_of_range.line_tracer_state = 999;
  // Starts as a copy so that the fields left at their defaults match too; only those that are out
  // of range are overwritten with their limits.
  SensorState clamped = out_of_range;
  clamped.signal_strength = -1;
  clamped.left_proximity = 255;
  clamped.right_proximity = 0;
  clamped.acceleration_x = 32767;
  clamped.acceleration_y = -32768;
  clamped.light = 65535;
  clamped.temperature_raw = -128;
  clamped.line_tracer_state = 255;

  SensorState weakest;
  weakest.signal_strength = -256;

  // Selector 9 checks that the choice is between zero and non-zero, not between 0 and 1.
  const Case cases[] = {
      {"full range, light", full, 0, full},
      {"full range, temperature", full, 1, full},
      {"clamped, light", out_of_range, 0, clamped},
      {"clamped, temperature", out_of_range, 9, clamped},
      {"weakest signal", weakest, 0, weakest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = encode(c.in, c.selector);
    ASSERT_EQ(line.size(), kPacketLength);
    // The first CR must be the last of the 54 bytes, since an earlier one would end the line too
    // soon for a reader that splits on it.
    EXPECT_EQ(line.find('\r'), 53u);
    int selector = -1;
    const SensorState got = hand_decode(line, selector);
    EXPECT_EQ(selector, c.selector);
    SensorState want = c.expected;
    if (c.selector == 0) {
      want.temperature_raw = 0;
    } else {
      want.light = 0;
      EXPECT_EQ(line.substr(32, 2), "00");
    }
    EXPECT_EQ(got, want);
  }
}

// A short address is filled with zeros on the right and a long one is cut after twelve characters.
// A CR inside it becomes 0, so the characters after it keep their places.
TEST(BridgeCodecSensory, AddressIsPaddedAndNeverBreaksTheLine) {
  EXPECT_EQ(encode({}, 0, "AB").substr(40), "-AB0000000000\r");
  EXPECT_EQ(encode({}, 0, "0123456789ABCDEF").substr(40), "-0123456789AB\r");
  EXPECT_EQ(encode({}, 0, "01\r3").substr(40, 5), "-0103");
}

// Raw 0 is 24 degrees and each step is half a degree: 22.5 gives (22.5 - 24) * 2 = -3. Results are
// held to a signed byte, so 100 degrees, which would be 152, gives 127, and 24.6, which would be
// 1.2, gives 1.
TEST(BridgeCodecSensory, TemperatureFromCelsius) {
  const std::pair<double, int> cases[] = {{24.0, 0},    {22.5, -3},    {-16.0, -80},  {87.5, 127},
                                          {100.0, 127}, {-40.0, -128}, {-60.0, -128}, {24.6, 1}};
  for (const auto& [celsius, raw] : cases) {
    SCOPED_TRACE(celsius);
    EXPECT_EQ(temperature_raw_from_celsius(celsius), raw);
  }
}

TEST(BridgeCodecMotoring, DecodesHandBuiltPackets) {
  struct Case {
    const char* name;
    std::string line;
    MotoringState expected;
  };
  // What the worked example below decodes to, and the base for other expected states. The line
  // tracer's speed is its low three bits plus one, so byte 04 means speed 5.
  MotoringState reset;
  reset.line_tracer_byte = 0x04;
  reset.line_tracer_speed = 5;
  reset.config_proximity = 2;
  reset.config_band_width = 3;

  MotoringState wheels = reset;
  wheels.left_wheel = -100;
  wheels.right_wheel = 100;

  HandPacket busy;
  busy.topology = 0x0F;
  busy.left_wheel = 50;
  busy.right_wheel = -128;
  busy.left_led = 7;
  busy.right_led = 0xFF;
  // Hundredths of a hertz: 0x00ABE0 is 44000, which the last check of this test reads back as 440
  // Hz.
  busy.buzzer_hundredths = 0x00ABE0;
  busy.note = 37;
  busy.line_tracer_byte = 0xA3;  // toggle, mode 4, speed 4
  busy.config_proximity = 0x10;
  // The high digit is the gravity setting and the low one the band width. Equal digits cannot tell
  // them apart, but the worked example's 03 does, with a band width of 3 alone.
  busy.config_byte = 0x33;
  busy.io_byte = 0x10;
  busy.output_a = 255;
  busy.output_b = 128;
  busy.address = "0123456789AB";
  MotoringState busy_state;
  busy_state.topology = 15;
  busy_state.left_wheel = 50;
  busy_state.right_wheel = -128;
  busy_state.left_led = 7;
  busy_state.right_led = 255;
  busy_state.buzzer_hundredths = 44000;
  busy_state.note = 37;
  busy_state.line_tracer_byte = 0xA3;
  busy_state.line_tracer_toggle = true;
  busy_state.line_tracer_mode = 4;
  busy_state.line_tracer_speed = 4;
  busy_state.config_proximity = 16;
  busy_state.config_gravity = 3;
  busy_state.config_band_width = 3;
  busy_state.io_mode_a = 1;
  busy_state.io_mode_b = 0;
  busy_state.output_a = 255;
  busy_state.output_b = 128;
  busy_state.address = "0123456789AB";

  // All 24 bits of the buzzer field set, to show that it is read as unsigned.
  HandPacket loudest;
  loudest.buzzer_hundredths = 0xFFFFFF;
  loudest.line_tracer_byte = 0x7F;  // mode 15, speed 8, no toggle
  MotoringState loudest_state = reset;
  loudest_state.buzzer_hundredths = 0xFFFFFF;
  loudest_state.line_tracer_byte = 0x7F;
  loudest_state.line_tracer_mode = 15;
  loudest_state.line_tracer_speed = 8;

  const std::string worked = "0000100000000000000000040203000000000000-000000000000\r";
  std::string wheels_line = worked;
  // Wheel speeds are signed bytes: 9C is 156 - 256 = -100 and 64 is 100.
  wheels_line.replace(6, 4, "9C64");
  const Case cases[] = {
      {"worked example", worked, reset},
      {"wheels -100 and 100", wheels_line, wheels},
      {"every field", busy.text(), busy_state},
      {"largest values", loudest.text(), loudest_state},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.line.size(), kPacketLength);
    MotoringState got;
    // Filled beforehand, because a successful decode must clear the text left by an earlier
    // failure.
    std::string error = "stale";
    EXPECT_TRUE(decode_motoring_packet(c.line, got, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, c.expected);
  }
  MotoringState got;
  ASSERT_TRUE(decode_motoring_packet(busy.text(), got));
  EXPECT_DOUBLE_EQ(got.buzzer_hz(), 440.0);
}

TEST(BridgeCodecMotoring, RefusesMalformedPackets) {
  const std::string good = HandPacket{}.text();
  // Overwrites characters in place, so the length stays right and the refusal comes from the
  // changed characters, not from the length check.
  auto with = [&](std::size_t at, std::string_view text) {
    std::string line = good;
    line.replace(at, text.size(), text);
    return line;
  };
  struct Case {
    const char* name;
    std::string line;
    const char* error_part;
  };
  // Each error part names the place as well as the refusal. In "9c" the 9 at position 6 is valid,
  // so the error must point at position 7; topology 10 is valid hex but is 16, above the limit of
  // 15.
  const Case cases[] = {
      {"53 bytes", good.substr(1), "length 53"},
      {"55 bytes", "0" + good, "length 55"},
      {"no CR at the end", with(53, "0"), "no CR"},
      {"CR inside", with(20, "\r"), "CR at position 20"},
      {"empty line", "\r", "length 1"},
      {"0011 instead of 0010", with(2, "0011"), "2-5"},
      {"000001 instead of 000000", with(34, "000001"), "34-39"},
      {"+ instead of -", with(40, "+"), "position 40"},
      {"lower-case digits", with(6, "9c"), "position 7"},
      {"not a digit", with(14, "G"), "position 14"},
      {"topology above 0F", with(0, "10"), "topology"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotoringState got;
    std::string error;
    EXPECT_FALSE(decode_motoring_packet(c.line, got, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  // The error argument is optional, so a refusal must also work without a string to write to.
  MotoringState got;
  EXPECT_FALSE(decode_motoring_packet("", got));
  EXPECT_FALSE(decode_motoring_packet("00", got));
}

// The reply is its fields joined by commas and ended with a CR. The address passed in is used
// unless the reply sets its own, and raw text replaces everything, the CR included.
TEST(BridgeCodecHandshake, ReplyTexts) {
  struct Case {
    const char* name;
    HandshakeReply reply;
    const char* expected;
  };
  HandshakeReply fifth;
  fifth.extra_fields = {"10", "20"};
  HandshakeReply too_few;
  // Emptied on purpose: a default reply already holds one extra field, 00.
  too_few.extra_fields = {};
  HandshakeReply wrong_kind;
  wrong_kind.kind = "Zebra";
  HandshakeReply lower_kind;
  lower_kind.kind = "quibbit";
  HandshakeReply wrong_version;
  wrong_version.version = "03";
  HandshakeReply short_address;
  short_address.address = "0123456789A";
  HandshakeReply lower_prefix;
  lower_prefix.prefix = "ff";
  HandshakeReply raw;
  raw.raw = "FF,whatever";

  const Case cases[] = {
      {"default", {}, "FF,Quibbit,04,00,0123456789AB\r"},
      {"fifth field", fifth, "FF,Quibbit,04,10,20,0123456789AB\r"},
      {"too few fields", too_few, "FF,Quibbit,04,0123456789AB\r"},
      {"wrong kind", wrong_kind, "FF,Zebra,04,00,0123456789AB\r"},
      {"lower-case kind", lower_kind, "FF,quibbit,04,00,0123456789AB\r"},
      {"wrong version", wrong_version, "FF,Quibbit,03,00,0123456789AB\r"},
      {"short address", short_address, "FF,Quibbit,04,00,0123456789A\r"},
      {"lower-case prefix", lower_prefix, "ff,Quibbit,04,00,0123456789AB\r"},
      {"raw text", raw, "FF,whatever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_handshake_reply(c.reply, "0123456789AB"), c.expected);
  }
}

}  // namespace
}  // namespace vantle::test
