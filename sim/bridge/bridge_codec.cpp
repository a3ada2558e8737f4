// The robot side of the Quibbit line protocol: sensory packets out, motoring packets in,
// handshake replies.
#include "sim/bridge/bridge_codec.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::sim {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Writes `bytes` bytes of `value`, most significant first, as upper-case hex digits.
void put_hex(char* out, std::size_t at, unsigned value, int bytes) {
  // Fills from the last digit backwards, taking the low four bits each time: 0x1A in one byte puts
  // 'A' at `at` + 1, then '1' at `at`. Bits above the given width are dropped, and the caller must
  // leave room for two characters per byte.
  for (int i = bytes * 2 - 1; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
    value >>= 4;
  }
}

int clamp(int value, int low, int high) {
  return std::min(std::max(value, low), high);
}

// Lower-case letters give -1 too, so the decoder refuses "0a" where it takes "0A".
int upper_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Field {
  std::size_t at;
  std::size_t digits;
};

// Every position where a number travels (the fixed characters and the address are not).
constexpr Field kNumberFields[] = {{0, 2},  {6, 2},  {8, 2},  {10, 2}, {12, 2}, {14, 6}, {20, 2},
                                   {22, 2}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 2}};

// Reads `digits` digits from `at`; a character that is not a hex digit counts as 0 (the
// packet is then refused anyway).
int read_hex(std::string_view line, std::size_t at, std::size_t digits) {
  // A line that ends early gives the value of the digits present: "1" alone reads as 1, not 0x10.
  // Six digits, the widest field, still fit an int.
  int value = 0;
  for (std::size_t i = 0; i < digits && at + i < line.size(); ++i) {
    value = value * 16 + std::max(upper_hex_value(line[at + i]), 0);
  }
  return value;
}

bool matches(std::string_view line, std::size_t at, std::string_view text) {
  return line.size() >= at + text.size() && line.substr(at, text.size()) == text;
}

// Keeps only the first message, so the caller must clear the string before a new round of checks.
// A null `error` is allowed.
void fail(std::string* error, std::string text) {
  if (error != nullptr && error->empty()) *error = std::move(text);
}

}  // namespace

// Counts half degrees from 24: 25.5 gives 3 and 20 gives -8. The clamp comes before the cast
// because converting an out-of-range double to int is undefined; NaN would pass through the clamp,
// so it is answered first.
int temperature_raw_from_celsius(double celsius) {
  if (std::isnan(celsius)) return 0;
  const double raw = std::round((celsius - 24.0) * 2.0);
  return static_cast<int>(std::clamp(raw, -128.0, 127.0));
}

void encode_sensory_packet(const SensorState& s, int selector, std::string_view address,
                           char (&out)[kPacketLength]) {
  // Whatever is not written below stays '0': positions 0 to 5, the unused digits of a temperature
  // and the tail of a short address.
  std::fill(std::begin(out), std::end(out), '0');
  // Sent as an unsigned byte offset by 256: -40 becomes 216, "D8". Zero or a positive strength is
  // clamped to -1, "FF".
  put_hex(out, 6, static_cast<unsigned>(clamp(s.signal_strength, -256, -1) + 256), 1);
  put_hex(out, 8, static_cast<unsigned>(clamp(s.left_proximity, 0, 255)), 1);
  put_hex(out, 10, static_cast<unsigned>(clamp(s.right_proximity, 0, 255)), 1);
  put_hex(out, 12, static_cast<unsigned>(clamp(s.left_floor, 0, 255)), 1);
  put_hex(out, 14, static_cast<unsigned>(clamp(s.right_floor, 0, 255)), 1);
  // The mask keeps the low 16 bits of the two's complement form, so -2 travels as "FFFE".
  put_hex(out, 16, static_cast<unsigned>(clamp(s.acceleration_x, -32768, 32767)) & 0xFFFFu, 2);
  put_hex(out, 20, static_cast<unsigned>(clamp(s.acceleration_y, -32768, 32767)) & 0xFFFFu, 2);
  put_hex(out, 24, static_cast<unsigned>(clamp(s.acceleration_z, -32768, 32767)) & 0xFFFFu, 2);
  const int sel = clamp(selector, 0, 255);
  put_hex(out, 28, static_cast<unsigned>(sel), 1);
  // The selector decides what positions 30 to 33 carry: light in all four digits, or temperature
  // in the first two with "00" after it.
  if (sel == 0) {
    put_hex(out, 30, static_cast<unsigned>(clamp(s.light, 0, 65535)), 2);
  } else {
    put_hex(out, 30, static_cast<unsigned>(clamp(s.temperature_raw, -128, 127)) & 0xFFu, 1);
  }
  put_hex(out, 34, static_cast<unsigned>(clamp(s.input_a, 0, 255)), 1);
  put_hex(out, 36, static_cast<unsigned>(clamp(s.input_b, 0, 255)), 1);
  put_hex(out, 38, static_cast<unsigned>(clamp(s.line_tracer_state, 0, 255)), 1);
  out[40] = '-';
  for (std::size_t i = 0; i < 12 && i < address.size(); ++i) {
    // A CR inside the address would cut the line short.
    out[41 + i] = address[i] == kCr ? '0' : address[i];
  }
  out[53] = kCr;
}

// Runs every check even after one fails, then fills `out` regardless, so a refused packet can
// still be inspected. Callers must go by the result before acting on the fields.
bool decode_motoring_packet(std::string_view line, MotoringState& out, std::string* error) {
  if (error != nullptr) error->clear();
  bool ok = true;
  if (line.size() != kPacketLength) {
    fail(error, "length " + std::to_string(line.size()) + ", expected 54");
    ok = false;
  }
  if (line.size() < kPacketLength || line[53] != kCr) {
    fail(error, "no CR at position 53");
    ok = false;
  }
  // Leaves out position 53, where the CR belongs; one any earlier would end the line too soon.
  const std::size_t body = std::min(line.size(), kPacketLength - 1);
  for (std::size_t i = 0; i < body; ++i) {
    if (line[i] == kCr) {
      fail(error, "CR at position " + std::to_string(i));
      ok = false;
      break;
    }
  }
  for (const Field& f : kNumberFields) {
    for (std::size_t i = f.at; i < f.at + f.digits && i < line.size(); ++i) {
      if (upper_hex_value(line[i]) < 0) {
        fail(error, "not an upper-case hex digit at position " + std::to_string(i));
        ok = false;
      }
    }
  }
  if (!matches(line, 2, "0010")) {
    fail(error, "positions 2-5 are not 0010");
    ok = false;
  }
  if (!matches(line, 34, "000000")) {
    fail(error, "positions 34-39 are not 000000");
    ok = false;
  }
  if (!matches(line, 40, "-")) {
    fail(error, "position 40 is not -");
    ok = false;
  }

  out.topology = read_hex(line, 0, 2);
  if (out.topology > 0x0F) {
    fail(error, "topology above 0F");
    ok = false;
  }
  // The cast restores the sign of the byte: "9C" reads as 156 and becomes -100.
  out.left_wheel = static_cast<signed char>(read_hex(line, 6, 2));
  out.right_wheel = static_cast<signed char>(read_hex(line, 8, 2));
  out.left_led = read_hex(line, 10, 2);
  out.right_led = read_hex(line, 12, 2);
  out.buzzer_hundredths = read_hex(line, 14, 6);
  out.note = read_hex(line, 20, 2);
  // One byte holds three values: 0xAB gives toggle true, mode 5 and speed 4, the speed being
  // stored one lower than its value.
  const int tracer = read_hex(line, 22, 2);
  out.line_tracer_byte = tracer;
  out.line_tracer_toggle = (tracer & 0x80) != 0;
  out.line_tracer_mode = (tracer >> 3) & 0x0F;
  out.line_tracer_speed = (tracer & 0x07) + 1;
  out.config_proximity = read_hex(line, 24, 2);
  const int config = read_hex(line, 26, 2);
  out.config_gravity = config >> 4;
  out.config_band_width = config & 0x0F;
  const int io = read_hex(line, 28, 2);
  out.io_mode_a = io >> 4;
  out.io_mode_b = io & 0x0F;
  out.output_a = read_hex(line, 30, 2);
  out.output_b = read_hex(line, 32, 2);
  out.address.clear();
  for (std::size_t i = 41; i < 53 && i < line.size() && line[i] != kCr; ++i) {
    out.address += line[i];
  }
  return ok;
}

// A raw reply goes out exactly as given, with no CR added. Otherwise the parts are joined by
// commas, extra fields standing between version and address, and the reply's own address takes
// precedence over the argument.
std::string build_handshake_reply(const HandshakeReply& reply, std::string_view address) {
  if (reply.raw) return *reply.raw;
  std::string text = reply.prefix;
  text += ',';
  text += reply.kind;
  text += ',';
  text += reply.version;
  for (const std::string& field : reply.extra_fields) {
    text += ',';
    text += field;
  }
  text += ',';
  text += reply.address ? std::string_view(*reply.address) : address;
  text += kCr;
  return text;
}

}  // namespace vantle::sim
