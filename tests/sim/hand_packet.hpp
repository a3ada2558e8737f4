// Motoring and sensory packets made and read by hand, sharing no code with the simulator's
// codec, so the tests check the codec against an independent reading of the wire format.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantle::test {

// A motoring packet made by hand: every field given as the wire carries it.
struct HandPacket {
  int topology = 0;
  int left_wheel = 0;
  int right_wheel = 0;
  int left_led = 0;
  int right_led = 0;
  int buzzer_hundredths = 0;
  int note = 0;
  int line_tracer_byte = 0x04;  // speed 5, mode 0
  int config_proximity = 2;
  int config_byte = 0x03;
  int io_byte = 0;
  int output_a = 0;
  int output_b = 0;
  std::string address = "000000000000";

  std::string text() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02X0010%02X%02X%02X%02X%06X%02X%02X%02X%02X%02X%02X%02X",
                  topology & 0xFF, left_wheel & 0xFF, right_wheel & 0xFF, left_led & 0xFF,
                  right_led & 0xFF, buzzer_hundredths & 0xFFFFFF, note & 0xFF,
                  line_tracer_byte & 0xFF, config_proximity & 0xFF, config_byte & 0xFF,
                  io_byte & 0xFF, output_a & 0xFF, output_b & 0xFF);
    return std::string(buffer) + "000000-" + address + "\r";
  }
};

// Digits at [at, at + n) of a line, read as an unsigned number; -1 for a non-hex character.
inline long hex_at(std::string_view line, std::size_t at, std::size_t n) {
  long value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const char c = line.at(i);
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

inline long signed16_at(std::string_view line, std::size_t at) {
  const long v = hex_at(line, at, 4);
  return v > 32767 ? v - 65536 : v;
}

}  // namespace vantle::test
