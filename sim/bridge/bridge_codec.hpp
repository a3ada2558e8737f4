// The robot side of the Quibbit line protocol: builds sensory packets and handshake replies,
// decodes and checks motoring packets. Written independently of the library's codec so that
// each one checks the other.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::sim {

inline constexpr std::size_t kPacketLength = 54;  // every packet line, CR included
inline constexpr char kCr = '\r';

// What the robot measures. Values are given as the library decodes them; the encoder clamps
// each one to what its field can carry.
struct SensorState {
  int signal_strength = -50;  // -256..-1, sent as the byte value + 256
  int left_proximity = 0;     // 0..255
  int right_proximity = 0;    // 0..255
  int left_floor = 0;         // 0..255
  int right_floor = 0;        // 0..255
  int acceleration_x = 0;     // -32768..32767
  int acceleration_y = 0;     // -32768..32767
  int acceleration_z = 0;     // -32768..32767
  int light = 0;              // 0..65535, sent when the selector is 0
  int temperature_raw = 0;    // -128..127, degrees = raw / 2 + 24, sent when the selector is not 0
  int input_a = 0;            // 0..255
  int input_b = 0;            // 0..255
  int line_tracer_state = 0;  // 0..255, the line-tracer state byte

  bool operator==(const SensorState&) const = default;
};

// Nearest raw temperature byte for a temperature in degrees Celsius (clamped to -40..87.5).
int temperature_raw_from_celsius(double celsius);

// Builds a 54-byte sensory packet into `out` (no NUL). `selector` goes to positions 28-29
// (0: light at 30-33; otherwise the temperature byte at 30-31 and "00" at 32-33). Positions
// 0-5 are "000000"; 40 is "-" and 41-52 the first 12 characters of `address` (padded with "0").
void encode_sensory_packet(const SensorState& sensors, int selector, std::string_view address,
                           char (&out)[kPacketLength]);

// Everything one motoring packet commands, decoded from its fixed positions.
struct MotoringState {
  int topology = 0;                      // 0..15
  int left_wheel = 0;                    // -128..127
  int right_wheel = 0;                   // -128..127
  int left_led = 0;                      // 0..255
  int right_led = 0;                     // 0..255
  int buzzer_hundredths = 0;             // 0..0xFFFFFF, hundredths of a hertz
  int note = 0;                          // 0..255
  int line_tracer_byte = 0;              // the raw byte at 22-23
  bool line_tracer_toggle = false;       // bit 7 of that byte
  int line_tracer_mode = 0;              // bits 6-3, 0..15
  int line_tracer_speed = 1;             // bits 2-0 plus one, 1..8
  int config_proximity = 0;              // 0..255
  int config_gravity = 0;                // high nibble of 26-27
  int config_band_width = 0;             // low nibble of 26-27
  int io_mode_a = 0;                     // high nibble of 28-29
  int io_mode_b = 0;                     // low nibble of 28-29
  int output_a = 0;                      // 0..255
  int output_b = 0;                      // 0..255
  std::string address = "000000000000";  // positions 41-52 as received

  double buzzer_hz() const { return buzzer_hundredths / 100.0; }
  bool operator==(const MotoringState&) const = default;
};

// Decodes and checks one received line (CR included). Returns true for a well-formed packet:
// 54 bytes, CR at 53 and nowhere else, upper-case hex digits where numbers travel, "0010" at
// 2-5, "000000" at 34-39, "-" at 40 and a topology of at most 0x0F. On failure `error` (if
// given) says why and `out` holds whatever could be decoded.
bool decode_motoring_packet(std::string_view line, MotoringState& out,
                            std::string* error = nullptr);

// How the robot answers "FF\r". The defaults give "FF,Quibbit,04,00,<address>\r", which the
// library accepts. Each field can be spoilt to produce every reply the library must refuse.
struct HandshakeReply {
  bool respond = true;        // false: requests are counted but never answered
  int ignore_first = 0;       // this many requests go unanswered before replies begin
  std::string prefix = "FF";  // e.g. "ff" for a reply the library must not take as one
  std::string kind = "Quibbit";
  std::string version = "04";
  std::vector<std::string> extra_fields = {"00"};  // fourth (and fifth) field; empty: too few
  std::optional<std::string> address;              // replaces the bridge address in the reply only
  std::optional<std::string> raw;                  // when set, sent exactly as given (no CR added)

  bool operator==(const HandshakeReply&) const = default;
};

// The reply text for `reply`, with `address` unless the reply overrides it; ends with CR
// unless `reply.raw` is used.
std::string build_handshake_reply(const HandshakeReply& reply, std::string_view address);

}  // namespace vantle::sim
